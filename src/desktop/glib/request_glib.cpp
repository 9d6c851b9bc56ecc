#include "desktop/glib/request_glib.hpp"

#include <memory>

namespace lunvo::desktop {

namespace {

// Decoded path and raw query of the request's URI.
void splitURI(const char* uri, request& req) {
  req.path = "/";
  // Relaxed: a bad escape must not fail the whole URI (it would read as "/").
  GUri* u = uri ? g_uri_parse(uri, GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr) : nullptr;
  if (!u) return;
  const char* path = g_uri_get_path(u);
  if (path && *path) {
    char* decoded = g_uri_unescape_string(path, nullptr);
    // An escape that does not decode (or decodes to NUL) leaves the path as written.
    req.path = decoded ? decoded : path;
    g_free(decoded);
  }
  if (const char* q = g_uri_get_query(u)) req.query = q;
  g_uri_unref(u);
}

// Reads the body from WebKit's stream on the serving worker.
bodyStream streamOf(GInputStream* in) {
  if (!in) return {};
  std::shared_ptr<GInputStream> keep(G_INPUT_STREAM(g_object_ref(in)), [](GInputStream* p) { g_object_unref(p); });
  return [keep](char* buf, std::size_t size) {
    GError* err = nullptr;
    gssize n = g_input_stream_read(keep.get(), buf, size, nullptr, &err);
    if (n < 0) {
      chunk c{0, std::string("request body: ") + (err ? err->message : "read failed")};
      g_clear_error(&err);
      return c;
    }
    return chunk{std::size_t(n), {}};
  };
}

}  // namespace

request translateRequest(const char* method, const char* uri, SoupMessageHeaders* headers, GInputStream* body) {
  request req;
  req.method = method ? method : "GET";
  splitURI(uri, req);
  if (headers) {
    soup_message_headers_foreach(
        headers, [](const char* name, const char* value, gpointer into) {
          static_cast<request*>(into)->headers.emplace_back(name, value);
        },
        &req);
  }
  req.body = streamOf(body);
  return req;
}

}  // namespace lunvo::desktop

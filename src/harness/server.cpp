#include "harness/server.hpp"

#include <strings.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace lunvo::harness {

namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

net::io_context io;
std::optional<tcp::acceptor> acceptor;

using parser = http::request_parser<http::buffer_body>;

// Path and query of a request target. The path is percent-decoded; one whose escapes
// do not decode, or decode to a NUL, stays as written (as in the app's scheme).
void splitTarget(std::string_view target, request& req) {
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) req.query = target.substr(q + 1);
  req.path = path.empty() ? "/" : std::string(path);
  auto pct = boost::urls::make_pct_string_view(path);
  if (!pct) return;
  std::string decoded = pct->decode();
  if (decoded.find('\0') == std::string::npos && !decoded.empty()) req.path = decoded;
}

// Reads the next part of the body into buf; gives the bytes read (0 at the end).
std::size_t readBodyPart(tcp::socket& sock, boost::beast::flat_buffer& buf, parser& p, char* out,
                         std::size_t size, error_code& ec) {
  while (!p.is_done()) {
    p.get().body().data = out;
    p.get().body().size = size;
    http::read(sock, buf, p, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return 0;
    if (std::size_t n = size - p.get().body().size) return n;
  }
  return 0;
}

bool bodyless(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

template <class Body>
void copyHeaders(const response& res, http::response<Body>& out) {
  for (const auto& [name, value] : res.headers) out.insert(name, value);
}

void writeAnswer(tcp::socket& sock, const std::string& method, unsigned version, bool keep, response& res,
                 error_code& ec) {
  if (method == "HEAD") {
    http::response<http::empty_body> out;
    out.version(version);
    out.result(unsigned(res.status));
    copyHeaders(res, out);
    if (!bodyless(res.status)) out.content_length(res.body.size());
    out.keep_alive(keep);
    http::write(sock, out, ec);
    return;
  }
  http::response<http::string_body> out;
  out.version(version);
  out.result(unsigned(res.status));
  copyHeaders(res, out);
  if (!bodyless(res.status)) {
    out.body() = std::move(res.body);
    out.content_length(out.body().size());
  }
  out.keep_alive(keep);
  http::write(sock, out, ec);
}

// Serves the requests of one connection in order, for as long as it is kept alive.
void serveConnection(tcp::socket sock, const routeTable& routes) {
  boost::beast::flat_buffer buf;
  error_code ec;
  while (true) {
    parser p;
    p.body_limit(boost::none);  // the routes apply their own limits
    p.header_limit(64 * 1024);
    http::read_header(sock, buf, p, ec);
    if (ec) break;
    const auto& head = p.get();
    request req;
    req.method = std::string(head.method_string());
    splitTarget(head.target(), req);
    for (const auto& f : head) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (strcasecmp(std::string(head[http::field::expect]).c_str(), "100-continue") == 0) {
      http::response<http::empty_body> go{http::status::continue_, head.version()};
      http::write(sock, go, ec);
      if (ec) break;
    }

    bool broken = false;
    req.body = [&](char* out, std::size_t size) -> chunk {
      error_code rec;
      std::size_t n = readBodyPart(sock, buf, p, out, size, rec);
      if (rec) {
        broken = true;
        return {0, "request body: " + rec.message()};
      }
      return {n, {}};
    };
    response res = serve(routes, req);
    req.body = nullptr;
    // A body the route stopped reading is drained, so the next request on the
    // connection starts where it should; one that broke off ends the connection.
    if (!broken) {
      char scrap[65536];
      while (!p.is_done() && !broken) {
        readBodyPart(sock, buf, p, scrap, sizeof scrap, ec);
        broken = bool(ec);
      }
    }
    bool keep = !broken && p.get().keep_alive();
    writeAnswer(sock, req.method, p.get().version(), keep, res, ec);
    startAfter(res);
    if (ec || !keep) break;
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

int listenOn(int port) {
  error_code ec;
  tcp::endpoint at(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor.emplace(io);
  acceptor->open(at.protocol(), ec);
  // SO_REUSEADDR only: a taken port fails instead of being shared with another server.
  if (!ec) acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return 0;
  return acceptor->local_endpoint().port();
}

void acceptForever(const routeTable& routes) {
  while (true) {
    tcp::socket sock(io);
    error_code ec;
    acceptor->accept(sock, ec);
    if (ec) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of descriptors, say: try again
      continue;
    }
    std::thread(serveConnection, std::move(sock), std::cref(routes)).detach();
  }
}

}  // namespace lunvo::harness

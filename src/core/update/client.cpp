// The HTTPS client of the update: libcurl over OpenSSL, the system's trust store,
// redirects followed (here, so that each address gets its own proxy), no headers
// of our own, bounded reads.
#include <boost/algorithm/hex.hpp>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <memory>
#include <mutex>

#include "core/text.hpp"
#include "core/update/client.hpp"
#include "core/update/release.hpp"
#include "core/update/tools.hpp"
#include "core/writeall.hpp"

namespace lunvo {

namespace {

struct easyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using easy = std::unique_ptr<CURL, easyDeleter>;

// Follows what the transfer has seen: whether a final response (one that is not
// followed further) has arrived, as opposed to a redirect or no answer at all.
struct progress {
  CURL* curl = nullptr;
  bool arrived = false;
  bool location = false;  // the response being read has a Location header
  bool redirect = false;  // the response being read is a redirect: its body is dropped
  std::string proxyError;  // the resolver gave no proxy for an address of the chain
  char errbuf[CURL_ERROR_SIZE] = {};
  std::chrono::milliseconds limit{};  // the whole transfer; zero: none
  std::chrono::steady_clock::time_point until;
  bool late = false;  // ended by the limit
};

// Called by libcurl about once a second and whenever data moves, even on a
// stalled connection: ends the transfer once its time is up.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* p = static_cast<progress*>(user);
  if (p->limit.count() > 0 && std::chrono::steady_clock::now() >= p->until) {
    p->late = true;
    return 1;
  }
  return 0;
}

std::string lateText(const progress& p) { return "not finished within " + secondsText(p.limit); }

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* p = static_cast<progress*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) p->location = p->redirect = false;
  if (len >= 9 && strncasecmp(data, "location:", 9) == 0) p->location = true;
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(p->curl, CURLINFO_RESPONSE_CODE, &code);
    // A redirect is followed (or refused as one too many): not the answer.
    p->redirect = code >= 300 && code < 400 && p->location;
    if (code >= 200 && !p->redirect) p->arrived = true;
  }
  return len;
}

easy makeEasy(const client& c, const std::string& url, progress& p, std::chrono::milliseconds limit) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  easy e(curl_easy_init());
  if (!e) return e;
  CURL* h = e.get();
  p.curl = h;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, c.connectTimeout);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, c.lowSpeedTime);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, c.lowSpeedLimit);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, p.errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &p);
  if (!c.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, c.caFile.c_str());
  if (limit.count() > 0) {
    p.limit = limit;
    p.until = std::chrono::steady_clock::now() + limit;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &p);
  }
  return e;
}

// Sets the request's proxy from the client's resolver. Its answer is final:
// libcurl's own reading of the environment (no_proxy too) is switched off.
std::optional<std::string> setProxy(const client& c, CURL* h, const std::string& url) {
  if (!c.proxies) return std::nullopt;
  result<std::vector<std::string>> answer = c.proxies(url);
  if (!answer) return "proxy: " + answer.error().message;
  std::optional<std::string> proxy = curlProxy(*answer);
  if (!proxy) {
    // Schemes only: a proxy's address may carry its password.
    std::string schemes;
    for (const std::string& a : *answer) schemes += (schemes.empty() ? "" : ", ") + plainText(a.substr(0, a.find(':')));
    return "proxy: the client speaks none of " + (schemes.empty() ? std::string("no answer") : schemes);
  }
  curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  return std::nullopt;
}

// Performs the request and follows its redirects, a chain of at most
// c.maxRedirects + 1 requests, each with the proxy of its own address. Each request
// is made with the protocols allowed (http and https); a redirect elsewhere fails.
CURLcode perform(const client& c, CURL* h, std::string url, progress& p) {
  for (long hops = 0;; ++hops) {
    if (auto why = setProxy(c, h, url)) {
      p.proxyError = *why;
      return CURLE_COULDNT_RESOLVE_PROXY;
    }
    CURLcode rc = curl_easy_perform(h);
    char* next = nullptr;
    if (rc != CURLE_OK || !p.redirect || curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
      return rc;
    if (hops == c.maxRedirects) {
      std::snprintf(p.errbuf, sizeof p.errbuf, "Maximum (%ld) redirects followed", c.maxRedirects);
      return CURLE_TOO_MANY_REDIRECTS;
    }
    url = next;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  }
}

std::string curlText(CURLcode rc, const progress& p) {
  return p.errbuf[0] ? std::string(p.errbuf) : std::string(curl_easy_strerror(rc));
}

std::string clientError(const std::string& url, CURLcode rc, const progress& p) {
  return "get " + url + ": " + curlText(rc, p);
}

struct smallSink {
  std::string* body;
  std::size_t limit;
  const progress* p;
  bool full = false;
};

std::size_t onSmall(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<smallSink*>(user);
  std::size_t len = size * n;
  if (s->p->redirect) return len;
  std::size_t room = s->limit - s->body->size();
  if (len < room) {
    s->body->append(data, len);
    return len;
  }
  s->body->append(data, room);
  s->full = true;
  return 0;  // enough read: end the transfer
}

struct fileSink {
  CURL* curl = nullptr;
  const progress* p = nullptr;
  const std::string* path = nullptr;
  std::int64_t limit = 0;
  int fd = -1;
  bool opened = false;  // the final response was 200 and the file was made
  long status = 0;
  std::string fileErr;   // creating the file
  std::string writeErr;  // writing the file
  bool full = false;
  std::int64_t count = 0;
  EVP_MD_CTX* md = nullptr;

  // Called at the first body byte or at the end: the status decides whether a
  // file is made at all.
  bool open() {
    if (opened || !fileErr.empty()) return opened;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return false;
    fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      fileErr = "open " + *path + ": " + std::strerror(errno);
      return false;
    }
    opened = true;
    return true;
  }
};

std::size_t onFile(char* data, std::size_t size, std::size_t n, void* user) {
  auto* f = static_cast<fileSink*>(user);
  std::size_t len = size * n;
  if (f->p->redirect) return len;
  if (!f->open()) return 0;
  std::size_t take = len;
  if (std::int64_t(take) > f->limit - f->count) {
    take = std::size_t(f->limit - f->count);
    f->full = true;
  }
  EVP_DigestUpdate(f->md, data, take);
  if (int e = writeAll(f->fd, data, take)) {
    f->writeErr = "write " + *f->path + ": " + std::strerror(e);
    return 0;
  }
  f->count += std::int64_t(take);
  return take == len ? len : 0;  // short: the bound is reached, end the transfer
}

}  // namespace

std::optional<std::string> curlProxy(const std::vector<std::string>& answer) {
  static constexpr std::pair<std::string_view, std::string_view> schemes[] = {
      {"direct", ""},       {"http", "http"},       {"https", "https"},   {"socks", "socks5h"},
      {"socks5", "socks5h"}, {"socks4a", "socks4a"}, {"socks4", "socks4"},
  };
  for (const std::string& a : answer) {
    std::size_t sep = a.find("://");
    if (sep == std::string::npos) continue;
    std::string scheme = lowerASCII(std::string_view(a).substr(0, sep));
    for (auto [from, to] : schemes)
      if (scheme == from) return to.empty() ? std::string() : std::string(to) + a.substr(sep);
  }
  return std::nullopt;
}

std::chrono::milliseconds imageDeadline(const client& c, std::int64_t size) {
  std::int64_t bytes = std::clamp<std::int64_t>(size, 0, imageLimit);
  std::int64_t rate = std::max<std::int64_t>(c.imageFloorRate, 1);
  return c.imageBaseTime + std::chrono::milliseconds(bytes * 1000 / rate);
}

result<fetched> fetchSmall(const client& c, const std::string& url, std::size_t limit) {
  fetched out;
  progress p;
  easy e = makeEasy(c, url, p, c.checkTime);
  const auto failed = [](std::string why) { return fail(step::releaseCheck, std::move(why)); };
  if (!e) return failed("get " + url + ": cannot start the HTTP client");
  smallSink sink{&out.body, limit, &p};
  curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, onSmall);
  curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode rc = perform(c, e.get(), url, p);
  if (!p.proxyError.empty()) return failed("get " + url + ": " + p.proxyError);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.full)) {
    std::string why = p.late ? lateText(p) : curlText(rc, p);
    if (!p.arrived) return failed("get " + url + ": " + why);
    out.cut = failed(why);
  }
  curl_easy_getinfo(e.get(), CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

result<streamed> fetchToFile(const client& c, const std::string& url, const std::string& path, std::int64_t limit,
                             std::chrono::milliseconds deadline) {
  const auto failed = [](std::string why) { return fail(step::download, std::move(why)); };
  progress p;
  easy e = makeEasy(c, url, p, deadline);
  if (!e) return failed("get " + url + ": cannot start the HTTP client");
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return failed("sha256: cannot start the digest");
  fileSink sink;
  sink.curl = e.get();
  sink.p = &p;
  sink.path = &path;
  sink.limit = limit;
  sink.md = md.get();
  curl_easy_setopt(e.get(), CURLOPT_WRITEFUNCTION, onFile);
  curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode rc = perform(c, e.get(), url, p);
  if (!p.proxyError.empty()) return failed("get " + url + ": " + p.proxyError);
  if (p.late) {
    if (sink.fd >= 0) ::close(sink.fd);
    return failed("download: " + lateText(p));
  }
  bool stoppedByUs = rc == CURLE_WRITE_ERROR && (sink.full || sink.status != 200 || !sink.fileErr.empty() || !sink.writeErr.empty());
  if (rc != CURLE_OK && !stoppedByUs && !p.arrived) return failed(clientError(url, rc, p));
  // A 200 with an empty body still makes the (empty) file.
  if (rc == CURLE_OK) sink.open();
  curl_easy_getinfo(e.get(), CURLINFO_RESPONSE_CODE, &sink.status);
  if (sink.fd >= 0) ::close(sink.fd);  // the outcome of the close is ignored
  if (sink.status != 200) return failed("download: " + std::to_string(sink.status));
  if (!sink.fileErr.empty()) return failed(sink.fileErr);
  if (!sink.writeErr.empty()) return failed(sink.writeErr);
  if (rc != CURLE_OK && !stoppedByUs) return failed(curlText(rc, p));
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned dn = 0;
  EVP_DigestFinal_ex(md.get(), d, &dn);
  return streamed{sink.count, boost::algorithm::hex_lower(std::string(reinterpret_cast<const char*>(d), dn))};
}

}  // namespace lunvo

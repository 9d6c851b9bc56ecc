// WebKit's own downloads (a download link, an attachment response, a blob link in
// a session page) go where a save goes: into a new file that the core reserves in
// Downloads under the cleaned, numbered name, with the save's notifications. A
// download from anywhere but the console's origin is cancelled before a byte is
// written, and logged.
#include <unistd.h>

#include <memory>

#include "core/downloads.hpp"
#include "core/log.hpp"
#include "core/webdownloads.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

struct download {
  shell* s;
  std::string path;      // the reserved file; "" until one is
  bool settled = false;  // refused, or its failure already told
};

void tell(shell& s, const note& n) { notifyNow(s, n.title, n.body); }

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

gboolean onDecideDestination(WebKitDownload* d, const char* suggested, gpointer data) {
  auto* dl = static_cast<download*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  std::string from = uri ? uri : "";
  if (!downloadAllowed(dl->s->cfg.console, from)) {
    dl->settled = true;
    logLine("refused download from " + from.substr(0, 200));
    webkit_download_cancel(d);
    return TRUE;
  }
  reserved r = reserveDownload(suggested ? suggested : "", dl->s->downloads);
  if (r.fd < 0) {
    dl->settled = true;
    logLine("download: " + r.err);
    tell(*dl->s, failedNote(cleanName(suggested ? suggested : "")));
    webkit_download_cancel(d);
    return TRUE;
  }
  ::close(r.fd);
  dl->path = r.path;
  // The reserved file is empty and ours: WebKit writes the download in its place.
  webkit_download_set_allow_overwrite(d, TRUE);
  webkit_download_set_destination(d, r.path.c_str());
  return TRUE;
}

void onFailed(WebKitDownload*, GError* err, gpointer data) {
  auto* dl = static_cast<download*>(data);
  if (dl->settled) return;
  dl->settled = true;
  if (!dl->path.empty()) ::unlink(dl->path.c_str());  // a partial file is no download
  logLine(std::string("download: ") + (err ? err->message : "failed"));
  tell(*dl->s, failedNote(dl->path.empty() ? cleanName("") : baseName(dl->path)));
}

void onFinished(WebKitDownload*, gpointer data) {
  auto* dl = static_cast<download*>(data);
  if (!dl->settled && !dl->path.empty()) tell(*dl->s, savedNote(baseName(dl->path)));
}

void onStarted(WebKitNetworkSession*, WebKitDownload* d, gpointer data) {
  auto* dl = new download{static_cast<shell*>(data)};
  g_signal_connect(d, "decide-destination", G_CALLBACK(onDecideDestination), dl);
  g_signal_connect(d, "failed", G_CALLBACK(onFailed), dl);
  g_signal_connect(d, "finished", G_CALLBACK(onFinished), dl);
  // The record goes with the download.
  g_object_set_data_full(G_OBJECT(d), "lunvo-download", dl, [](gpointer p) { delete static_cast<download*>(p); });
}

}  // namespace

void handleDownloads(shell& s) {
  g_signal_connect(webkit_network_session_get_default(), "download-started", G_CALLBACK(onStarted), &s);
}

}  // namespace lunvo::desktop

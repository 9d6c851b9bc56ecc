// WebKit's own downloads (a download link, an attachment response, a blob link in
// a session page) go where a save goes: into a partial file that the core reserves
// in Downloads under the cleaned, numbered name, with the save's notifications. A
// download from anywhere but the console's origin is cancelled before a byte is
// written, and logged.
//
// WebKit writes a download to "DEST.wkdownload" beside its destination and then
// moves that over DEST, following a link planted under the temporary name and
// renaming whatever it finds in the way. So it never writes into Downloads: its
// destination lies in a private folder (0700, a fresh random name) that the app
// makes beside the reserved file, and only when WebKit reports the download
// finished does the app move the file, checked to be a regular file, onto the
// reserved partial name and give it its own name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/leftovers.hpp"
#include "core/saving.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/webdownloads.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

struct engineDownload {
  mainWindow* w;
  WebKitDownload* d;
  std::uint64_t serial;
  std::string part;       // the reserved partial file in Downloads; "" until one is
  std::string staging;    // the private folder WebKit writes into; "" until made
  std::string file;       // WebKit's destination inside it
  std::uint64_t tracked = 0;
  guint64 unchecked = 0;  // bytes received since the last look at the free space
  bool settled = false;   // refused, cancelled or its failure already told
};

namespace {

using download = engineDownload;

void tell(shell& s, const note& n) { notifyNow(s, n.title, n.body); }

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Removes the private folder and whatever WebKit left in it.
void removeStaging(download& dl) {
  if (dl.staging.empty()) return;
  removeUnfinished(dl.staging);
  dl.staging.clear();
}

// Removes everything of an unfinished download, once.
void discard(download& dl) {
  removeStaging(dl);
  if (!dl.part.empty()) removeUnfinished(dl.part);
  dl.part.clear();
  if (dl.tracked) forgetDownload(dl.tracked);
  dl.tracked = 0;
}

void fail(download& dl, const std::string& why, const std::string& name) {
  logError("download: " + why);
  tell(dl.w->s, failedNote(name));
  dl.settled = true;
  discard(dl);
}

gboolean onDecideDestination(WebKitDownload* d, const char* suggested, gpointer data) {
  auto* dl = static_cast<download*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  std::string from = uri ? uri : "", asked = suggested ? suggested : "";
  if (!downloadAllowed(dl->w->s.cfg.console, from)) {
    dl->settled = true;
    logWarning("refused download from " + plainText(cutUTF8(from, 200)));
    discard(*dl);
    webkit_download_cancel(d);
    return TRUE;
  }
  WebKitURIResponse* response = webkit_download_get_response(d);
  guint64 size = response ? webkit_uri_response_get_content_length(response) : 0;
  result<reservation> r = reserveDownload(asked, dl->w->s.downloads, size);
  if (!r) {
    fail(*dl, r.error().message, encodableName(asked) ? cleanName(asked) : "file");
    webkit_download_cancel(d);
    return TRUE;
  }
  ::close(r->fd);
  dl->part = r->path;
  std::string tmpl = r->path.substr(0, r->path.rfind('/') + 1) + ".lunvo-download-XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    fail(*dl, saveError(step::mkdir, tmpl, std::strerror(errno)).message, baseName(r->path));
    webkit_download_cancel(d);
    return TRUE;
  }
  noteUnfinished(tmpl);
  dl->staging = tmpl;
  dl->file = tmpl + "/download";
  webkit_download_set_allow_overwrite(d, FALSE);  // nothing is there to replace
  webkit_download_set_destination(d, dl->file.c_str());
  return TRUE;
}

// The disk is shared with everything else the technician runs: a download stops
// before it fills it, as a save does.
void onReceived(WebKitDownload* d, guint64 length, gpointer data) {
  auto* dl = static_cast<download*>(data);
  dl->unchecked += length;
  if (dl->settled || dl->staging.empty() || dl->unchecked < (guint64(16) << 20)) return;
  dl->unchecked = 0;
  struct statvfs v{};
  if (::statvfs(dl->staging.c_str(), &v) != 0 || std::uint64_t(v.f_bavail) * v.f_frsize >= freeSpaceMargin()) return;
  std::string name = baseName(dl->part);
  fail(*dl, saveError(step::write, dl->part, "less than the margin of free space left").message, name.substr(0, name.size() - partSuffix.size()));
  webkit_download_cancel(d);
}

void onFailed(WebKitDownload*, GError* err, gpointer data) {
  auto* dl = static_cast<download*>(data);
  if (dl->settled) {
    discard(*dl);
    return;
  }
  std::string name = dl->part.empty() ? cleanName("") : baseName(dl->part);
  fail(*dl, err ? err->message : "failed", name.substr(0, name.size() - (dl->part.empty() ? 0 : partSuffix.size())));
}

void onFinished(WebKitDownload*, gpointer data) {
  auto* dl = static_cast<download*>(data);
  if (dl->settled || dl->part.empty()) {
    discard(*dl);
    return;
  }
  std::string name = baseName(dl->part);
  name.resize(name.size() - partSuffix.size());
  // The private folder is the app's alone; still, only a regular file is taken.
  struct stat st;
  if (::lstat(dl->file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fail(*dl, saveError(step::finish, dl->file, "not a regular file").message, name);
    return;
  }
  if (::rename(dl->file.c_str(), dl->part.c_str()) != 0) {
    fail(*dl, saveError(step::rename, dl->part, std::strerror(errno)).message, name);
    return;
  }
  result<std::string> done = finishDownload(dl->part);
  dl->part.clear();  // taken by its own name, or removed
  if (!done) {
    fail(*dl, done.error().message, name);
    return;
  }
  dl->settled = true;
  discard(*dl);
  tell(dl->w->s, savedNote(baseName(*done)));
}

void onStarted(WebKitNetworkSession*, WebKitDownload* d, gpointer data) {
  auto& t = *static_cast<tabView*>(data);
  auto& w = *t.w;
  if (t.closing) {  // its tab is gone: nobody to give the file to
    logWarning("download: refused from closed tab " + plainText(t.code));
    webkit_download_cancel(d);
    return;
  }
  auto* dl = new download{&w, d, ++w.downloads.serials};
  w.downloads.live[dl->serial] = dl;
  // The download belongs to the tab whose network session fetches it, and goes
  // when that tab closes, whatever address its page shows.
  dl->tracked = trackDownload(t.code, [&w, serial = dl->serial] {
    runOnMainAndWait([&w, serial] {
      auto& live = w.downloads.live;
      auto it = live.find(serial);
      if (it == live.end() || it->second->settled) return;
      download* dl = it->second;
      dl->settled = true;  // the tab is gone or the app quits: nobody to tell
      logNotice("download: cancelled " + (dl->part.empty() ? std::string("before it began") : dl->part));
      dl->tracked = 0;  // the registry has forgotten it already
      discard(*dl);
      webkit_download_cancel(dl->d);
    });
  });
  g_signal_connect(d, "decide-destination", G_CALLBACK(onDecideDestination), dl);
  g_signal_connect(d, "received-data", G_CALLBACK(onReceived), dl);
  g_signal_connect(d, "failed", G_CALLBACK(onFailed), dl);
  g_signal_connect(d, "finished", G_CALLBACK(onFinished), dl);
  // The record goes with the download.
  g_object_set_data_full(G_OBJECT(d), "lunvo-download", dl, [](gpointer p) {
    auto* dl = static_cast<download*>(p);
    discard(*dl);
    dl->w->downloads.live.erase(dl->serial);
    delete dl;
  });
}

}  // namespace

void handleDownloads(tabView& t) {
  g_signal_connect(t.network, "download-started", G_CALLBACK(onStarted), &t);
}

}  // namespace lunvo::desktop

// The app or its engine replaced on disk by the package manager: what was
// replaced, the new version, and the restart with its hand-over of links.
#include "core/update/replaced.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <boost/url.hpp>
#include <cstring>
#include <filesystem>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/update/package.hpp"
#include "core/update/relaunch.hpp"

namespace lunvo {

namespace {

// Closes the descriptor on every return path of embeddedVersion; a failed open leaves -1, which is
// not closed.
struct fd {
  int n;
  ~fd() {
    if (n >= 0) ::close(n);
  }
};

// pread may deliver fewer bytes than asked, so the loop continues from where it stopped. End of
// file counts as failure, so a truncated file never passes off a half-filled buffer as data.
bool readAt(int f, void* into, std::size_t len, off_t at) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t got = ::pread(f, static_cast<char*>(into) + done, len - done, at + off_t(done));
    if (got <= 0) return false;
    done += std::size_t(got);
  }
  return true;
}

}  // namespace

std::string embeddedVersion(const std::string& path) {
  fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.n < 0) return "";
  Elf64_Ehdr eh{};
  // These checks guard what follows: the entry size must match because the section table is read
  // as an array of Elf64_Shdr, the limit of 4096 bounds its allocation, and e_shstrndx below
  // e_shnum keeps the index into sh valid.
  if (!readAt(f.n, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB) ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096 || eh.e_shstrndx >= eh.e_shnum)
    return "";
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  if (!readAt(f.n, sh.data(), sh.size() * sizeof(Elf64_Shdr), off_t(eh.e_shoff))) return "";
  const Elf64_Shdr& names = sh[eh.e_shstrndx];
  if (names.sh_size > (1u << 20)) return "";
  std::string table(names.sh_size, '\0');
  if (!readAt(f.n, table.data(), table.size(), off_t(names.sh_offset))) return "";
  for (const Elf64_Shdr& s : sh) {
    // The bound on sh_name keeps the pointer inside the table; the string's own terminator ends a
    // name that runs to the table's last byte.
    if (s.sh_name >= table.size() || std::string_view(table.c_str() + s.sh_name) != versionSection) continue;
    if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > 256) return "";
    std::string v(s.sh_size, '\0');
    if (!readAt(f.n, v.data(), v.size(), off_t(s.sh_offset))) return "";
    // Cuts at the first NUL: an 8-byte section holding "V1.2.3" and two NULs gives 6 characters.
    v.resize(std::strlen(v.c_str()));
    return plainText(v);
  }
  return "";
}

fileIdentity identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino};
}

std::vector<watchedFile> replacedFiles(const std::vector<watchedFile>& files) {
  std::vector<watchedFile> out;
  for (const auto& f : files) {
    fileIdentity now = identityOf(f.path);
    // A file that was absent when `was` was taken and exists now also counts, since `exists` is
    // part of the comparison.
    if (now.exists && now != f.was) out.push_back(f);
  }
  return out;
}

std::string engineVersion(const std::string& library) {
  std::error_code ec;
  // ownerIn matches the path exactly, so the link-free path is asked first and the path as given
  // second.
  std::string real = std::filesystem::canonical(library, ec).string();
  if (ec) real = library;
  std::string pkg = packageOwning(real);
  if (pkg.empty() && real != library) pkg = packageOwning(library);
  if (std::string v = pkg.empty() ? "" : packageVersion(pkg); !v.empty()) return "WebKitGTK " + plainText(v);
  return "WebKitGTK (" + plainText(std::filesystem::path(real).filename().string()) + ")";
}

bool noteReplaced(shell& s, const std::string& version) {
  {
    std::lock_guard lock(s.mu);
    if (!s.updated.empty()) return false;
    s.updated = version;
  }
  logNotice("updated on disk to " + version + "; restarting when no session is open");
  return true;
}

bool beginRestart(shell& s) {
  std::lock_guard lock(s.mu);
  // Test and set happen under one lock, so of two concurrent callers only one gets true.
  if (s.restarting) return false;
  s.restarting = true;
  return true;
}

std::vector<std::string> takeHandover(shell& s) {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(s.mu);
    // The swap takes the whole queue at once under the lock: a link queued later stays in s.opens
    // instead of being lost.
    taken.swap(s.opens);
  }
  return taken;
}

void abandonRestart(shell& s, std::vector<std::string> links) {
  std::lock_guard lock(s.mu);
  s.restarting = false;
  // With A, B taken and C queued since, the queue becomes A, B, C.
  s.opens.insert(s.opens.begin(), links.begin(), links.end());
}

std::string launchLinkFor(std::string_view sessionLink) {
  // Escaping all but unreserved characters keeps the link one query value: "a&b=c" becomes
  // "a%26b%3Dc".
  return "lunvoremoteviewer:?u=" + boost::urls::encode(sessionLink, boost::urls::unreserved_chars);
}

std::string restartCommand(std::string_view exe, std::string_view dir, long pid, const std::vector<std::string>& links,
                           std::chrono::milliseconds wait) {
  std::string cmd = waitForExit(pid, wait);
  // The ";" lets the start go ahead even when cd fails.
  if (!dir.empty()) cmd += "cd " + shellQuote(dir) + " 2>/dev/null; ";
  cmd += "exec " + shellQuote(exe);
  for (const auto& l : links) cmd += " " + shellQuote(launchLinkFor(l));
  return cmd;
}

std::vector<std::string> restartEnvironment(const std::vector<std::string>& startup) {
  std::vector<std::string> out;
  for (const auto& e : startup)
    if (!e.starts_with("DESKTOP_STARTUP_ID=") && !e.starts_with("XDG_ACTIVATION_TOKEN=")) out.push_back(e);
  return out;
}

}  // namespace lunvo

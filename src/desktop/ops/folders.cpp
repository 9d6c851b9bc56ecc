// The desktop's own folders, as the session's user directories define them.
#include "core/paths.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

std::string userDownloads() {
  // GLib reads XDG_DOWNLOAD_DIR from user-dirs.dirs; a folder set to the home
  // folder itself means "none" there, and the core then uses $HOME/Downloads.
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return "";
  std::string d = cleanPath(dir);
  if (d == cleanPath(g_get_home_dir())) return "";
  return d;
}

}  // namespace lunvo::desktop

// The module that budgets session pages' requests inside the web process (built
// from src/webprocess). Installed, it lies in the package's private library folder
// beside the program's bin/; a program run from the build tree takes the build's.
// Without it the app runs as before, and says so once.
#include <unistd.h>

#include <string>

#include "core/log.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

constexpr const char* moduleName = "lunvo-requests.so";

bool hasModule(const std::string& dir) { return !dir.empty() && ::access((dir + "/" + moduleName).c_str(), R_OK) == 0; }

}  // namespace

// The folder of the running program, "" when it cannot be read.
std::string programFolder() {
  char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return "";
  char* dir = g_path_get_dirname(exe);
  std::string out = dir;
  g_free(dir);
  g_free(exe);
  return out;
}

void loadWebExtension(WebKitWebContext* ctx) {
  std::string installed = programFolder() + "/../" + LUNVO_WEB_EXTENSIONS_INSTALLED;
  for (const std::string& dir : {installed, std::string(LUNVO_WEB_EXTENSIONS_BUILD)})
    if (hasModule(dir)) {
      webkit_web_context_set_web_process_extensions_directory(ctx, dir.c_str());
      return;
    }
  logWarning(std::string("requests: ") + moduleName + " not found; session pages' requests are not budgeted");
}

}  // namespace lunvo::desktop

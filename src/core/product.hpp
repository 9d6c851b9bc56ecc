#pragma once
// The product's own names and values, defined once for the core and the desktop app.
#include <string>

#include "core/shell.hpp"

namespace lunvo {

// The name in the window title, the menus, the About box and the keep-awake log line.
inline constexpr const char* productName = "Lunvo Remote";

// The page's background, which the window shows until the page has painted.
inline constexpr const char* backgroundColour = "#0B1424";

// The console's page for technicians, opened in the default browser by the local
// API and the menu.
inline std::string staffURL(const settings& cfg) { return cfg.console + "/staff"; }

}  // namespace lunvo

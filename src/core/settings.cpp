/*
 * Packs three build-time macros into settings, matched to its fields by position.
 */
#include "core/shell.hpp"

namespace lunvo {

settings buildSettings() { return {LUNVO_CONSOLE_URL, LUNVO_VERSION, LUNVO_TEAM_ID}; }

}  // namespace lunvo

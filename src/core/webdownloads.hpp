#pragma once
// Downloads that the web engine starts by itself (a download link, an attachment
// response, a blob link) take the road of a save: the same trust, names and
// notifications.
#include <string>
#include <string_view>

namespace lunvo {

// True when the download's address is on the console's origin, a blob of it
// included: the only origin whose pages may hand the technician files. Anything
// else (another origin, data:, a blob of another origin) is refused.
bool downloadAllowed(std::string_view console, std::string_view uri);

// The notifications of a finished and of a failed save of `name`.
struct note {
  std::string title, body;
};
note savedNote(std::string_view name);
note failedNote(std::string_view name);

}  // namespace lunvo

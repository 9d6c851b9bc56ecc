#pragma once
// Downloads that the web engine starts by itself (a download link, an attachment
// response, a blob link) take the road of a save: the same trust, names and
// notifications.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lunvo {

// True when the download's address is on the console's origin, a blob of it
// included: the only origin whose pages may hand the technician files. Anything
// else (another origin, data:, a blob of another origin) is refused.
bool downloadAllowed(std::string_view console, std::string_view uri);

// Engine downloads in progress, each with its tab ("" when unknown) and how to
// cancel it and remove its files. `cancel` runs on the thread that cancels.
std::uint64_t trackDownload(std::string tab, std::function<void()> cancel);
void forgetDownload(std::uint64_t id);
// Cancels the downloads of `tab` and those of no known tab, or every one when tab
// is ""; gives how many.
int cancelDownloads(std::string_view tab);

// The notifications of a finished and of a failed save of `name`.
struct note {
  std::string title, body;
};
note savedNote(std::string_view name);
note failedNote(std::string_view name);

}  // namespace lunvo

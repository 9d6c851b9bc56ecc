#pragma once
// A small state file the app keeps between runs: read with a size limit, and
// written whole or not at all (a temporary file beside it, flushed, then renamed
// over it), so that a crash or a power cut leaves the old text or the new, never
// a part of either.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace lunvo {

// What reading gave: the text, or nothing when there is no file; `problem` says
// why a file that is there could not be used ("" when it could).
struct keptText {
  std::optional<std::string> text;
  std::string problem;
};

// Reads the file at `path`, at most `limit` bytes; a larger file, a file that is
// not a regular file, or one that cannot be read gives a problem and no text.
keptText readKept(const std::string& path, std::size_t limit);

// The file the latest offered text goes to. Offered from any thread; flushed on
// any thread, one flush at a time, so the last text offered is the one on disk.
struct keptFile {
  std::string path;
  std::mutex m;             // guards the two texts and serialises the flushes
  std::string latest;       // the last text offered
  std::string written;      // what the file was last written with
};

void offer(keptFile& f, std::string text);

// Writes the latest offered text unless the file already holds it; makes the
// file's folder (0700) when missing. Gives the failure's message, or nothing.
std::optional<std::string> flush(keptFile& f);

}  // namespace lunvo

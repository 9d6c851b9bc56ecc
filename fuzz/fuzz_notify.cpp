// The notification decoder with an arbitrary body (the route hands it at most
// 8,192 bytes; the fuzzer's length limit is set to that). What it takes out must
// survive a round trip, and nothing after the first JSON value may change it.
// Texts always come out as valid UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/routes.hpp"
#include "support.hpp"

using namespace lunvo;
using lunvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  noteRequest note = decodeNote(body);

  bool decoded = firstJSON(mendUnicode(body)).has_value();
  if (!note.Title.empty() || !note.Body.empty()) {
    check(decoded, "text taken from a body that does not decode");
    // The first value was a whole object: trailing bytes are ignored.
    noteRequest more = decodeNote(std::string(body) + "}garbage{\"Title\":\"x\"}");
    check(more.Title == note.Title && more.Body == note.Body, "bytes after the first value changed the note");
  }
  // Written back as the page would send it, the note decodes to itself.
  std::string again;
  try {
    again = json{{"Title", note.Title}, {"Body", note.Body}}.dump();
  } catch (const json::exception&) {
    fuzz::fail("a decoded text is not valid UTF-8");
  }
  noteRequest back = decodeNote(again);
  check(back.Title == note.Title && back.Body == note.Body, "note does not survive a round trip: ", again);
  return 0;
}

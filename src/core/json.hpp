#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace lunvo {

using json = nlohmann::json;
using orderedJson = nlohmann::ordered_json;

// Encodes a value as JSON text: keys in ascending byte order, "<", ">" and "&"
// written as \u003c, \u003e and \u0026, invalid UTF-8 replaced, a newline at the end.
std::string encodeJSON(const json& value);

// Answers `value` as the JSON body: Content-Type "application/json", status left as is.
void writeJSON(response& res, const json& value);

// Decodes the first JSON value of `text`; whatever follows it is ignored.
// Gives nothing when no whole value is there.
std::optional<orderedJson> firstJSON(std::string_view text);

// `text` with what no valid Unicode text can hold replaced by U+FFFD: escapes of
// lone UTF-16 surrogates (the page's JSON.stringify writes them for a string cut
// inside a surrogate pair) become \ufffd, of the same length, and bytes that are
// not UTF-8 become the character itself. A JSON text stays exactly as grammatical
// as it was, so decoding it keeps every member.
std::string mendUnicode(std::string_view text);

// The member of `obj` that fills a record field: keys match the field's name
// exactly or without regard to ASCII letter case, and of several such keys the
// last in the document wins, as when each is assigned in turn. nullptr when none.
const orderedJson* fieldOf(const orderedJson& obj, std::string_view field);

}  // namespace lunvo

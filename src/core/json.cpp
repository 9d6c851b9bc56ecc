#include "core/json.hpp"

#include <strings.h>

namespace lunvo {

std::string encodeJSON(const json& value) {
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + 1);
  // The three characters can only stand inside strings, so replacing them in the
  // whole text keeps the JSON valid.
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('\n');
  return out;
}

void writeJSON(response& res, const json& value) {
  res.setHeader("Content-Type", "application/json");
  res.body = encodeJSON(value);
}

std::optional<orderedJson> firstJSON(std::string_view text, std::string* err) {
  orderedJson value;
  nlohmann::detail::json_sax_dom_parser<orderedJson> sax(value, true);
  try {
    // strict=false: the parse ends after the first complete value.
    if (orderedJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, false))
      return value;
    if (err) *err = "malformed JSON";
  } catch (const orderedJson::exception& e) {
    if (err) *err = e.what();
  }
  return std::nullopt;
}

const orderedJson* fieldOf(const orderedJson& obj, std::string_view field) {
  if (!obj.is_object()) return nullptr;
  const orderedJson* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() == field.size() && strncasecmp(key.data(), field.data(), key.size()) == 0)
      found = &it.value();
  }
  return found;
}

}  // namespace lunvo

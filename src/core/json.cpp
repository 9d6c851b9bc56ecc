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

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1 when there is none.
long escapeAt(std::string_view t, std::size_t at) {
  if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int d = hexDigit(t[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
std::size_t utf8At(std::string_view t, std::size_t at) {
  auto byte = [&](std::size_t i) { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0u; };
  unsigned b = byte(at);
  if (b < 0x80) return 1;
  // Length, and the range of the second byte (which rules out overlong forms,
  // surrogates and code points past U+10FFFF).
  struct form {
    unsigned first, last;
    std::size_t n;
    unsigned lo, hi;
  };
  static const form forms[] = {
      {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
      {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
      {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
  };
  for (const form& f : forms) {
    if (b < f.first || b > f.last) continue;
    if (byte(at + 1) < f.lo || byte(at + 1) > f.hi) return 0;
    for (std::size_t i = 2; i < f.n; ++i)
      if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return f.n;
  }
  return 0;
}

}  // namespace

std::string mendUnicode(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] == '\\') {
      long unit = escapeAt(t, i);
      bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
      long next = high ? escapeAt(t, i + 6) : -1;
      if (high && next >= 0xDC00 && next <= 0xDFFF) {
        out.append(t.substr(i, 12));  // a whole pair
        i += 12;
      } else if (high || low) {
        out.append("\\ufffd");
        i += 6;
      } else {
        // Any other escape is copied whole, so an escaped backslash never starts one.
        std::size_t n = i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) < 0x80 ? 2 : 1;
        out.append(t.substr(i, n));
        i += n;
      }
      continue;
    }
    std::size_t n = utf8At(t, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(t.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::optional<orderedJson> firstJSON(std::string_view text) {
  orderedJson value;
  nlohmann::detail::json_sax_dom_parser<orderedJson> sax(value, true);
  try {
    // strict=false: the parse ends after the first complete value.
    if (orderedJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, false))
      return value;
  } catch (const orderedJson::exception&) {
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

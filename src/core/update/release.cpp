// The release record and the version comparison.
#include <limits>

#include "core/json.hpp"
#include "core/update/update.hpp"

namespace lunvo {

namespace {

bool sameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const char* typeName(const orderedJson& v) {
  switch (v.type()) {
    case orderedJson::value_t::string: return "a string";
    case orderedJson::value_t::boolean: return "a boolean";
    case orderedJson::value_t::object: return "an object";
    case orderedJson::value_t::array: return "an array";
    case orderedJson::value_t::number_float: return "a fraction";
    default: return "a number";
  }
}

}  // namespace

std::optional<release> decodeRelease(std::string_view body, std::string& err) {
  body = body.substr(0, std::min(body.size(), releaseBodyLimit));
  if (body.empty()) {
    err = "empty body";
    return std::nullopt;
  }
  std::string why;
  auto value = firstJSON(body, &why);
  if (!value) {
    err = why;
    return std::nullopt;
  }
  release r;
  if (value->is_null()) return r;
  if (!value->is_object()) {
    err = std::string("release record is ") + typeName(*value) + ", want an object";
    return std::nullopt;
  }
  static constexpr std::string_view names[] = {"version", "sha256", "size", "url"};
  std::string* texts[] = {&r.Version, &r.SHA256, nullptr, &r.URL};
  // Each member is assigned in document order, so of repeated keys the last
  // non-null one wins; a wrong type anywhere fails the whole record.
  for (auto it = value->begin(); it != value->end(); ++it) {
    const std::string& key = it.key();
    int field = -1;
    for (int i = 0; i < 4 && field < 0; ++i)
      if (key == names[i]) field = i;
    for (int i = 0; i < 4 && field < 0; ++i)
      if (sameFolded(key, names[i])) field = i;
    if (field < 0) continue;
    const orderedJson& v = it.value();
    if (v.is_null()) continue;
    if (field == 2) {
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        err = "release field size: out of range";
        return std::nullopt;
      }
      if (!v.is_number_integer()) {
        err = std::string("release field size: ") + typeName(v) + ", want an integer";
        return std::nullopt;
      }
      r.Size = v.get<std::int64_t>();
    } else {
      if (!v.is_string()) {
        err = std::string("release field ") + std::string(names[field]) + ": " + typeName(v) + ", want a string";
        return std::nullopt;
      }
      *texts[field] = v.get<std::string>();
    }
  }
  return r;
}

namespace {

std::int64_t readPiece(std::string_view p) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!p.empty() && !digit(p.front())) p.remove_prefix(1);
  while (!p.empty() && !digit(p.back())) p.remove_suffix(1);
  if (p.empty()) return 0;
  std::int64_t n = 0;
  bool over = false;
  for (char c : p) {
    if (!digit(c)) return 0;
    if (over) continue;
    int d = c - '0';
    if (n > (std::numeric_limits<std::int64_t>::max() - d) / 10) over = true;
    else n = n * 10 + d;
  }
  return over ? std::numeric_limits<std::int64_t>::max() : n;
}

}  // namespace

versionTriple readVersion(std::string_view v) {
  while (!v.empty() && (v.front() == 'V' || v.front() == 'v')) v.remove_prefix(1);
  std::int64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i == 2) {  // the third piece keeps any further dots
      parts[i] = readPiece(v);
      break;
    }
    auto dot = v.find('.');
    parts[i] = readPiece(v.substr(0, dot));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

bool newer(std::string_view a, std::string_view b) {
  versionTriple x = readVersion(a), y = readVersion(b);
  if (x.major != y.major) return x.major > y.major;
  if (x.minor != y.minor) return x.minor > y.minor;
  return x.patch > y.patch;
}

}  // namespace lunvo

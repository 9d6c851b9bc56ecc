// The release record and the version comparison.
#include <limits>
#include <locale>

#include <boost/algorithm/string/predicate.hpp>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/update/release.hpp"

namespace lunvo {

namespace {

// Reads the release record straight from the parser's events, so that every
// member is seen in document order, repeated keys included: each is assigned in
// turn (the last non-null one wins) and a wrong type anywhere fails the record.
struct releaseReader : nlohmann::json_sax<orderedJson> {
  release r;
  int depth = 0;
  int field = -1;          // the field the member at depth 1 fills, -1 for none
  bool sawValue = false;   // the top-level value has begun
  std::string typeErr;     // the first type mismatch
  std::string syntaxErr;

  static constexpr std::string_view names[] = {"version", "sha256", "size", "url"};

  void mismatch(const char* got) {
    if (!typeErr.empty()) return;
    if (depth == 0) typeErr = std::string("release record is ") + got + ", want an object";
    else typeErr = std::string("release field ") + std::string(names[field]) + ": " + got +
                   (field == 2 ? ", want an integer" : ", want a string");
  }
  // A scalar value: at the top it must be null; in a member it fills the field.
  bool scalar(const char* kind, bool isNull) {
    if (depth == 0) {
      sawValue = true;
      if (!isNull) mismatch(kind);
    } else if (depth == 1 && field >= 0 && !isNull) {
      mismatch(kind);
    }
    return true;
  }
  bool integer(std::int64_t v, const char* kind) {
    if (depth == 1 && field == 2) {
      // A length is never negative: such a record is refused, not downloaded.
      if (v < 0 && typeErr.empty()) typeErr = "release field size: negative";
      r.Size = v;
      return true;
    }
    return scalar(kind, false);
  }

  bool null() override { return scalar("null", true); }
  bool boolean(bool) override { return scalar("a boolean", false); }
  bool number_integer(std::int64_t v) override { return integer(v, "a number"); }
  bool number_unsigned(std::uint64_t v) override {
    if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      if (depth == 1 && field == 2) return scalar("out of range", false);
      return scalar("a number", false);
    }
    return integer(std::int64_t(v), "a number");
  }
  bool number_float(double, const std::string&) override { return scalar("a fraction", false); }
  bool binary(orderedJson::binary_t&) override { return scalar("binary", false); }
  bool string(std::string& v) override {
    if (depth == 1 && field >= 0 && field != 2) {
      std::string* texts[] = {&r.Version, &r.SHA256, nullptr, &r.URL};
      *texts[field] = v;
      return true;
    }
    return scalar("a string", false);
  }
  bool start_object(std::size_t) override {
    if (depth == 0) sawValue = true;
    else if (depth == 1 && field >= 0) mismatch("an object");
    ++depth;
    field = -1;
    return true;
  }
  bool key(std::string& k) override {
    if (depth != 1) return true;
    field = -1;
    for (int i = 0; i < 4 && field < 0; ++i)
      if (k == names[i]) field = i;
    for (int i = 0; i < 4 && field < 0; ++i)
      if (boost::algorithm::iequals(k, names[i], std::locale::classic())) field = i;
    return true;
  }
  bool end_object() override {
    --depth;
    field = -1;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth == 0) {
      sawValue = true;
      mismatch("an array");
    } else if (depth == 1 && field >= 0) {
      mismatch("an array");
    }
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    syntaxErr = ex.what();
    return false;
  }
};

}  // namespace

result<release> decodeRelease(std::string_view body) {
  const auto refuse = [](std::string why) { return fail(step::releaseCheck, std::move(why)); };
  body = body.substr(0, std::min(body.size(), releaseBodyLimit));
  if (body.empty()) return refuse("empty body");
  releaseReader rd;
  bool ok = false;
  try {
    // strict=false: the parse ends after the first complete value.
    ok = orderedJson::sax_parse(body.begin(), body.end(), &rd, nlohmann::detail::input_format_t::json, false);
  } catch (const std::exception& e) {
    rd.syntaxErr = e.what();
  }
  if (!ok) return refuse(rd.syntaxErr.empty() ? "malformed JSON" : rd.syntaxErr);
  if (!rd.typeErr.empty()) return refuse(rd.typeErr);
  return rd.r;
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

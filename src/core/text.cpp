#include "core/text.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <locale>

namespace lunvo {

std::string lowerASCII(std::string_view s) {
  // The classic locale maps A-Z alone, whatever locale the desktop set.
  return boost::algorithm::to_lower_copy(std::string(s), std::locale::classic());
}

std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (len == 1) return {b, 1};
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
    c = c << 6 | (t & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not characters.
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[len] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return {0xFFFD, 1};
  return {c, len};
}

// Switches rather than chains of comparisons: every character of a name, title or
// notification passes through these, and in the fuzzing builds each comparison of
// a chain is a call of its own.
bool disguising(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0 controls, DEL, C1 controls
  switch (c) {
    case 0x061C: case 0x200E: case 0x200F:                                  // bidirectional marks
    case 0x2028: case 0x2029:                                               // line and paragraph separators
    case 0x202A: case 0x202B: case 0x202C: case 0x202D: case 0x202E:        // embeddings and overrides
    case 0x2066: case 0x2067: case 0x2068: case 0x2069:                     // isolates
      return true;
    default:
      return false;
  }
}

bool invisible(char32_t c) {
  if (c < 0x00AD) return false;                    // below the first of them, most of any text
  if (c >= 0xE0000) return c <= 0xE007F;           // tag characters
  switch (c) {
    case 0x00AD: case 0x034F: case 0x115F: case 0x1160: case 0x17B4: case 0x17B5: case 0x180E:
    case 0x200B: case 0x200C: case 0x200D:                                  // zero-width space and joiners
    case 0x2060: case 0x2061: case 0x2062: case 0x2063: case 0x2064:        // word joiner, invisible operators
    case 0x206A: case 0x206B: case 0x206C: case 0x206D: case 0x206E: case 0x206F:
    case 0x2800: case 0x3164: case 0xFEFF: case 0xFFA0:
    case 0xFFF9: case 0xFFFA: case 0xFFFB:                                  // interlinear annotation marks
      return true;
    default:
      return false;
  }
}

std::string plainText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [c, len] = codePointAt(text, i);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(text[i]) >= 0x80)
      out += "\xEF\xBF\xBD";
    else if (!disguising(c) && !invisible(c))
      out.append(text, i, len);
    i += len;
  }
  return out;
}

std::string cutUTF8(std::string_view s, std::size_t max) {
  if (s.size() <= max) return std::string(s);
  // Back to the lead byte of the sequence the cut falls in, at most three bytes
  // back; bytes that start no sequence are not a character and are cut where they are.
  auto continues = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  std::size_t i = max;
  while (i > 0 && max - i < 3 && continues(i)) --i;
  return std::string(s.substr(0, static_cast<unsigned char>(s[i]) >= 0xC0 ? i : max));
}

}  // namespace lunvo

#include "core/text.hpp"

namespace lunvo {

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

bool disguising(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return false;  // printable ASCII, most of any text, in two comparisons
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool invisible(char32_t c) {
  if (c < 0x00AD) return false;  // below the first of them, most of any text, in one comparison
  return c == 0x00AD || c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         c == 0x180E || (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x206A && c <= 0x206F) || c == 0x2800 || c == 0x3164 || c == 0xFEFF || c == 0xFFA0 ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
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

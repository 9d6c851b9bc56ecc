#pragma once
// Text a page chose, made safe to show as one plain line: what it cannot hide or
// disguise. Shared by saved names, notifications, tab names and the window title.
#include <string>
#include <string_view>
#include <utility>

namespace lunvo {

// The code point of the UTF-8 sequence at s[i] and its length; a byte that starts
// no valid sequence (a lone surrogate's encoding included) stands alone as U+FFFD.
std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t i);

// Characters that change how the text around them reads without showing
// themselves: C0 and C1 controls, DEL, line and paragraph separators, bidirectional
// marks, embeddings, overrides and isolates ("photo\u202Egnp.exe" would read
// "photoexe.png").
bool disguising(char32_t c);

// Characters that show nothing or only blank space where a letter is expected:
// zero-width spaces and joiners, word joiner and invisible operators, byte-order
// mark, soft hyphen, Mongolian vowel separator, combining grapheme joiner, Hangul
// fillers, Braille blank, tag characters and the interlinear annotation marks.
bool invisible(char32_t c);

// `text` without disguising and invisible characters; invalid UTF-8 becomes U+FFFD.
std::string plainText(std::string_view text);

// At most `max` bytes of s, never cutting a UTF-8 sequence in two.
std::string cutUTF8(std::string_view s, std::size_t max);

// s with A-Z in lower case and every other byte as it is, whatever the locale:
// for names compared without regard to case (schemes, hosts, renderers).
std::string lowerASCII(std::string_view s);

}  // namespace lunvo

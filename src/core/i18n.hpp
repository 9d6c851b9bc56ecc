#pragma once
// Texts the technician reads, in their language: gettext's catalogue of the
// text domain "lunvo-remote" (libc's gettext; the desktop app binds the domain
// and sets the locale at start). Without a translation the English text is the
// text. Log lines are never translated.
#include <initializer_list>
#include <string>
#include <string_view>

namespace lunvo {

inline constexpr const char* textDomain = "lunvo-remote";

// The text in the technician's language. The build's .pot takes every literal
// given to tr and trn (xgettext's keywords tr and trn:1,2).
const char* tr(const char* text);
// The form of `one`/`many` for the count n in the technician's language.
const char* trn(const char* one, const char* many, unsigned long n);

// `format` with %s and %d (in order) or %1$s, %2$d (by place) replaced by the
// texts of `args`, and %% by %. A directive past the arguments stays as written;
// a translation's placeholders can never read past them.
std::string fill(std::string_view format, std::initializer_list<std::string_view> args);

// The catalogue the app hands its page: the page's own texts (taken from the
// page by the build) as JSON, {"texts": {english: translated}, "plurals":
// {english: {"forms": [...], "of": [form of n for n = 0..199]}}}, with only the
// texts whose translation differs from the English. Past 199 a count takes the
// form of 100 + n % 100: every plural rule in use looks only at n below 100 and
// at n % 10 and n % 100.
std::string pageCatalogue();

}  // namespace lunvo

// Text helpers with one meaning everywhere: UTF-8 validity and ASCII-only case
// folding, which never depends on the process's locale.
#pragma once

#include <string_view>

namespace tallowby::base {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF. U+0000 is a character like any other; callers that hand text to
// a C string API refuse embedded NULs themselves.
bool is_valid_utf8(std::string_view text);

// `c` with A-Z mapped to a-z; every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` without the blanks, tabs, carriage returns, line feeds, vertical tabs and
// form feeds at its end.
std::string_view trim_trailing_ascii_space(std::string_view text);

// True when `text` begins with `lower_prefix`, ASCII letters compared without regard
// to case. `lower_prefix` is written in lower case.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix);

}  // namespace tallowby::base

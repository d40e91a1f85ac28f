// UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF. Everything here works on bytes that may be invalid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klubwerk::base {

struct Utf8Char {
    char32_t value;      // U+FFFD for an invalid sequence
    std::size_t length;  // bytes taken, at least 1
    bool valid;
};

// The character that starts at byte `pos` (< text.size()). An invalid sequence takes the
// length of its longest valid beginning, so that each maximal invalid part is one U+FFFD,
// as the standard recommends for replacement.
Utf8Char utf8_decode(std::string_view text, std::size_t pos);

bool utf8_valid(std::string_view text);
// Every maximal invalid part replaced by U+FFFD.
std::string utf8_repair(std::string_view bytes);
void utf8_append(std::string& out, char32_t value);

// The Unicode White_Space property.
bool is_white_space(char32_t value);
// White_Space removed at both ends; an invalid sequence is never white space.
std::string_view utf8_trim(std::string_view text);
// The first `count` characters (an invalid part counts as one).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace klubwerk::base

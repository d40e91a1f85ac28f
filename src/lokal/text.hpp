// Text helpers for what children print: bytes to UTF-8 with replacement, Unicode trimming and
// cutting to a number of scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace klubwerk::lokal {

// Invalid sequences become U+FFFD, one for each maximal invalid part.
std::string utf8_mit_ersatz(std::string_view bytes);
// Unicode White_Space removed at both ends; `text` must be valid UTF-8.
std::string_view utf8_trimmen(std::string_view text);
// The first `anzahl` scalar values of valid UTF-8 `text`.
std::string_view utf8_kuerzen(std::string_view text, std::size_t anzahl);

}  // namespace klubwerk::lokal

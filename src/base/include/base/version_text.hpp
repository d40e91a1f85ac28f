// Version texts as both subsystems read them: dot-separated parts, each an unsigned 32-bit
// number. How two versions compare differs between the subsystems and stays with them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace klubwerk::base {

// One part: trimmed (Unicode white space), then one or more decimal digits with an optional
// leading "+" and a value of at most 4294967295; anything else gives 0.
std::uint32_t version_part(std::string_view part);

// Splits at every "."; empty parts count, so the list has one element more than dots.
std::vector<std::uint32_t> version_parts(std::string_view text);

}  // namespace klubwerk::base

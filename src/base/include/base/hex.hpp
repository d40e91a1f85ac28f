// Hexadecimal forms of bytes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace klubwerk::base {

// Two lower-case digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);
std::string hex_lower(std::string_view bytes);

// Appends "%XX" with upper-case digits, the form percent-encoding writes a byte in.
void append_percent_escape(std::string& out, unsigned char byte);

}  // namespace klubwerk::base

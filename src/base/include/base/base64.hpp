// Standard Base64 (RFC 4648, section 4).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace klubwerk::base {

// With padding.
std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);

// Strict: padding present and correct, no white space, unused bits zero. Anything else does
// not decode.
std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace klubwerk::base

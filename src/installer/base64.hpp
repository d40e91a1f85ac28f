// Strict standard Base64 (RFC 4648, section 4): padding present and correct, no white space,
// unused bits zero. Anything else does not decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace klubwerk::installer {

std::optional<std::vector<std::uint8_t>> base64_streng_dekodieren(std::string_view text);

}  // namespace klubwerk::installer

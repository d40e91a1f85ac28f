#include "base/hex.hpp"

namespace klubwerk::base {

namespace {

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

}  // namespace

std::string hex_lower(std::span<const unsigned char> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text += lower_digits[b >> 4];
        text += lower_digits[b & 0x0F];
    }
    return text;
}

std::string hex_lower(std::string_view bytes) {
    return hex_lower(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

void append_percent_escape(std::string& out, unsigned char byte) {
    out += '%';
    out += upper_digits[byte >> 4];
    out += upper_digits[byte & 0x0F];
}

}  // namespace klubwerk::base

#include "base/base64.hpp"

namespace klubwerk::base {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Written by hand, so that this library links no C library; the decoder has to be anyway:
// OpenSSL's block decoder counts padding as output and accepts it in the middle.
std::string base64_encode(std::span<const unsigned char> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t rest = bytes.size() - i;
        std::uint32_t block = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (rest > 1) block |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (rest > 2) block |= bytes[i + 2];
        text += alphabet[(block >> 18) & 0x3F];
        text += alphabet[(block >> 12) & 0x3F];
        text += rest > 1 ? alphabet[(block >> 6) & 0x3F] : '=';
        text += rest > 2 ? alphabet[block & 0x3F] : '=';
    }
    return text;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        int v[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < 4 - padding; ++k) {
            v[k] = value(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t block = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                              (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        if (padding == 2 && (block & 0xFFFF) != 0) return std::nullopt;
        if (padding == 1 && (block & 0xFF) != 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(block >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(block >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(block));
    }
    return out;
}

}  // namespace klubwerk::base

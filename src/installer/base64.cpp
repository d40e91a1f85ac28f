#include "base64.hpp"

namespace klubwerk::installer {
namespace {

int wert(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

// Written by hand: OpenSSL's block decoder counts padding as output and accepts it in the
// middle, so wrapping it would need every check below anyway.
std::optional<std::vector<std::uint8_t>> base64_streng_dekodieren(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> aus;
    aus.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool letzte = i + 4 == text.size();
        std::size_t polster = 0;
        if (letzte && text[i + 3] == '=') polster = text[i + 2] == '=' ? 2 : 1;
        int v[4] = {0, 0, 0, 0};
        for (std::size_t k = 0; k < 4 - polster; ++k) {
            v[k] = wert(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        std::uint32_t block = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                              (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        if (polster == 2 && (block & 0xFFFF) != 0) return std::nullopt;
        if (polster == 1 && (block & 0xFF) != 0) return std::nullopt;
        aus.push_back(static_cast<std::uint8_t>(block >> 16));
        if (polster < 2) aus.push_back(static_cast<std::uint8_t>(block >> 8));
        if (polster < 1) aus.push_back(static_cast<std::uint8_t>(block));
    }
    return aus;
}

}  // namespace klubwerk::installer

/*
 * Turns a dotted version text into numbers, one per piece between the dots; a piece that is no
 * plain decimal number within 32 bits counts as 0 instead of failing the whole.
 */
#include "base/version_text.hpp"

#include "base/utf8.hpp"

namespace klubwerk::base {

std::uint32_t version_part(std::string_view part) {
    std::string_view t = utf8_trim(part);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) return 0;
    }
    return static_cast<std::uint32_t>(value);
}

// Empty pieces count too: "" gives {0} and "1..3" gives {1, 0, 3}.
std::vector<std::uint32_t> version_parts(std::string_view text) {
    std::vector<std::uint32_t> parts;
    for (;;) {
        std::size_t dot = text.find('.');
        parts.push_back(version_part(text.substr(0, dot)));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace klubwerk::base

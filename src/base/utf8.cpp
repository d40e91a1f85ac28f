/*
 * Decodes UTF-8 held in byte strings and builds checking, repairing, trimming and cutting on that
 * one decoder. Each decoding step reports a length of at least 1, for broken input too, so the
 * loops that advance by it come to an end. Encoding is the reverse path and is used by the repair
 * to write its replacement mark. Nothing here keeps state between calls.
 */
#include "base/utf8.hpp"

namespace klubwerk::base {

namespace {

constexpr char32_t replacement = 0xFFFD;

}  // namespace

// `pos` must lie inside `text`, because the lead byte is read without a check. On failure the
// length covers only the bytes accepted so far: E2 82 41 gives length 2, and 41 is then decoded as
// a character of its own.
Utf8Char utf8_decode(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t follow;
    char32_t value;
    // The second byte's range is narrower after some leads: that is what rules out overlong
    // forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2, value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3, value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {replacement, 1, false};
    }
    for (std::size_t k = 1; k <= follow; ++k) {
        if (pos + k >= text.size()) return {replacement, k, false};
        unsigned char b = byte(pos + k);
        // Only the second byte has the narrowed range. ED A0 80, a surrogate, therefore fails at k
        // = 1 with length 1, and A0 and 80 then fail as leads.
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return {replacement, k, false};
        // Six bits join per byte: E2 82 AC runs through 0x2 and 0x82 to 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    return {value, follow + 1, true};
}

bool utf8_valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = utf8_decode(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

std::string utf8_repair(std::string_view bytes) {
    std::string text;
    // A guess only: one stray byte grows to the three bytes of U+FFFD.
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        auto c = utf8_decode(bytes, pos);
        if (c.valid)
            text.append(bytes.substr(pos, c.length));
        else
            utf8_append(text, replacement);
        pos += c.length;
    }
    return text;
}

void utf8_append(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view utf8_trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end) {
        auto c = utf8_decode(text, begin);
        if (!c.valid || !is_white_space(c.value)) break;
        begin += c.length;
    }
    while (end > begin) {
        // The last character starts at most three continuation bytes before the end.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto c = utf8_decode(text, start);
        // The length test stops at stray continuation bytes: for a blank followed by 80, the step
        // back finds the blank, which covers one byte of two, so both stay.
        if (!c.valid || c.length != end - start || !is_white_space(c.value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// A broken sequence counts as one character, and a valid one is not cut in half.
std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; pos < text.size() && n < count; ++n) pos += utf8_decode(text, pos).length;
    return text.substr(0, pos);
}

}  // namespace klubwerk::base

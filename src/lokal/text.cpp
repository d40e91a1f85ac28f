/*
 * Walks UTF-8 text by whole sequences, so that no character is ever split in valid input. One
 * strict check of a sequence serves the replacement, the cut and the trim at the front; the trim
 * at the end steps back to a lead byte instead. Trimming and cutting return views into the
 * caller's bytes, which must outlive them.
 */
#include "lokal/text.hpp"

#include <cstdint>

namespace klubwerk::lokal {

namespace {

// Length of the valid sequence at `i`, or 0; `gueltig` is the length of the longest valid
// beginning, so that an invalid part is replaced once.
std::size_t sequenz(std::string_view s, std::size_t i, std::size_t& gueltig) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    gueltig = 1;
    if (c < 0x80) return 1;
    std::size_t laenge;
    // Limits for the second byte only. E0 and F0 raise the lower one against overlong forms, ED
    // lowers the upper one against surrogates, and F4 keeps values up to U+10FFFF.
    unsigned char unten = 0x80, oben = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) laenge = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        laenge = 3;
        if (c == 0xE0) unten = 0xA0;
        if (c == 0xED) oben = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        laenge = 4;
        if (c == 0xF0) unten = 0x90;
        if (c == 0xF4) oben = 0x8F;
    } else
        return 0;
    // For E2 82 41 the second byte fits and the third does not: the result is 0 with `gueltig` 2,
    // so one U+FFFD replaces two bytes and "A" is read afresh.
    for (std::size_t k = 1; k < laenge; ++k) {
        if (i + k >= s.size()) return 0;
        unsigned char f = b(i + k);
        unsigned char u = k == 1 ? unten : 0x80, o = k == 1 ? oben : 0xBF;
        if (f < u || f > o) return 0;
        gueltig = k + 1;
    }
    return laenge;
}

char32_t dekodieren(std::string_view s, std::size_t i, std::size_t laenge) {
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
    switch (laenge) {
        case 1: return b(i);
        case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
        case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        default: return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    }
}

bool leerraum(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Counts an invalid byte as one, so that the loops using it always move on.
std::size_t laenge_bei(std::string_view s, std::size_t i) {
    std::size_t gueltig;
    std::size_t n = sequenz(s, i, gueltig);
    return n == 0 ? 1 : n;
}

}  // namespace

std::string utf8_mit_ersatz(std::string_view bytes) {
    std::string ergebnis;
    ergebnis.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t gueltig;
        std::size_t n = sequenz(bytes, i, gueltig);
        if (n == 0) {
            ergebnis += "\xEF\xBF\xBD";
            i += gueltig;
        } else {
            ergebnis.append(bytes.substr(i, n));
            i += n;
        }
    }
    return ergebnis;
}

std::string_view utf8_trimmen(std::string_view text) {
    std::size_t anfang = 0;
    while (anfang < text.size()) {
        std::size_t n = laenge_bei(text, anfang);
        if (!leerraum(dekodieren(text, anfang, n))) break;
        anfang += n;
    }
    std::size_t ende = text.size();
    while (ende > anfang) {
        // Steps back over continuation bytes to the lead byte: for a final E3 80 80 it stops at
        // E3, and the three bytes decode to U+3000, a blank.
        std::size_t k = ende - 1;
        while (k > anfang && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
        if (!leerraum(dekodieren(text, k, ende - k))) break;
        ende = k;
    }
    return text.substr(anfang, ende - anfang);
}

std::string_view utf8_kuerzen(std::string_view text, std::size_t anzahl) {
    std::size_t i = 0;
    // Counts characters but adds bytes: "äb" cut to 1 gives the two bytes of "ä". A larger count
    // than the text has returns it whole.
    for (std::size_t gezaehlt = 0; i < text.size() && gezaehlt < anzahl; ++gezaehlt) i += laenge_bei(text, i);
    return text.substr(0, i);
}

}  // namespace klubwerk::lokal

#include "installer/version.hpp"

#include <algorithm>

namespace klubwerk::installer {
namespace {

bool ist_leerraum(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the UTF-8 sequence that starts at `i` when it encodes white space; 0 otherwise.
std::size_t leerraum_vorne(std::string_view t, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return ist_leerraum(c) ? 1 : 0;
    std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 0;  // no white space needs four
    if (n == 0 || i + n > t.size()) return 0;
    char32_t wert = c & (n == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        wert = (wert << 6) | (b(i + k) & 0x3F);
    }
    return ist_leerraum(wert) ? n : 0;
}

// Length of the white space that ends just before `ende`; 0 when none does.
std::size_t leerraum_hinten(std::string_view t, std::size_t ende) {
    std::size_t start = ende - 1;
    while (start > 0 && ende - start < 4 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    return leerraum_vorne(t, start) == ende - start ? ende - start : 0;
}

}  // namespace

std::string_view setup_leerraum_entfernen(std::string_view text) {
    std::size_t anfang = 0, ende = text.size();
    while (anfang < ende) {
        std::size_t n = leerraum_vorne(text, anfang);
        if (n == 0) break;
        anfang += n;
    }
    while (ende > anfang) {
        std::size_t n = leerraum_hinten(text, ende);
        if (n == 0) break;
        ende -= n;
    }
    return text.substr(anfang, ende - anfang);
}

std::uint32_t setup_versionsteil_lesen(std::string_view teil) {
    std::string_view t = setup_leerraum_entfernen(teil);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return 0;
    std::uint64_t wert = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return 0;
        wert = wert * 10 + static_cast<std::uint64_t>(c - '0');
        if (wert > 0xFFFFFFFFull) return 0;
    }
    return static_cast<std::uint32_t>(wert);
}

std::vector<std::uint32_t> setup_version_zerlegen(std::string_view text) {
    std::vector<std::uint32_t> liste;
    for (;;) {
        std::size_t punkt = text.find('.');
        liste.push_back(setup_versionsteil_lesen(text.substr(0, punkt)));
        if (punkt == std::string_view::npos) return liste;
        text.remove_prefix(punkt + 1);
    }
}

bool setup_version_neuer(const std::vector<std::uint32_t>& angeboten, const std::vector<std::uint32_t>& installiert) {
    std::size_t laenge = std::max(angeboten.size(), installiert.size());
    for (std::size_t i = 0; i < laenge; ++i) {
        std::uint32_t r = i < angeboten.size() ? angeboten[i] : 0;
        std::uint32_t s = i < installiert.size() ? installiert[i] : 0;
        if (r != s) return r > s;
    }
    return false;
}

}  // namespace klubwerk::installer

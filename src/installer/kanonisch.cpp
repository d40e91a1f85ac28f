#include "kanonisch.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "base/utf8.hpp"

namespace klubwerk::installer {
namespace {

std::string zeichenkette(const std::string& s) {
    if (!base::utf8_valid(s)) return {};
    std::string aus;
    aus.reserve(s.size() + 2);
    aus += '"';
    for (char c : s) {
        switch (c) {
            case '"': aus += "\\\""; break;
            case '\\': aus += "\\\\"; break;
            case '\b': aus += "\\b"; break;
            case '\f': aus += "\\f"; break;
            case '\n': aus += "\\n"; break;
            case '\r': aus += "\\r"; break;
            case '\t': aus += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char puffer[8];
                    std::snprintf(puffer, sizeof puffer, "\\u%04x", static_cast<unsigned>(c));
                    aus += puffer;
                } else {
                    aus += c;
                }
        }
    }
    aus += '"';
    return aus;
}

// The shortest digits that read back as the same double (to_chars), laid out in plain
// notation for 1e-5 <= |x| < 1e16 and as d.ddde±n otherwise.
std::string gleitkomma(double x) {
    if (!std::isfinite(x)) return {};
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    char puffer[64];
    auto [ende, fehler] = std::to_chars(puffer, puffer + sizeof puffer, std::fabs(x), std::chars_format::scientific);
    if (fehler != std::errc()) return {};
    std::string_view text(puffer, static_cast<std::size_t>(ende - puffer));
    std::size_t e_pos = text.find('e');
    std::string ziffern;
    for (char c : text.substr(0, e_pos))
        if (c != '.') ziffern += c;
    int exponent = 0;
    std::string_view exp_text = text.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

    std::string aus = x < 0 ? "-" : "";
    double betrag = std::fabs(x);
    if (betrag >= 1e-5 && betrag < 1e16) {
        if (exponent >= 0) {
            auto ganz = static_cast<std::size_t>(exponent) + 1;
            if (ziffern.size() < ganz) ziffern.append(ganz - ziffern.size(), '0');
            aus += ziffern.substr(0, ganz);
            aus += '.';
            aus += ziffern.size() > ganz ? ziffern.substr(ganz) : "0";
        } else {
            aus += "0.";
            aus.append(static_cast<std::size_t>(-exponent - 1), '0');
            aus += ziffern;
        }
    } else {
        aus += ziffern[0];
        if (ziffern.size() > 1) aus += "." + ziffern.substr(1);
        aus += "e" + std::to_string(exponent);
    }
    return aus;
}

bool byteweise_kleiner(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

}  // namespace

std::vector<std::string> setup_json_schluessel_sammeln(const host::Json& objekt, bool oberste_ebene) {
    std::vector<std::string> namen;
    for (const auto& [name, wert] : objekt.items()) {
        if (oberste_ebene && name == "signatur") continue;
        namen.push_back(name);
    }
    std::sort(namen.begin(), namen.end(), byteweise_kleiner);
    // The reader keeps one member per name already; a value built by hand may not.
    namen.erase(std::unique(namen.begin(), namen.end()), namen.end());
    return namen;
}

std::string setup_json_eintrag_formatieren(const std::string& name, const host::Json& wert) {
    return zeichenkette(name) + ":" + setup_kanonisches_json(wert, false);
}

std::string setup_kanonisches_json(const host::Json& wert, bool oberste_ebene) {
    using T = host::Json::value_t;
    switch (wert.type()) {
        case T::object: {
            std::string aus = "{";
            bool erstes = true;
            for (const auto& name : setup_json_schluessel_sammeln(wert, oberste_ebene)) {
                if (!erstes) aus += ',';
                erstes = false;
                aus += setup_json_eintrag_formatieren(name, wert.at(name));
            }
            return aus + "}";
        }
        case T::array: {
            std::string aus = "[";
            for (std::size_t i = 0; i < wert.size(); ++i) {
                if (i > 0) aus += ',';
                aus += setup_kanonisches_json(wert[i], false);
            }
            return aus + "]";
        }
        case T::null: return "null";
        case T::boolean: return wert.get<bool>() ? "true" : "false";
        case T::number_integer: return std::to_string(wert.get<std::int64_t>());
        case T::number_unsigned: return std::to_string(wert.get<std::uint64_t>());
        case T::number_float: return gleitkomma(wert.get<double>());
        case T::string: return zeichenkette(wert.get_ref<const std::string&>());
        default: return {};
    }
}

bool setup_json_zu_tief(std::string_view text) {
    constexpr int grenze = 256;
    int tiefe = 0;
    bool in_text = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_text) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_text = false;
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++tiefe > grenze) return true;
        } else if (c == ']' || c == '}') {
            --tiefe;
        }
    }
    return false;
}

host::Json setup_json_lesen(const std::string& text) {
    if (setup_json_zu_tief(text)) throw std::invalid_argument("JSON nesting too deep");
    // The JSON library reads "-0" as the integer 0; the canonical text needs negative zero,
    // so the token becomes "-0.0" before parsing. Strings are skipped.
    std::string roh;
    roh.reserve(text.size());
    bool in_text = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        roh += c;
        if (in_text) {
            if (c == '\\' && i + 1 < text.size())
                roh += text[++i];
            else if (c == '"')
                in_text = false;
            continue;
        }
        if (c == '"') {
            in_text = true;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '0' &&
                   (i == 0 || (text[i - 1] != 'e' && text[i - 1] != 'E'))) {  // "1e-0" is an exponent
            char danach = i + 2 < text.size() ? text[i + 2] : ' ';
            if (danach != '.' && danach != 'e' && danach != 'E' && !(danach >= '0' && danach <= '9')) {
                roh += "0.0";
                ++i;
            }
        }
    }
    return host::Json::parse(roh);
}

}  // namespace klubwerk::installer

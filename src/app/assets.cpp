/*
 * Finds the embedded file for a request path, unpacks it and, for HTML, completes the
 * content-security policy that goes out with it. app_ausliefern runs these steps in order: lookup,
 * Brotli decoding, content type, then the policy. For the policy the given text is split into
 * directives, the placeholders in the page are replaced by fresh numbers, and the same numbers are
 * entered as sources before the directives are joined again. Page and policy therefore belong
 * together and must be delivered as a pair. The asset tables are only read; each delivery works on
 * its own copy of the text.
 */
#include "app/assets.hpp"

#include <algorithm>
#include <memory>

#include <brotli/decode.h>

#include "base/random.hpp"

namespace klubwerk::app {
namespace {

// Decodes in rounds of at most 64 KiB. The decoder advances ein and ein_rest itself, while the
// output window is set back to the start of puffer each round, so sizeof puffer - ziel_rest is
// what this round produced. The result "needs more output" is the one that goes round again.
std::optional<std::string> entpacken(std::span<const unsigned char> daten) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> zustand(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!zustand) return std::nullopt;
    std::string aus;
    const uint8_t* ein = daten.data();
    size_t ein_rest = daten.size();
    unsigned char puffer[65536];
    for (;;) {
        uint8_t* ziel = puffer;
        size_t ziel_rest = sizeof puffer;
        auto r = BrotliDecoderDecompressStream(zustand.get(), &ein_rest, &ein, &ziel_rest, &ziel, nullptr);
        aus.append(reinterpret_cast<const char*>(puffer), sizeof puffer - ziel_rest);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return aus;
        if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::nullopt;  // truncated
    }
}

// The length is compared first: without that, the unsigned subtraction would wrap for a short s
// and substr would throw.
bool endet_mit(std::string_view s, std::string_view ende) {
    return s.size() >= ende.size() && s.substr(s.size() - ende.size()) == ende;
}

// The comparison is case-sensitive, and an ending that is not listed gives the general binary
// type.
std::string inhaltstyp(std::string_view pfad) {
    static constexpr std::pair<std::string_view, std::string_view> typen[] = {
        {".html", "text/html"},    {".png", "image/png"},         {".css", "text/css"},     {".js", "text/javascript"},
        {".svg", "image/svg+xml"}, {".json", "application/json"}, {".ico", "image/x-icon"},
    };
    for (auto [endung, typ] : typen)
        if (endet_mit(pfad, endung)) return std::string(typ);
    return "application/octet-stream";
}

// One directive of the policy: its first word, then the remaining words in their order.
struct Direktive {
    std::string name;
    std::vector<std::string> quellen;
};

// Splits at ';' and then at white space. Empty parts vanish, so "a b;; c" gives a with the source
// b, and c without sources. Names are kept as written and repeated directives stay separate
// entries.
std::vector<Direktive> zerlegen(std::string_view richtlinie) {
    std::vector<Direktive> direktiven;
    auto leer = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!richtlinie.empty()) {
        auto ende = richtlinie.find(';');
        std::string_view teil = richtlinie.substr(0, ende);
        richtlinie = ende == std::string_view::npos ? std::string_view{} : richtlinie.substr(ende + 1);
        std::vector<std::string> woerter;
        std::size_t i = 0;
        while (i < teil.size()) {
            while (i < teil.size() && leer(teil[i])) ++i;
            std::size_t anfang = i;
            while (i < teil.size() && !leer(teil[i])) ++i;
            if (i > anfang) woerter.emplace_back(teil.substr(anfang, i - anfang));
        }
        if (woerter.empty()) continue;
        Direktive d{woerter.front(), {woerter.begin() + 1, woerter.end()}};
        direktiven.push_back(std::move(d));
    }
    return direktiven;
}

// The reference points into the vector and holds only until the next directive is appended, so it
// must be used at once. With repeated names the first one is returned.
Direktive& direktive(std::vector<Direktive>& direktiven, std::string_view name) {
    for (auto& d : direktiven)
        if (d.name == name) return d;
    direktiven.push_back({std::string(name), {}});
    return direktiven.back();
}

// 'self' is added when it is missing: a directive just created by direktive would otherwise admit
// the nonces and hashes alone and block the program's own files.
void hinzufuegen(Direktive& d, const std::vector<std::string>& quellen) {
    if (quellen.empty()) return;
    if (std::ranges::find(d.quellen, "'self'") == d.quellen.end()) d.quellen.emplace_back("'self'");
    d.quellen.insert(d.quellen.end(), quellen.begin(), quellen.end());
}

// Replaces every placeholder with its own nonce; gives the sources in order of occurrence.
std::vector<std::string> nonces_einsetzen(std::string& text, std::string_view platzhalter, const NonceQuelle& nonce) {
    std::vector<std::string> quellen;
    std::size_t pos = 0;
    while ((pos = text.find(platzhalter, pos)) != std::string::npos) {
        std::string zahl = std::to_string(nonce());
        text.replace(pos, platzhalter.size(), zahl);
        // Continues behind the inserted number, so text already replaced is not searched again.
        pos += zahl.size();
        quellen.push_back("'nonce-" + zahl + "'");
    }
    return quellen;
}

}  // namespace

std::uint64_t app_nonce_zufall() {
    std::uint64_t wert = 0;
    base::system_random({reinterpret_cast<unsigned char*>(&wert), sizeof wert});
    return wert;
}

std::optional<std::string> app_asset_entpacken(const AppAsset& asset) { return entpacken(asset.daten); }

// The request "/hilfe/" becomes "hilfe" and tries "/hilfe", "/hilfe.html", "/hilfe/index.html" and
// "/index.html" in turn. An unknown path thus gets the start page, and null comes back only when
// the table has no "/index.html" either. The result points into the table.
const AppAsset* app_asset_finden(std::string_view pfad) {
    if (!pfad.empty() && pfad.back() == '/') pfad.remove_suffix(1);
    if (!pfad.empty() && pfad.front() == '/') pfad.remove_prefix(1);
    if (pfad.empty()) pfad = "index.html";
    auto suchen = [](const std::string& schluessel) -> const AppAsset* {
        for (const auto& a : app_assets())
            if (a.pfad == schluessel) return &a;
        return nullptr;
    };
    const std::string p(pfad);
    for (const auto& kandidat : {"/" + p, "/" + p + ".html", "/" + p + "/index.html", std::string("/index.html")})
        if (auto* a = suchen(kandidat)) return a;
    return nullptr;
}

// Changes text in place. With the policy "default-src 'self'", one style placeholder and the nonce
// 7, the result is "default-src 'self'; style-src 'self' 'nonce-7'". Without script placeholders
// and hashes no script-src is added, so default-src goes on governing scripts.
std::string app_richtlinie_vervollstaendigen(std::string_view richtlinie, std::string& text,
                                             std::span<const std::string_view> hashes, const NonceQuelle& nonce) {
    auto direktiven = zerlegen(richtlinie);
    auto style = nonces_einsetzen(text, app_style_nonce_platzhalter, nonce);
    if (!style.empty()) hinzufuegen(direktive(direktiven, "style-src"), style);
    auto skript = nonces_einsetzen(text, app_skript_nonce_platzhalter, nonce);
    for (auto h : hashes) skript.emplace_back(h);
    if (!skript.empty()) hinzufuegen(direktive(direktiven, "script-src"), skript);

    std::string aus;
    for (const auto& d : direktiven) {
        if (!aus.empty()) aus += "; ";
        aus += d.name;
        for (const auto& q : d.quellen) aus += " " + q;
    }
    return aus;
}

std::optional<host::Delivery> app_ausliefern(std::string_view pfad, std::string_view richtlinie,
                                             const NonceQuelle& nonce) {
    const AppAsset* asset = app_asset_finden(pfad);
    if (!asset) return std::nullopt;
    auto koerper = entpacken(asset->daten);
    if (!koerper) return std::nullopt;
    // Path and type come from the asset that was found, not from the request: an unknown path
    // answered with the start page is sent as text/html.
    host::Delivery a{std::string(asset->pfad), inhaltstyp(asset->pfad), std::move(*koerper), std::nullopt};
    if (endet_mit(a.path, ".html")) {
        std::span<const std::string_view> hashes;
        for (const auto& h : app_skript_hashes())
            if (h.pfad == asset->pfad) hashes = h.hashes;
        a.content_security_policy = app_richtlinie_vervollstaendigen(richtlinie, a.body, hashes, nonce);
    }
    return a;
}

}  // namespace klubwerk::app

// Build-time generator of the embedded asset table: every file of the front-end folder,
// Brotli-compressed, keyed by "/"-path; for HTML the SHA-256 source of its one inline script and
// a nonce placeholder on every style element. Refuses pages whose styles or handlers would
// silently stop working under the served policy.
//
//   klubwerk-assets-erzeugen FRONTEND_DIR OUT.cpp
//   klubwerk-assets-erzeugen --tabelle NAME DIR OUT.cpp   (plain table, no HTML rules)
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "base/base64.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view style_platzhalter = "__KLUBWERK_STYLE_NONCE__";

struct Fehler : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string lesen(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw Fehler("cannot read " + p.string());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string klein(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string sha256_base64(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int laenge = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &laenge, EVP_sha256(), nullptr)) throw Fehler("SHA-256 failed");
    return klubwerk::base::base64_encode({digest, laenge});
}

std::string brotli(std::string_view daten) {
    std::string aus(BrotliEncoderMaxCompressedSize(daten.size()) + 1024, '\0');
    size_t laenge = aus.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, daten.size(),
                               reinterpret_cast<const uint8_t*>(daten.data()), &laenge,
                               reinterpret_cast<uint8_t*>(aus.data())))
        throw Fehler("Brotli compression failed");
    aus.resize(laenge);
    return aus;
}

bool leer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct HtmlErgebnis {
    std::string text;                 // with nonce placeholders
    std::vector<std::string> hashes;  // one per non-empty inline script
};

// A small scanner that knows tags, attributes, comments and the raw text of script/style.
HtmlErgebnis html_bearbeiten(const std::string& name, const std::string& html) {
    HtmlErgebnis r;
    int inline_skripte = 0;
    std::size_t i = 0;
    std::size_t kopiert = 0;
    auto zeile = [&](std::size_t pos) {
        return std::to_string(std::count(html.begin(), html.begin() + pos, '\n') + 1);
    };
    while ((i = html.find('<', i)) != std::string::npos) {
        if (html.compare(i, 4, "<!--") == 0) {
            auto ende = html.find("-->", i + 4);
            i = ende == std::string::npos ? html.size() : ende + 3;
            continue;
        }
        if (i + 1 >= html.size() || !std::isalpha(static_cast<unsigned char>(html[i + 1]))) {
            if (i + 1 < html.size() && (html[i + 1] == '/' || html[i + 1] == '!' || html[i + 1] == '?')) {
                auto ende = html.find('>', i);
                i = ende == std::string::npos ? html.size() : ende + 1;
            } else {
                ++i;
            }
            continue;
        }
        const std::size_t tag_anfang = i;
        std::size_t j = i + 1;
        while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '-')) ++j;
        const std::string tag = klein(html.substr(i + 1, j - i - 1));
        std::vector<std::string> attribute;
        for (;;) {
            while (j < html.size() && (leer(html[j]) || html[j] == '/')) ++j;
            if (j >= html.size()) throw Fehler(name + ": unterminated <" + tag + "> at line " + zeile(tag_anfang));
            if (html[j] == '>') break;
            std::size_t a = j;
            while (j < html.size() && !leer(html[j]) && html[j] != '=' && html[j] != '>' && html[j] != '/') ++j;
            std::string attr = klein(html.substr(a, j - a));
            while (j < html.size() && leer(html[j])) ++j;
            if (j < html.size() && html[j] == '=') {
                ++j;
                while (j < html.size() && leer(html[j])) ++j;
                if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
                    auto ende = html.find(html[j], j + 1);
                    if (ende == std::string::npos)
                        throw Fehler(name + ": unterminated attribute value at line " + zeile(j));
                    j = ende + 1;
                } else {
                    while (j < html.size() && !leer(html[j]) && html[j] != '>') ++j;
                }
            }
            if (attr == "style")
                throw Fehler(name + ": style attribute on <" + tag + "> at line " + zeile(a) +
                             " (it has no effect under the served policy; move it into the style element)");
            if (attr.size() > 2 && attr.starts_with("on"))
                throw Fehler(name + ": inline event handler " + attr + " on <" + tag + "> at line " + zeile(a) +
                             " (the served policy blocks it; use addEventListener in the script)");
            attribute.push_back(attr);
        }
        const std::size_t tag_ende = j;  // the '>'
        i = tag_ende + 1;
        if (tag != "script" && tag != "style") continue;

        auto schluss = klein(html).find("</" + tag, i);
        if (schluss == std::string::npos)
            throw Fehler(name + ": <" + tag + "> without end tag at line " + zeile(tag_anfang));
        const std::string inhalt = html.substr(i, schluss - i);
        auto hat = [&](std::string_view a) { return std::ranges::find(attribute, a) != attribute.end(); };
        if (tag == "script" && !hat("src")) {
            ++inline_skripte;
            if (!inhalt.empty()) r.hashes.push_back("'sha256-" + sha256_base64(inhalt) + "'");
        }
        if (tag == "style") {
            if (hat("nonce"))
                throw Fehler(name + ": style element already carries a nonce at line " + zeile(tag_anfang));
            std::size_t einfuegen = tag_ende;
            if (html[einfuegen - 1] == '/') --einfuegen;
            r.text += html.substr(kopiert, einfuegen - kopiert);
            r.text += " nonce=\"" + std::string(style_platzhalter) + "\"";
            kopiert = einfuegen;
        }
        i = schluss;
    }
    r.text += html.substr(kopiert);
    if (inline_skripte != 1 || r.hashes.size() != 1)
        throw Fehler(name + ": expected exactly one non-empty inline script, found " + std::to_string(inline_skripte));
    return r;
}

std::string cpp_text(std::string_view s) {
    std::string aus = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') aus += '\\';
        aus += c;
    }
    return aus + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    std::string tabelle;
    if (argc == 5 && std::string_view(argv[1]) == "--tabelle") {
        tabelle = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 3) {
        std::cerr << "usage: klubwerk-assets-erzeugen [--tabelle NAME] DIR OUT.cpp\n";
        return 2;
    }
    try {
        const fs::path quelle = argv[1];
        std::vector<fs::path> dateien;
        for (const auto& e : fs::recursive_directory_iterator(quelle)) {
            if (!e.is_regular_file()) continue;
            auto rel = fs::relative(e.path(), quelle);
            if (rel.filename().string().starts_with(".")) continue;
            dateien.push_back(rel);
        }
        std::ranges::sort(dateien);

        std::ostringstream cpp;
        cpp << "// Generated from the front-end folder at build time. Do not edit.\n"
               "#include \"app/assets.hpp\"\n\nnamespace klubwerk::app {\nnamespace {\n\n";
        std::vector<std::pair<std::string, std::size_t>> eintraege;
        std::vector<std::pair<std::string, std::vector<std::string>>> hash_listen;
        std::size_t n = 0;
        for (const auto& rel : dateien) {
            const std::string schluessel = "/" + rel.generic_string();
            std::string inhalt = lesen(quelle / rel);
            if (tabelle.empty() && rel.extension() == ".html") {
                auto html = html_bearbeiten(rel.generic_string(), inhalt);
                inhalt = std::move(html.text);
                hash_listen.emplace_back(schluessel, std::move(html.hashes));
            }
            const std::string gepackt = brotli(inhalt);
            cpp << "// " << schluessel << ": " << inhalt.size() << " bytes, " << gepackt.size() << " compressed\n";
            cpp << "const unsigned char daten_" << n << "[] = {";
            for (std::size_t k = 0; k < gepackt.size(); ++k) {
                if (k % 20 == 0) cpp << "\n";
                cpp << static_cast<unsigned>(static_cast<unsigned char>(gepackt[k])) << ",";
            }
            cpp << "\n};\n\n";
            eintraege.emplace_back(schluessel, n++);
        }
        for (std::size_t k = 0; k < hash_listen.size(); ++k) {
            cpp << "constexpr std::string_view hashes_" << k << "[] = {";
            for (const auto& h : hash_listen[k].second) cpp << cpp_text(h) << ", ";
            cpp << "};\n";
        }
        if (eintraege.empty()) throw Fehler("no files in " + quelle.string());
        cpp << "\nconst AppAsset assets[] = {\n";
        for (const auto& [schluessel, k] : eintraege)
            cpp << "    {" << cpp_text(schluessel) << ", {daten_" << k << ", sizeof daten_" << k << "}},\n";
        cpp << "};\n";
        if (tabelle.empty()) {
            cpp << "\nconst AppSkriptHash skript_hashes[] = {\n";
            for (std::size_t k = 0; k < hash_listen.size(); ++k)
                cpp << "    {" << cpp_text(hash_listen[k].first) << ", hashes_" << k << "},\n";
            cpp << "};\n";
        }
        cpp << "\n}  // namespace\n\n";
        if (tabelle.empty())
            cpp << "std::span<const AppAsset> app_assets() { return assets; }\n"
                   "std::span<const AppSkriptHash> app_skript_hashes() { return skript_hashes; }\n";
        else
            cpp << "std::span<const AppAsset> " << tabelle << "() { return assets; }\n";
        cpp << "\n}  // namespace klubwerk::app\n";

        // Written only when changed, so an unchanged page does not rebuild the library.
        const fs::path ziel = argv[2];
        const std::string neu = cpp.str();
        std::error_code ec;
        if (fs::exists(ziel, ec) && lesen(ziel) == neu) return 0;
        fs::create_directories(ziel.parent_path());
        std::ofstream aus(ziel, std::ios::binary | std::ios::trunc);
        aus << neu;
        if (!aus) throw Fehler("cannot write " + ziel.string());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "klubwerk-assets-erzeugen: " << e.what() << "\n";
        return 1;
    }
}

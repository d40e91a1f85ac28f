/*
 * Finds the program package to install: the one in the resource folder, or a newer one from the
 * vendor. The built-in package is read first, because its version decides whether the vendor's
 * counts as newer, and it is the fallback when the download fails. A download passes its checks in
 * a fixed order: signature of the version document, version, file name, announced length, then
 * size and digest of the bytes received. The expected size and digest come from the signed
 * document, so the signature has to be checked before they are read.
 */
#include "paket.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "base/handle.hpp"
#include "base/hex.hpp"
#include "base/system_error.hpp"
#include "base/utf8.hpp"
#include "datei.hpp"
#include "fortschritt.hpp"
#include "installer/befehle.hpp"
#include "kanonisch.hpp"
#include "ordner.hpp"
#include "signatur.hpp"
#include "version.hpp"

namespace klubwerk::installer {
namespace {

// Bytes per read, both for hashing the built-in package and for the download; neither is held in
// memory whole.
constexpr std::size_t puffer_groesse = 262144;

// Digest over data that arrives in pieces. Failures of OpenSSL are thrown as std::runtime_error,
// unlike the other failures here, which are returned as text. hex() finishes the context, so it is
// called once and last.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 unavailable");
    }
    void dazu(const char* daten, std::size_t n) {
        if (EVP_DigestUpdate(ctx_.get(), daten, n) != 1) throw std::runtime_error("SHA-256 failed");
    }
    std::string hex() {
        unsigned char wert[EVP_MAX_MD_SIZE];
        unsigned int laenge = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), wert, &laenge) != 1) throw std::runtime_error("SHA-256 failed");
        return base::hex_lower(std::span<const unsigned char>(wert, laenge));
    }

private:
    base::handle<EVP_MD_CTX, EVP_MD_CTX_free> ctx_;
};

// A missing, unreadable or malformed description gives "?" instead of an error, so it does not
// stop the package from being used. The parse is told not to throw and marks bad text as
// discarded.
std::string version_aus_beschreibung(const std::filesystem::path& datei) {
    std::ifstream ein(datei, std::ios::binary);
    if (!ein) return "?";
    std::string inhalt((std::istreambuf_iterator<char>(ein)), std::istreambuf_iterator<char>());
    if (ein.bad()) return "?";
    auto json = nlohmann::json::parse(inhalt, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return "?";
    auto it = json.find("version");
    if (it == json.end() || !it->is_string()) return "?";
    return it->get<std::string>();
}

// The vendor names the file; it is taken only as a plain name inside the temporary folder.
bool schlichter_dateiname(const std::string& name) {
    // With no slash allowed and no dot in front, a name cannot lead out of the folder: "../x"
    // fails at its first character, "a/b" at the slash, and "klubwerk-2.zip" passes.
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        bool erlaubt = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
        if (!erlaubt) return false;
    }
    return true;
}

std::string domain_normalisieren(std::string d) {
    while (d.starts_with("https://")) d.erase(0, 8);
    while (d.starts_with("http://")) d.erase(0, 7);
    while (!d.empty() && d.back() == '/') d.pop_back();
    return d;
}

// Two runs that download the same file name at once would write into one file: they take
// turns from the package request to the end of the check.
std::shared_ptr<std::mutex> datei_sperre(const std::string& name) {
    // Guards only the map. The mutex for the name is locked by the caller after this function
    // returns, so a long download of one file does not hold up a different name.
    static std::mutex schutz;
    static std::map<std::string, std::shared_ptr<std::mutex>> sperren;
    std::lock_guard lock(schutz);
    auto& eintrag = sperren[name];
    if (!eintrag) eintrag = std::make_shared<std::mutex>();
    return eintrag;
}

// The pointer leads into objekt and is valid only while that stays alive and unchanged. A missing
// member and one of another type both give null.
const std::string* text_member(const host::Json& objekt, const char* name) {
    if (!objekt.is_object()) return nullptr;
    auto it = objekt.find(name);
    if (it == objekt.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// Only for the ordered type: a plain json would convert into a temporary and the pointer dangle.
const std::string* text_member(const nlohmann::json&, const char*) = delete;

std::uint64_t groesse_lesen(const host::Json& voll) {
    if (!voll.is_object()) return 0;
    auto it = voll.find("groesse");
    if (it == voll.end()) return 0;
    // The unsigned case comes first: is_number_integer() is true for it as well, and a value above
    // 2^63-1 would not fit the signed read. Missing, negative or fractional sizes give 0, which
    // later refuses a body with any content.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

std::string klein(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

host::Json SetupPaket_schreiben(const SetupPaket& paket) {
    host::Json j = host::Json::object();
    j["version"] = paket.version;
    j["quelle"] = paket.quelle;
    j["pfad"] = paket.pfad;
    j["sha256"] = paket.sha256;
    j["groesse"] = paket.groesse;
    j["hinweis"] = paket.hinweis ? host::Json(*paket.hinweis) : host::Json(nullptr);
    return j;
}

SetupHersteller setup_hersteller() { return {KLUBWERK_HERSTELLER_BASIS, KLUBWERK_HERSTELLER_SCHLUESSEL, {}}; }

std::expected<SetupPaket, std::string> setup_eingebautes_paket(host::Host& host) {
    auto ordner = host.resource_dir();
    if (!ordner) return std::unexpected(ordner.error());
    std::filesystem::path paket = *ordner / "resources/paket.zip";

    std::error_code ec;
    // The overload with an error code returns false instead of throwing, so a path that cannot be
    // examined counts as a missing package.
    if (!std::filesystem::is_regular_file(paket, ec))
        return std::unexpected(std::string("Dieses Setup enthält kein Programmpaket."));

    SetupPaket s;
    s.version = version_aus_beschreibung(paket.parent_path() / "paket.json");
    s.quelle = "eingebaut";

    auto datei = datei_lesen_oeffnen(paket);
    if (!datei) return std::unexpected(datei.error().text());
    Sha256 summe;
    std::vector<char> puffer(puffer_groesse);
    for (;;) {
        auto n = datei_lesen(*datei, puffer);
        if (!n) return std::unexpected(n.error().text());
        if (*n == 0) break;
        summe.dazu(puffer.data(), *n);
    }
    s.groesse = datei_groesse(*datei);
    s.pfad = base::utf8_repair(paket.native());
    s.sha256 = summe.hex();
    return s;
}

std::expected<std::optional<SetupPaket>, std::string> setup_neuestes_paket_laden(host::Host& host,
                                                                                 const SetupHersteller& hersteller,
                                                                                 const std::string& domain,
                                                                                 const std::string& installiert) {
    // The vendor's requests never leave https: a redirect to http would send the domain in clear.
    HttpOptionen optionen = hersteller.http;
    optionen.weiterleitung_nur_https = true;
    auto client = setup_http_client_bauen(optionen);
    if (!client) return std::unexpected(client.error());

    host::Json dokument;
    {
        HttpGrenzen grenzen;
        grenzen.frist = hersteller.dokument_frist;
        auto antwort = client->get(hersteller.basis + "/download/latest.json", {}, grenzen);
        if (!antwort) return std::unexpected(antwort.error());
        if (antwort->status() >= 400 && antwort->status() <= 599)
            return std::unexpected(http_status_fehler(antwort->status()));
        auto text = antwort->text(http_json_grenze);
        if (!text) return std::unexpected(text.error());
        try {
            dokument = setup_json_lesen(*text);
        } catch (const std::exception&) {
            return std::unexpected(http_json_fehler());
        }
    }

    if (auto geprueft = setup_signatur_pruefen(dokument, hersteller.schluessel); !geprueft)
        return std::unexpected(geprueft.error());

    const std::string* version = text_member(dokument, "version");
    if (!installiert.empty()) {
        // A document without a version enters the comparison as "0". Without an installed version
        // there is no comparison, and the missing version is passed on as "?" below.
        std::string angeboten = version ? *version : "0";
        if (!setup_version_neuer(setup_version_zerlegen(angeboten), setup_version_zerlegen(installiert)))
            return std::nullopt;
    }

    // Static, because voll is a reference and needs something to refer to that outlives the
    // expression.
    static const host::Json leer;
    auto voll_it = dokument.find("voll");
    const host::Json& voll = voll_it != dokument.end() && voll_it->is_object() ? *voll_it : leer;
    const std::string* datei_name = text_member(voll, "datei");
    if (!datei_name || !schlichter_dateiname(*datei_name))
        return std::unexpected(std::string("latest.json unvollständig"));
    std::uint64_t groesse = groesse_lesen(voll);
    const std::string* sha_text = text_member(voll, "sha256");
    // A missing digest becomes "", which no computed digest equals, so the download is refused at
    // the end.
    std::string erwartet = sha_text ? klein(*sha_text) : "";

    // sperre is declared before lock, so the mutex is still alive when lock releases it. It stays
    // locked through the final check below.
    auto sperre = datei_sperre(*datei_name);
    std::lock_guard lock(*sperre);

    HttpGrenzen grenzen;
    grenzen.bytes_pro_sekunde = hersteller.paket_mindestens_bytes_pro_sekunde;
    grenzen.zeit = hersteller.paket_mindestens_zeit;
    auto antwort = client->post_form(
        hersteller.basis + "/download/paket",
        {{"datei", *datei_name}, {"domain", domain_normalisieren(domain)}, {"version", "setup"}}, grenzen);
    if (!antwort) return std::unexpected(antwort.error());
    if (antwort->status() < 200 || antwort->status() > 299) {
        auto text = antwort->text(http_json_grenze);
        if (text) {
            // Depth is tested before parsing. A text that nests too deep is treated like one that
            // is not JSON and ends in the general refusal.
            auto json = setup_json_zu_tief(*text) ? host::Json(host::Json::value_t::discarded)
                                                  : host::Json::parse(*text, nullptr, false);
            if (const std::string* fehler = json.is_discarded() ? nullptr : text_member(json, "fehler"))
                return std::unexpected(*fehler);
        }
        return std::unexpected(std::string("Download abgelehnt"));
    }

    // More than the document announced can never check out: refused before a byte is written.
    const std::string passt_nicht = "Prüfsumme stimmt nicht";
    // An early exit only: an answer may carry no length at all, so the loop below counts for
    // itself.
    if (auto laenge = antwort->laenge(); laenge && *laenge > groesse) return std::unexpected(passt_nicht);

    auto temp = host.temp_dir();
    if (!temp) return std::unexpected(temp.error());
    std::filesystem::path ziel = *temp / *datei_name;
    auto datei = datei_privat_anlegen(ziel);
    if (!datei) return std::unexpected(datei.error().text());
    // Removal uses the overload with an error code, so a failure to delete does not replace the
    // reason that is reported.
    auto verwerfen = [&] {
        std::error_code ec;
        std::filesystem::remove(ziel, ec);
        return std::unexpected(passt_nicht);
    };

    Sha256 summe;
    std::uint64_t anzahl = 0;
    std::vector<char> puffer(puffer_groesse);
    for (;;) {
        auto n = antwort->lesen(puffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        // Written as a subtraction so that no sum can overflow; anzahl never exceeds groesse, so
        // the difference cannot wrap either. With groesse 1000 and anzahl 900, a piece of 200 is
        // refused because only 100 are left.
        if (*n > groesse - anzahl) return verwerfen();  // the rest is not even received
        if (auto w = datei_schreiben(*datei, std::span<const char>(puffer.data(), *n)); !w)
            return std::unexpected(w.error().text());
        summe.dazu(puffer.data(), *n);
        anzahl += *n;
        setup_fortschritt_melden(host, {"laden", anzahl, groesse});
    }

    std::string digest = summe.hex();
    // Too many bytes were caught in the loop, so the size test here catches an answer that ended
    // early.
    if (anzahl != groesse || digest != erwartet) return verwerfen();

    SetupPaket p;
    p.version = version ? *version : "?";
    p.quelle = "Produktwebseite";
    p.pfad = base::utf8_repair(ziel.native());
    p.sha256 = digest;
    p.groesse = groesse;
    return p;
}

std::expected<SetupPaket, std::string> setup_paket_holen_ablauf(host::Host& host, const SetupHersteller& hersteller,
                                                                const std::string& domain) {
    auto eingebaut = setup_eingebautes_paket(host);
    // Without a built-in package the text is empty, which switches the comparison off, and the
    // vendor's package is taken whatever its version.
    std::string installiert = eingebaut ? eingebaut->version : "";
    auto neu = setup_neuestes_paket_laden(host, hersteller, std::string(base::utf8_trim(domain)), installiert);
    if (neu && *neu) return **neu;
    // When both ways fail, the message is that of the built-in package, not that of the download.
    if (!eingebaut) return std::unexpected(eingebaut.error());
    // An empty optional means that nothing newer is offered, and the built-in package goes out
    // without a hint; only a failed request adds one.
    if (!neu) {
        eingebaut->hinweis = "Das neueste Paket konnte nicht geladen werden (" + neu.error() +
                             "). Es wird das eingebaute Paket verwendet – Neueres kommt danach als normales Update.";
    }
    return *eingebaut;
}

Ergebnis setup_paket_holen(host::Host& host, const std::string& domain) {
    auto paket = setup_paket_holen_ablauf(host, setup_hersteller(), domain);
    if (!paket) return std::unexpected(paket.error());
    return SetupPaket_schreiben(*paket);
}

}  // namespace klubwerk::installer

#include "domain.hpp"

#include <array>

#include <openssl/evp.h>

#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "entpack_skript.hpp"
#include "host/url.hpp"
#include "installer/zustand.hpp"
#include "kanonisch.hpp"
#include "ordner.hpp"

namespace klubwerk::installer {
namespace {

std::string leere_domain_text() { return "Bitte die Domain eintragen, z. B. " + std::string(setup_beispiel_domain); }

// The check's answer with `adresse` added, its members in ascending byte order of their names
// (nlohmann::json keeps objects sorted that way).
host::Json antwort_mit_adresse(nlohmann::json antwort, const std::string& adresse) {
    if (antwort.is_null()) antwort = nlohmann::json::object();
    antwort["adresse"] = adresse;
    return host::Json::parse(antwort.dump());
}

}  // namespace

std::expected<void, std::string> setup_datei_ablegen(SftpKanal& kanal, std::string_view pfad, std::string_view inhalt) {
    // A link at the name is replaced, never written through.
    auto datei = kanal.datei_neu_anlegen(pfad, 0644);
    if (!datei) return std::unexpected("Datei konnte nicht angelegt werden: " + datei.error().text());
    if (auto r = datei->schreiben(inhalt); !r)
        return std::unexpected("Datei konnte nicht geschrieben werden: " + r.error().meldung);
    (void)datei->schliessen();
    return {};
}

std::expected<std::string, std::string> setup_schluessel_erzeugen() {
    std::array<unsigned char, 24> bytes{};
    try {
        base::system_random(bytes);
    } catch (const std::runtime_error&) {
        return std::unexpected(std::string("Der Einmal-Schlüssel konnte nicht erzeugt werden."));
    }
    return base::hex_lower(bytes);
}

std::string setup_schluessel_pruefwert(std::string_view schluessel) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int laenge = 0;
    if (EVP_Digest(schluessel.data(), schluessel.size(), digest.data(), &laenge, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return base::hex_lower(std::span<const unsigned char>(digest.data(), laenge));
}

std::expected<std::string, std::string> setup_domain_lesen(std::string_view eingabe) {
    std::string_view d = base::utf8_trim(eingabe);
    while (d.starts_with("https://")) d.remove_prefix(8);
    while (d.starts_with("http://")) d.remove_prefix(7);
    while (d.ends_with('/')) d.remove_suffix(1);
    if (d.empty()) return std::unexpected(leere_domain_text());

    // Only host, port and path may be typed: "klub.example@other.example" would send the
    // key to another host, and a blank or control character is never part of a domain.
    for (unsigned char c : d)
        if (c <= 0x20 || c == 0x7f) return std::unexpected(leere_domain_text());
    // The parser drops an empty user part ("@klub.example"); the text would still carry it.
    if (d.substr(0, d.find('/')).find('@') != std::string_view::npos) return std::unexpected(leere_domain_text());
    auto url = host::parse_url("https://" + std::string(d));
    if (!url || url->userinfo || url->query || url->fragment || !url->host || url->host->empty())
        return std::unexpected(leere_domain_text());
    return std::string(d);
}

Ergebnis setup_domain_pruefen_ablauf(SetupState& zustand, const std::string& ordner_eingabe,
                                     const std::string& domain_eingabe, const HttpOptionen& optionen) {
    auto sitzung = setup_sitzung_holen(zustand);
    if (!sitzung) return std::unexpected(sitzung.error());
    auto kanal = SftpKanal::oeffnen(std::move(*sitzung));
    if (!kanal) return std::unexpected(kanal.error().text());
    const std::string ordner = setup_ordner_normalisieren(ordner_eingabe);

    std::string schluessel;
    {
        auto daten = zustand.lock();
        if (daten.poisoned()) return std::unexpected(setup_interner_fehler(daten));
        if (daten->schluessel.empty()) {
            auto neu = setup_schluessel_erzeugen();
            if (!neu) return std::unexpected(neu.error());
            daten->schluessel = std::move(*neu);
        }
        schluessel = daten->schluessel;
    }

    setup_ordnerpfad_anlegen(*kanal, ordner + "/public");
    // The server keeps only the key's digest: a key file that the domain serves by mistake
    // gives nobody the key; the script compares digests.
    if (auto r = setup_datei_ablegen(*kanal, ordner + "/setup-schluessel.txt", setup_schluessel_pruefwert(schluessel));
        !r)
        return std::unexpected(r.error());
    if (auto r = setup_datei_ablegen(*kanal, ordner + "/public/setup-entpacken.php", setup_entpack_skript()); !r)
        return std::unexpected(r.error());

    auto domain = setup_domain_lesen(domain_eingabe);
    if (!domain) return std::unexpected(domain.error());

    auto client = setup_http_client_bauen(optionen);
    if (!client) return std::unexpected(client.error());

    std::string letzter;
    for (const char* schema : {"https", "http"}) {
        const std::string basis = std::string(schema) + "://" + *domain;
        auto antwort = client->get(basis + "/setup-entpacken.php", {{"schluessel", schluessel}, {"aktion", "pruefen"}});
        if (!antwort) {
            letzter = "Die Domain ist nicht erreichbar (" + antwort.error() + ").";
            continue;
        }
        if (antwort->status() < 200 || antwort->status() > 299) {
            letzter = "Die Domain antwortet mit Fehler " + std::to_string(antwort->status()) + ".";
            continue;
        }

        const std::string nicht_das_skript =
            "Die Domain antwortet, aber nicht mit dem Setup-Helfer. Zeigt sie wirklich auf den Ordner „public“?";
        auto text = antwort->text(http_json_grenze);
        if (!text) return std::unexpected(nicht_das_skript);
        nlohmann::json befund;
        try {
            if (setup_json_zu_tief(*text)) throw std::invalid_argument("JSON nesting too deep");
            befund = nlohmann::json::parse(*text);
        } catch (const std::exception&) {
            return std::unexpected(nicht_das_skript);
        }
        if (!befund.is_object() && !befund.is_null()) return std::unexpected(nicht_das_skript);

        {
            auto daten = zustand.lock();
            if (daten.poisoned()) return std::unexpected(setup_interner_fehler(daten));
            daten->adresse = basis;
        }
        return antwort_mit_adresse(std::move(befund), basis);
    }
    return std::unexpected(letzter + " Zeigt die Domain im Kundenmenü des Hosters auf „" + ordner +
                           "/public“? Änderungen brauchen manchmal ein paar Minuten.");
}

Ergebnis setup_domain_pruefen(SetupState& zustand, const std::string& ordner, const std::string& domain) {
    return setup_domain_pruefen_ablauf(zustand, ordner, domain, {});
}

}  // namespace klubwerk::installer

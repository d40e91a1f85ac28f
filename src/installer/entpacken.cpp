#include "entpacken.hpp"

#include <cstdint>
#include <optional>

#include "fortschritt.hpp"
#include "installer/zustand.hpp"
#include "kanonisch.hpp"
#include "ordner.hpp"
#include "ssh.hpp"

namespace klubwerk::installer {
namespace {

std::optional<std::uint64_t> nicht_negative_zahl(const nlohmann::json& wert) {
    if (wert.is_number_unsigned()) return wert.get<std::uint64_t>();
    if (wert.is_number_integer() && wert.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(wert.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

Ergebnis setup_entpacken_ablauf(host::Host& host, SetupState& zustand, const std::string& sha256,
                                const HttpOptionen& optionen) {
    std::string adresse, schluessel;
    {
        auto daten = zustand.lock();
        if (daten.poisoned()) return std::unexpected(setup_interner_fehler(daten));
        if (!daten->adresse) return std::unexpected(std::string("Domain noch nicht geprüft"));
        adresse = *daten->adresse;
        schluessel = daten->schluessel;
    }

    auto client = setup_http_client_bauen(optionen);
    if (!client) return std::unexpected(client.error());

    std::uint64_t ab = 0;
    for (;;) {
        HttpFelder abfrage{{"schluessel", schluessel}, {"aktion", "entpacken"}, {"ab", std::to_string(ab)}};
        if (ab == 0) abfrage.emplace_back("sha256", sha256);
        auto antwort = client->get(adresse + "/setup-entpacken.php", abfrage);
        if (!antwort) return std::unexpected("Server nicht erreichbar: " + antwort.error());

        // The status is not looked at: the script's 403 and 400 answers carry their text.
        nlohmann::json befund;
        auto text = antwort->text(http_json_grenze);
        try {
            if (!text) throw std::runtime_error(text.error());
            if (setup_json_zu_tief(*text)) throw std::invalid_argument("JSON nesting too deep");
            befund = nlohmann::json::parse(*text);
        } catch (const std::exception&) {
            return std::unexpected(std::string("Der Server hat beim Entpacken keine gültige Antwort geliefert."));
        }
        auto feld = [&](const char* name) -> nlohmann::json {
            if (!befund.is_object()) return nullptr;
            auto it = befund.find(name);
            return it == befund.end() ? nlohmann::json() : *it;
        };

        if (feld("ok") != true) {
            if (auto fehler = feld("fehler"); fehler.is_string()) return std::unexpected(fehler.get<std::string>());
            return std::unexpected(std::string("Entpacken fehlgeschlagen"));
        }
        const std::uint64_t gesamt = nicht_negative_zahl(feld("gesamt")).value_or(0);
        if (feld("fertig") == true) {
            setup_fortschritt_melden(host, {"entpacken", gesamt, gesamt});
            return nullptr;
        }
        // A `weiter` that does not move on would repeat the same batch for ever.
        auto weiter = nicht_negative_zahl(feld("weiter"));
        if (!weiter || *weiter <= ab) return std::unexpected(std::string("Unerwartete Antwort beim Entpacken"));
        setup_fortschritt_melden(host, {"entpacken", *weiter, gesamt});
        ab = *weiter;
    }
}

Ergebnis setup_entpacken(host::Host& host, SetupState& zustand, const std::string& sha256) {
    return setup_entpacken_ablauf(host, zustand, sha256, {});
}

Ergebnis setup_einrichtung_url(SetupState& zustand) {
    auto daten = zustand.lock();
    if (daten.poisoned()) return std::unexpected(setup_interner_fehler(daten));
    if (!daten->adresse) return std::unexpected(std::string("Domain noch nicht geprüft"));
    return *daten->adresse + "/install?schluessel=" + daten->schluessel;
}

Ergebnis setup_aufraeumen(SetupState& zustand, const std::string& ordner_eingabe) {
    const std::string ordner = setup_ordner_normalisieren(ordner_eingabe);
    if (auto sitzung = setup_sitzung_holen(zustand)) {
        if (auto kanal = SftpKanal::oeffnen(std::move(*sitzung))) {
            for (const char* datei : {"/public/setup-entpacken.php", "/setup-schluessel.txt", "/klubwerk-paket.zip"})
                (void)kanal->unlink(ordner + datei);
        }
    }

    // The connection goes once no running command holds it any more, outside the lock.
    SshSitzung freigegeben;
    {
        auto daten = zustand.lock();
        if (daten.poisoned()) {
            daten.unlock();
            return nullptr;
        }
        freigegeben = std::move(daten->sitzung);
        daten->sitzung.reset();
    }
    return nullptr;
}

}  // namespace klubwerk::installer

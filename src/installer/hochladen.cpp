#include "hochladen.hpp"

#include <vector>

#include "base/system_error.hpp"
#include "datei.hpp"
#include "fortschritt.hpp"
#include "installer/befehle.hpp"
#include "ordner.hpp"
#include "ssh.hpp"

namespace klubwerk::installer {

namespace {

constexpr std::size_t puffer_groesse = 262144;

const std::string abgebrochen = "Übertragung abgebrochen – „Erneut versuchen“ setzt fort: ";

}  // namespace

std::expected<void, std::string> setup_datei_hochladen(host::Host& host, SetupState& zustand,
                                                       const std::filesystem::path& lokal, const std::string& remote,
                                                       const std::string& schritt, bool fortsetzen) {
    auto sitzung = setup_sitzung_holen(zustand);
    if (!sitzung) return std::unexpected(sitzung.error());
    auto kanal = SftpKanal::oeffnen(std::move(*sitzung));
    if (!kanal) return std::unexpected(kanal.error().text());

    auto datei = datei_lesen_oeffnen(lokal);
    if (!datei) return std::unexpected("Datei nicht gefunden: " + base::system_error_text(datei.error()));
    const std::uint64_t lokal_groesse = datei_groesse(*datei);

    // The remote size is the only resume state: libssh2 counts bytes as written before the
    // server has them, so nothing the client remembers could be trusted.
    std::uint64_t zaehler = 0;
    std::optional<SftpDatei> ziel;
    if (fortsetzen) {
        auto attribute = kanal->stat(remote);
        if (attribute && attribute->groesse && *attribute->groesse > 0 && *attribute->groesse < lokal_groesse) {
            auto offen = kanal->datei_oeffnen(remote, LIBSSH2_FXF_WRITE, 0644);
            if (!offen) return std::unexpected(offen.error().text());
            std::uint64_t anfang = *attribute->groesse;
            offen->seek(anfang);
            if (auto r = datei_springen(*datei, anfang); !r) return std::unexpected(base::system_error_text(r.error()));
            zaehler = anfang;
            ziel = std::move(*offen);
        }
    }
    if (!ziel) {
        auto offen = kanal->datei_oeffnen(remote, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644);
        if (!offen) return std::unexpected("Hochladen nicht möglich: " + offen.error().text());
        ziel = std::move(*offen);
    }

    std::vector<char> puffer(puffer_groesse, 0);
    for (;;) {
        auto n = datei_lesen(*datei, puffer);
        if (!n) return std::unexpected(base::system_error_text(n.error()));
        if (*n == 0) break;
        if (auto r = ziel->schreiben(std::span<const char>(puffer.data(), *n)); !r)
            return std::unexpected(abgebrochen + r.error().meldung);
        zaehler += *n;
        setup_fortschritt_melden(host, SetupFortschritt{schritt, zaehler, lokal_groesse});
    }
    (void)ziel->schliessen();

    // Written is not arrived: only the size the server reports shows the whole file is there.
    auto attribute = kanal->stat(remote);
    if (!attribute) return std::unexpected(abgebrochen + attribute.error().meldung);
    if (attribute->groesse && *attribute->groesse != zaehler)
        return std::unexpected(abgebrochen + "die Datei auf dem Server hat " + std::to_string(*attribute->groesse) +
                               " statt " + std::to_string(zaehler) + " Bytes");
    return {};
}

Ergebnis setup_hochladen(host::Host& host, SetupState& zustand, const std::string& ordner, const std::string& pfad) {
    std::string ziel = setup_ordner_normalisieren(ordner) + "/klubwerk-paket.zip";
    if (auto r = setup_datei_hochladen(host, zustand, pfad, ziel, "hochladen"); !r) return std::unexpected(r.error());
    return host::Json(nullptr);
}

Ergebnis setup_vorbereitet_hochladen(host::Host& host, SetupState& zustand, const std::string& ordner,
                                     const std::string& pfad) {
    std::string basis = setup_ordner_normalisieren(ordner);
    auto sitzung = setup_sitzung_holen(zustand);
    if (!sitzung) return std::unexpected(sitzung.error());
    if (auto kanal = SftpKanal::oeffnen(std::move(*sitzung))) setup_ordnerpfad_anlegen(*kanal, basis + "/storage/app");
    // The prepared site carries no digest that would catch a resumed mix of two exports.
    if (auto r = setup_datei_hochladen(host, zustand, pfad, basis + "/storage/app/vorbereitet.zip", "vorbereitet", false);
        !r)
        return std::unexpected(r.error());
    return host::Json(nullptr);
}

}  // namespace klubwerk::installer

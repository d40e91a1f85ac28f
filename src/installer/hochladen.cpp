#include "hochladen.hpp"

#include <cstring>
#include <vector>

#include "base/system_error.hpp"
#include "datei.hpp"
#include "fortschritt.hpp"
#include "installer/befehle.hpp"
#include "ordner.hpp"
#include "ssh.hpp"

namespace klubwerk::installer {

namespace {

// The local file is read in pieces of this size, and progress is reported at most this often.
constexpr std::size_t stueck_groesse = 262144;
// While less than this is handed to libssh2 and not yet acknowledged, the next piece is read:
// one round trip per 256 KiB would cap the upload far below the line. Topping up only once a
// whole piece fits would keep the line below the server's channel window between acks.
constexpr std::size_t fenster_groesse = 2u << 20;
// A server may write requests in flight out of order, so after a cut only the remote size
// less this much is known to be complete.
constexpr std::size_t hoechstens_unterwegs = fenster_groesse + stueck_groesse;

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
            std::uint64_t groesse = *attribute->groesse;
            std::uint64_t anfang = groesse > hoechstens_unterwegs ? groesse - hoechstens_unterwegs : 0;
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

    // [anfang, ende) of the buffer is in flight: handed to libssh2, not yet acknowledged. It is
    // passed again on every call, ahead of what was read since; the buffer holds two windows,
    // so the bytes in flight move to its front only about once per window.
    std::vector<char> puffer(2 * hoechstens_unterwegs, 0);
    std::size_t anfang = 0, ende = 0;
    bool datei_ende = false;
    std::uint64_t gemeldet = zaehler;
    for (;;) {
        while (!datei_ende && ende - anfang < fenster_groesse) {
            if (puffer.size() - ende < stueck_groesse) {
                std::memmove(puffer.data(), puffer.data() + anfang, ende - anfang);
                ende -= anfang;
                anfang = 0;
            }
            auto n = datei_lesen(*datei, std::span<char>(puffer.data() + ende, stueck_groesse));
            if (!n) return std::unexpected(base::system_error_text(n.error()));
            if (*n == 0) datei_ende = true;
            ende += *n;
        }
        if (anfang == ende) break;
        auto bestaetigt = ziel->schreiben_einmal(std::span<const char>(puffer.data() + anfang, ende - anfang));
        if (!bestaetigt) return std::unexpected(abgebrochen + bestaetigt.error().meldung);
        anfang += *bestaetigt;
        zaehler += *bestaetigt;
        if (zaehler - gemeldet >= stueck_groesse) {
            setup_fortschritt_melden(host, SetupFortschritt{schritt, zaehler, lokal_groesse});
            gemeldet = zaehler;
        }
    }
    if (zaehler != gemeldet) setup_fortschritt_melden(host, SetupFortschritt{schritt, zaehler, lokal_groesse});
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
    if (auto r =
            setup_datei_hochladen(host, zustand, pfad, basis + "/storage/app/vorbereitet.zip", "vorbereitet", false);
        !r)
        return std::unexpected(r.error());
    return host::Json(nullptr);
}

}  // namespace klubwerk::installer

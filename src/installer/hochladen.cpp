#include "hochladen.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/system_error.hpp"
#include "datei.hpp"
#include "fortschritt.hpp"
#include "installer/befehle.hpp"
#include "ordner.hpp"

namespace klubwerk::installer {

namespace {

// The local file is read in pieces of this size, and progress is reported at most this often.
constexpr std::size_t stueck_groesse = setup_stueck_groesse;
// While less than this is handed to libssh2 and not yet acknowledged, the next piece is read:
// one round trip per 256 KiB would cap the upload far below the line. Topping up only once a
// whole piece fits would keep the line below the server's channel window between acks.
constexpr std::size_t fenster_groesse = setup_fenster_groesse;
// A server may write requests in flight out of order, so after a cut only the remote size
// less this much is known to be complete; above it the server's copy is read back.
constexpr std::size_t hoechstens_unterwegs = fenster_groesse + stueck_groesse;

const std::string abgebrochen = "Übertragung abgebrochen – „Erneut versuchen“ setzt fort: ";

// Fills `puffer` unless the file ends first; answers how much it read.
std::expected<std::size_t, base::SystemError> voll_lesen(const base::Fd& datei, std::span<char> puffer) {
    std::size_t gelesen = 0;
    while (gelesen < puffer.size()) {
        auto n = datei_lesen(datei, puffer.subspan(gelesen));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        gelesen += *n;
    }
    return gelesen;
}

// Reads the server's copy back from `ab` to `bis` and answers the first offset at which it
// differs from the local file: a hole the server left, foreign bytes, or where it ends early.
std::expected<std::uint64_t, std::string> erste_abweichung(SftpDatei& ziel, const base::Fd& datei, std::uint64_t ab,
                                                           std::uint64_t bis) {
    ziel.seek(ab);
    if (auto r = datei_springen(datei, ab); !r) return std::unexpected(r.error().text());
    std::vector<char> fern(stueck_groesse), nah(stueck_groesse);
    for (std::uint64_t position = ab; position < bis;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(stueck_groesse, bis - position));
        auto gelesen = ziel.lesen(std::span<char>(fern.data(), n));
        if (!gelesen) return std::unexpected(abgebrochen + gelesen.error().meldung);
        if (*gelesen == 0) return position;
        auto lokal = voll_lesen(datei, std::span<char>(nah.data(), *gelesen));
        if (!lokal) return std::unexpected(lokal.error().text());
        const auto ende = fern.begin() + static_cast<std::ptrdiff_t>(*lokal);
        auto anders = std::mismatch(fern.begin(), ende, nah.begin()).first;
        if (anders != ende || *lokal < *gelesen) return position + static_cast<std::uint64_t>(anders - fern.begin());
        position += *gelesen;
    }
    return bis;
}

// The remote file to continue and where, or nothing when it must be written anew.
struct Fortsetzung {
    SftpDatei datei;
    std::uint64_t ab;
};

std::expected<std::optional<Fortsetzung>, std::string> fortsetzung_finden(SftpKanal& kanal, const base::Fd& datei,
                                                                          std::uint64_t lokal_groesse,
                                                                          const std::string& remote) {
    // Of a link the link itself: a resume never writes through one.
    auto gesehen = kanal.lstat(remote);
    if (!gesehen || !gesehen->ist_datei() || !gesehen->groesse || *gesehen->groesse == 0 ||
        *gesehen->groesse >= lokal_groesse)
        return std::nullopt;
    auto offen = kanal.datei_oeffnen(remote, LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE, 0644);
    if (!offen) return std::unexpected(offen.error().text());
    // A link put at the name since the lstat would be followed by the open: the open file must
    // be the one seen, else it is written anew.
    if (auto selbst = offen->fstat(); !selbst || *selbst != *gesehen) return std::nullopt;
    const std::uint64_t groesse = *gesehen->groesse;
    auto ab =
        erste_abweichung(*offen, datei, groesse > hoechstens_unterwegs ? groesse - hoechstens_unterwegs : 0, groesse);
    if (!ab) return std::unexpected(ab.error());
    return Fortsetzung{std::move(*offen), *ab};
}

}  // namespace

std::expected<void, std::string> setup_fenster_senden(const base::Fd& datei, std::uint64_t& zaehler,
                                                      const SetupSchreibschritt& schreiben,
                                                      const std::function<void(std::uint64_t)>& melden) {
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
            auto n = datei_lesen(datei, std::span<char>(puffer.data() + ende, stueck_groesse));
            if (!n) return std::unexpected(n.error().text());
            if (*n == 0) datei_ende = true;
            ende += *n;
        }
        if (anfang == ende) break;
        auto bestaetigt = schreiben(std::span<const char>(puffer.data() + anfang, ende - anfang));
        if (!bestaetigt) return std::unexpected(abgebrochen + bestaetigt.error().meldung);
        anfang += *bestaetigt;
        zaehler += *bestaetigt;
        if (zaehler - gemeldet >= stueck_groesse) {
            melden(zaehler);
            gemeldet = zaehler;
        }
    }
    if (zaehler != gemeldet) melden(zaehler);
    return {};
}

std::expected<void, std::string> setup_datei_hochladen(host::Host& host, SetupState& zustand,
                                                       const std::filesystem::path& lokal, const std::string& remote,
                                                       const std::string& schritt, bool fortsetzen) {
    auto sitzung = setup_sitzung_holen(zustand);
    if (!sitzung) return std::unexpected(sitzung.error());
    auto kanal = SftpKanal::oeffnen(std::move(*sitzung));
    if (!kanal) return std::unexpected(kanal.error().text());

    auto datei = datei_lesen_oeffnen(lokal);
    if (!datei) return std::unexpected("Datei nicht gefunden: " + datei.error().text());
    const std::uint64_t lokal_groesse = datei_groesse(*datei);

    // The remote file is the only resume state: libssh2 counts bytes as written before the
    // server has them, so nothing the client remembers could be trusted.
    std::uint64_t zaehler = 0;
    std::optional<SftpDatei> ziel;
    if (fortsetzen) {
        auto fortsetzung = fortsetzung_finden(*kanal, *datei, lokal_groesse, remote);
        if (!fortsetzung) return std::unexpected(fortsetzung.error());
        if (*fortsetzung) {
            (*fortsetzung)->datei.seek((*fortsetzung)->ab);
            if (auto r = datei_springen(*datei, (*fortsetzung)->ab); !r) return std::unexpected(r.error().text());
            zaehler = (*fortsetzung)->ab;
            ziel = std::move((*fortsetzung)->datei);
        }
    }
    if (!ziel) {
        if (auto r = datei_springen(*datei, 0); !r) return std::unexpected(r.error().text());
        auto offen = kanal->datei_neu_anlegen(remote, 0644);
        if (!offen) return std::unexpected("Hochladen nicht möglich: " + offen.error().text());
        ziel = std::move(*offen);
    }

    auto gesendet = setup_fenster_senden(
        *datei, zaehler, [&](std::span<const char> daten) { return ziel->schreiben_einmal(daten); },
        [&](std::uint64_t aktuell) {
            setup_fortschritt_melden(host, SetupFortschritt{schritt, aktuell, lokal_groesse});
        });
    if (!gesendet) return std::unexpected(gesendet.error());
    (void)ziel->schliessen();

    // Written is not arrived: only the size the server reports shows the whole file is there.
    auto attribute = kanal->lstat(remote);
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

// The upload's window loop with a write step standing in for libssh2: what it is handed on
// every call, and the bytes that arrive.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "datei.hpp"
#include "hochladen.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::test {
namespace {

namespace fs = std::filesystem;
using namespace installer;

// Acknowledges at most `je_aufruf` bytes per call, as libssh2 does one packet at a time, and
// keeps what it acknowledged at its offset.
struct Server {
    std::size_t je_aufruf;
    std::string angekommen;
    std::vector<std::size_t> unterwegs;  // bytes handed over on each call
    std::string vorher_unbestaetigt;     // what the last call left in flight

    SshErgebnis<std::size_t> operator()(std::span<const char> daten) {
        unterwegs.push_back(daten.size());
        // What was handed over and not acknowledged comes again, unchanged, at the front.
        EXPECT_EQ(std::string_view(daten.data(), std::min(daten.size(), vorher_unbestaetigt.size())),
                  vorher_unbestaetigt);
        const std::size_t n = std::min(je_aufruf, daten.size());
        angekommen.append(daten.data(), n);
        vorher_unbestaetigt.assign(daten.data() + n, daten.size() - n);
        return n;
    }
};

TEST(Fenster, NachJederBestaetigungIstWiederDasGanzeFensterUnterwegs) {
    TempOrdner tmp;
    const fs::path quelle = tmp.pfad() / "paket.zip";
    std::string inhalt(9 * setup_fenster_groesse + 12345, '\0');
    std::mt19937 g(1);
    for (char& c : inhalt) c = static_cast<char>(g());
    std::ofstream(quelle, std::ios::binary) << inhalt;

    for (std::size_t je_aufruf : {std::size_t{30000}, setup_stueck_groesse + 1}) {
        SCOPED_TRACE(je_aufruf);
        auto datei = datei_lesen_oeffnen(quelle);
        ASSERT_TRUE(datei);
        const std::uint64_t ab = 1000;
        ASSERT_TRUE(datei_springen(*datei, ab));
        Server server{je_aufruf, {}, {}, {}};
        std::vector<std::uint64_t> gemeldet;
        std::uint64_t zaehler = ab;
        auto r =
            setup_fenster_senden(*datei, zaehler, std::ref(server), [&](std::uint64_t z) { gemeldet.push_back(z); });
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(zaehler, inhalt.size());
        EXPECT_TRUE(server.angekommen == inhalt.substr(ab)) << server.angekommen.size();

        // Until the file's end is read, every call hands over at least the whole window, not
        // just what a whole piece left room for.
        std::uint64_t position = ab;
        for (std::size_t i = 0; i < server.unterwegs.size(); ++i) {
            if (position + server.unterwegs[i] < inhalt.size()) {
                ASSERT_GE(server.unterwegs[i], setup_fenster_groesse) << "call " << i << " at " << position;
            }
            position += std::min(je_aufruf, server.unterwegs[i]);
        }
        ASSERT_FALSE(gemeldet.empty());
        EXPECT_EQ(gemeldet.back(), inhalt.size());
        // At most one event per piece, and one at the end.
        for (std::size_t i = 1; i + 1 < gemeldet.size(); ++i)
            EXPECT_GE(gemeldet[i] - gemeldet[i - 1], setup_stueck_groesse);
    }
}

TEST(Fenster, EinAbgebrochenerSchreibschrittNenntNurSeineMeldung) {
    TempOrdner tmp;
    const fs::path quelle = tmp.pfad() / "paket.zip";
    std::ofstream(quelle, std::ios::binary) << std::string(100000, 'x');
    auto datei = datei_lesen_oeffnen(quelle);
    ASSERT_TRUE(datei);
    std::uint64_t zaehler = 0;
    auto r = setup_fenster_senden(
        *datei, zaehler,
        [](std::span<const char>) -> SshErgebnis<std::size_t> {
            return std::unexpected(SshFehler{SshFehler::Art::session, -7, "Unable to send FXP_WRITE"});
        },
        [](std::uint64_t) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Übertragung abgebrochen – „Erneut versuchen“ setzt fort: Unable to send FXP_WRITE");
    EXPECT_EQ(zaehler, 0u);
}

}  // namespace
}  // namespace klubwerk::test

// The SSH error text, what goes to libssh2, and the SFTP commands without a connection.
#include <gtest/gtest.h>

#include "fortschritt.hpp"
#include "installer/befehle.hpp"
#include "installer/zustand.hpp"
#include "ssh.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::test {
namespace {

using installer::SshFehler;

TEST(SshFehlertext, BeideFormenUndDieFestenPhrasenAnDenRaendernDerTabellen) {
    EXPECT_EQ((SshFehler{SshFehler::Art::session, -18, "Authentication failed (username/password)"}.text()),
              "[Session(-18)] Authentication failed (username/password)");
    EXPECT_EQ((SshFehler{SshFehler::Art::sftp, 2, "no such file"}.text()), "[SFTP(2)] no such file");

    struct Fall {
        long nummer;
        const char* phrase;
    };
    // The table answers from -2 down to -51. Its outside neighbours -1 and -52, and also 0, must
    // give the fallback phrase, so a bound moved by one shows up here.
    for (const Fall& f : {Fall{-2, "banner recv failure"}, Fall{-9, "timed out"}, Fall{-31, "sftp protocol error"},
                          Fall{-32, "request denied"}, Fall{-34, "invalid"}, Fall{-51, "algorithm unsupported"},
                          Fall{-1, "unknown error"}, Fall{-52, "unknown error"}, Fall{0, "unknown error"}})
        EXPECT_EQ(installer::ssh_fehler_phrase(f.nummer), f.phrase) << f.nummer;
    // Same idea for the SFTP status codes: 1 and 21 still have a phrase, 0 and 22 fall back. The
    // cast is needed because Fall holds a signed long for the negative session codes above.
    for (const Fall& f : {Fall{1, "end of file"}, Fall{4, "failure"}, Fall{11, "file already exists"},
                          Fall{21, "link loop"}, Fall{0, "unknown error"}, Fall{22, "unknown error"}})
        EXPECT_EQ(installer::sftp_status_phrase(static_cast<unsigned long>(f.nummer)), f.phrase) << f.nummer;
}

TEST(SshFehlertext, NulWirdVorDemSendenAbgelehnt) {
    // The explicit length 8 keeps the NUL inside the string; without it the constructor would stop
    // at "/www/a" and nothing would be refused.
    auto pfad = installer::ssh_remote_pfad(std::string("/www/a\0b", 8));
    ASSERT_FALSE(pfad);
    EXPECT_EQ(pfad.error().text(), "[Session(-34)] path provided contains a 0 byte");

    auto text = installer::ssh_text_pruefen(std::string("ben\0utzer", 9));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(),
              "[Session(-34)] provided data contained a nul byte and could not be used as as string");

    // Backslashes become slashes and a trailing separator is kept, not cut off.
    EXPECT_EQ(installer::ssh_remote_pfad("\\www\\klub/neu\\").value(), "/www/klub/neu/");
}

TEST(SetupFortschritt, MitgliederInDerFestenReihenfolge) {
    AufzeichnenderHost h;
    installer::setup_fortschritt_melden(h, {"hochladen", 262144, 5000000});
    auto e = h.ereignisse("setup-fortschritt");
    ASSERT_EQ(e.size(), 1u);
    // The comparison is on the dumped text, so the order of the members counts as well as their
    // values.
    EXPECT_EQ(e[0].payload.dump(), R"({"schritt":"hochladen","aktuell":262144,"gesamt":5000000})");
}

// zustand stays as default-constructed, without a session, so a command has to stop at the state
// check.
struct OhneVerbindung : ::testing::Test {
    AufzeichnenderHost h;
    installer::SetupState zustand;
    TempOrdner tmp;

    // Runs the four SFTP commands anew on each call, so they see the state as the test has left
    // it. paket.zip is never created: the expected messages therefore also show that the state is
    // checked before a missing file is reported.
    std::vector<std::pair<const char*, installer::Ergebnis>> alle_befehle() {
        std::string datei = (tmp.pfad() / "paket.zip").string();
        return {
            {"setup_ordner_liste", installer::setup_ordner_liste(zustand, "")},
            {"setup_ordner_anlegen", installer::setup_ordner_anlegen(zustand, "/www", "klub")},
            {"setup_hochladen", installer::setup_hochladen(h, zustand, "/www", datei)},
            {"setup_vorbereitet_hochladen", installer::setup_vorbereitet_hochladen(h, zustand, "/www", datei)},
        };
    }
};

TEST_F(OhneVerbindung, JederSftpBefehlVerweistAufSchrittZwei) {
    for (auto& [name, r] : alle_befehle()) {
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "Keine Verbindung zum Server. Bitte zurück zu Schritt 2.") << name;
    }
    // A refused upload must not have reported any progress to the page.
    EXPECT_TRUE(h.ereignisse().empty());
}

TEST_F(OhneVerbindung, VergifteterZustandGibtInternenFehler) {
    try {
        // The guard has to live inside the try block: it is destroyed while the exception unwinds,
        // and that is what poisons the state. Released normally, it would leave the state usable
        // and the commands would answer with the missing connection instead.
        auto g = zustand.lock();
        throw std::runtime_error("abandoned");
    } catch (const std::runtime_error&) {}
    for (auto& [name, r] : alle_befehle()) {
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "Interner Fehler") << name;
    }
    auto s = installer::setup_sitzung_holen(zustand);
    EXPECT_EQ(s.error(), "Interner Fehler");
}

}  // namespace
}  // namespace klubwerk::test

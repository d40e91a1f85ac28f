// The login's order without a server: the fingerprint is checked before the password goes out.
#include <gtest/gtest.h>

#include <array>

#include "installer/zustand.hpp"
#include "ssh_verbinden.hpp"

namespace klubwerk::test {
namespace {

using installer::SetupHandschlag;
using installer::SetupVerbindenSchritte;
using installer::SshErgebnis;
using installer::SshSitzung;

// Stands for the fingerprint the user has confirmed. The wrong key in the table below differs from
// it only in the four characters after the prefix, so a comparison of the ending alone would not
// pass.
const std::string bestaetigt = "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU";

// A handshake that shows `fingerabdruck` and records whether the password step was reached.
struct FalscherServer {
    std::string fingerabdruck;
    int anmeldungen = 0;

    // The first two steps capture this, so the FalscherServer must outlive the returned steps and
    // stay where it is. The handshake carries a null session, which is enough because none of
    // these steps touches it.
    SetupVerbindenSchritte schritte() {
        return {[this](const std::string&, std::uint16_t) -> std::expected<SetupHandschlag, std::string> {
                    return SetupHandschlag{nullptr, {fingerabdruck, "ED25519"}};
                },
                [this](const SshSitzung&, std::string_view, std::string_view) -> SshErgebnis<bool> {
                    // Counted before the refusal, so the counter shows that the password step was
                    // reached and not whether it succeeded. The refusal also ends the run in an
                    // error when the fingerprint matches.
                    ++anmeldungen;
                    return std::unexpected(installer::SshFehler{installer::SshFehler::Art::session, -18, "abgelehnt"});
                },
                [](const SshSitzung&) -> SshErgebnis<void> { return {}; }};
    }
};

TEST(SetupVerbinden, OhnePassendenFingerabdruckWirdDasPasswortNieGesendet) {
    struct Fall {
        const char* name;
        std::string fingerabdruck;  // what the server's handshake gives
        std::string fehler;
        int anmeldungen;
    };
    // The first two cases must stop with 0 logins. The last one is the counter-check: with the
    // matching fingerprint the counter goes to 1, which proves that the zeros above come from the
    // check and not from a fake that is never asked.
    const Fall faelle[] = {
        {"der Server nennt keinen Hash", installer::setup_fingerabdruck_text(nullptr),
         "Der Server nennt keinen Fingerabdruck – die Verbindung wäre nicht sicher.", 0},
        {"ein anderer Schlüssel", "SHA256:AAAAQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU",
         "Der Fingerabdruck des Servers hat sich geändert. Bitte noch einmal verbinden und den neuen Fingerabdruck "
         "prüfen.",
         0},
        // The fake itself: with the confirmed key the login is tried (and refused here).
        {"der bestätigte Schlüssel", bestaetigt, "Anmeldung abgelehnt. Bitte Benutzername und Passwort prüfen.", 1},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        // A new server and a new state for each case, so the login counter starts at 0 and no
        // session is carried over.
        FalscherServer server{f.fingerabdruck};
        installer::SetupState zustand;
        auto r = installer::setup_verbinden_ablauf(zustand, "127.0.0.1", 22, "benutzer", "geheim", bestaetigt,
                                                   server.schritte());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), f.fehler);
        EXPECT_EQ(server.anmeldungen, f.anmeldungen);
        // After a failed run no session may be left in the state, or later SFTP commands would
        // take it for a login.
        EXPECT_FALSE(zustand.lock()->sitzung);
    }
}

// Without a confirmed fingerprint the call succeeds and only hands back the one the server showed,
// for the user to check. "unbekannt" may be shown at this stage; the test above expects it to be
// refused once a confirmation is passed.
TEST(SetupVerbinden, DerErsteAufrufZeigtAuchEinenServerOhneHashOhneAnmeldung) {
    FalscherServer server{installer::setup_fingerabdruck_text(nullptr)};
    installer::SetupState zustand;
    auto r = installer::setup_verbinden_ablauf(zustand, "127.0.0.1", 22, "benutzer", "geheim", std::nullopt,
                                               server.schritte());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->fingerabdruck, "unbekannt");
    EXPECT_EQ(server.anmeldungen, 0);
}

TEST(SetupVerbinden, FingerabdruckAusDemHash) {
    std::array<unsigned char, 32> null{};
    // 32 bytes make 44 base64 characters including one = of padding; the expected text leaves that
    // = off.
    EXPECT_EQ(installer::setup_fingerabdruck_text(null.data()), "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(installer::setup_fingerabdruck_text(nullptr), "unbekannt");
}

}  // namespace
}  // namespace klubwerk::test

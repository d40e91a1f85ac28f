// Steps 3 to 5 of the wizard end to end against real peers on 127.0.0.1: the test sshd and
// PHP's built-in server running as the SFTP user on the chosen folder's "public" (as a web
// space runs the script). Domain check, upload of the shipped package, unpacking in batches,
// the install token, and the clean-up that ends the connection.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "entpacken.hpp"
#include "installer/befehle.hpp"
#include "installer/zustand.hpp"
#include "integration/installer_skript_hilfen.hpp"
#include "integration/installer_ssh_peer.hpp"

namespace fs = std::filesystem;
using klubwerk::host::Json;
using namespace klubwerk::test;
namespace inst = klubwerk::installer;

namespace {

const std::string keine_verbindung = "Keine Verbindung zum Server. Bitte zurück zu Schritt 2.";

fs::path paket_pfad() { return fs::path(KLUBWERK_BAU) / "resources" / "paket.zip"; }

// The archive's names as unzip lists them.
std::vector<std::string> zip_namen(const fs::path& zip) {
    // Lists one name per line, folders with a trailing slash. Using unzip keeps the expected names
    // independent of the script that unpacks them.
    auto aus = ausfuehren("unzip -Z1 " + shell_wort(zip.string()));
    if (!aus) throw std::runtime_error("unzip -Z1: " + aus.error());
    std::vector<std::string> namen;
    std::istringstream ein(*aus);
    for (std::string z; std::getline(ein, z);) namen.push_back(z);
    return namen;
}

class Ende : public MitSshdPeer<Ende> {
public:
    static std::vector<std::string> sshd_optionen() { return {"--benutzer", "kwentpacken"}; }

protected:
    SetupUmgebung s;
    std::unique_ptr<BenutzerOrdner> webspace;
    fs::path ordner;
    std::unique_ptr<PhpServer> server;

    void SetUp() override {
        if (!peer) GTEST_SKIP() << grund;
        ASSERT_TRUE(fs::is_regular_file(paket_pfad()))
            << paket_pfad() << " is missing: build the target klubwerk_paket";
        ASSERT_TRUE(peer->verbinden(s.zustand));
        webspace = std::make_unique<BenutzerOrdner>(*peer, "ende");
        ordner = webspace->pfad() / "klub";
        // PHP needs its folder at the start, so "public" is created here and handed to the SFTP
        // user before the server runs. benutzer must be filled before the server is built, as PHP
        // runs under those ids.
        fs::create_directories(ordner / "public");
        webspace->besitz_geben();
        const passwd* pw = ::getpwnam(peer->benutzer.c_str());
        benutzer = {pw->pw_uid, pw->pw_gid};
        server = std::make_unique<PhpServer>(ordner / "public", std::vector<std::string>{}, benutzer);
    }

    Benutzer benutzer{};
    // Carries no path, because PHP serves "public" itself.
    std::string domain() const { return "127.0.0.1:" + std::to_string(server->port()); }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> fortschritt() const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> f;
        for (const auto& e : s.host.ereignisse("setup-fortschritt"))
            if (e.payload["schritt"] == "entpacken")
                f.emplace_back(e.payload["aktuell"].get<std::uint64_t>(), e.payload["gesamt"].get<std::uint64_t>());
        return f;
    }
};

}  // namespace

TEST_F(Ende, UnpacksTheShippedPackageHandsOverTheKeyAndCleansUp) {
    auto pruefung = inst::setup_domain_pruefen(s.zustand, ordner.string(), domain());
    ASSERT_TRUE(pruefung) << pruefung.error();
    EXPECT_EQ((*pruefung)["adresse"], "http://" + domain());

    auto hoch = inst::setup_hochladen(s.host, s.zustand, ordner.string(), paket_pfad().string());
    ASSERT_TRUE(hoch) << hoch.error();
    const std::string paket = datei_lesen(paket_pfad());
    // The uploaded file must equal the local one byte for byte, since the digest passed on below
    // is computed from the local copy.
    ASSERT_EQ(datei_lesen(ordner / "klubwerk-paket.zip"), paket);

    s.host.ereignisse_leeren();
    auto entpackt = inst::setup_entpacken(s.host, s.zustand, sha256_hex(paket));
    ASSERT_TRUE(entpackt) << entpackt.error();
    EXPECT_EQ(*entpackt, nullptr);

    const auto namen = zip_namen(paket_pfad());
    const auto f = fortschritt();
    ASSERT_FALSE(f.empty());
    // Progress counts archive entries, folders included, so the last step must equal the number of
    // names unzip lists. How many entries a batch takes is left open; the loop below asks just for
    // steps above 0 that keep growing.
    EXPECT_EQ(f.back(), std::make_pair(std::uint64_t(namen.size()), std::uint64_t(namen.size())));
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_GT(f[i].first, 0u);
        if (i > 0) {
            EXPECT_GT(f[i].first, f[i - 1].first);
        }
    }

    // Everything of the archive is there, written by the web server's user.
    for (const auto& name : namen) {
        SCOPED_TRACE(name);
        const fs::path ziel = ordner / name;
        if (name.ends_with('/')) {
            EXPECT_TRUE(fs::is_directory(ziel));
            continue;
        }
        ASSERT_TRUE(fs::is_regular_file(ziel));
        struct stat st {};
        ASSERT_EQ(::stat(ziel.c_str(), &st), 0);
        // PHP does the unpacking, so the owner shows that the files did not come from the test's
        // own account.
        EXPECT_EQ(st.st_uid, benutzer.uid);
    }
    EXPECT_EQ(datei_lesen(ordner / "VERSION"), datei_lesen(fs::path(KLUBWERK_QUELLEN) / "tests/fixtures/cms/VERSION"));
    // Named one by one in addition to the archive's list, so these folders must exist whether or
    // not the package has an entry for them.
    for (auto o : {"storage/app/public", "storage/app/private", "storage/framework/cache/data",
                   "storage/framework/sessions", "storage/framework/views", "storage/logs", "bootstrap/cache"})
        EXPECT_TRUE(fs::is_directory(ordner / o)) << o;

    // The installer's token is the key of the install address.
    auto url = inst::setup_einrichtung_url(s.zustand);
    ASSERT_TRUE(url) << url.error();
    const std::string praefix = "http://" + domain() + "/install?schluessel=";
    ASSERT_TRUE(url->get<std::string>().starts_with(praefix)) << *url;
    const std::string key = url->get<std::string>().substr(praefix.size());
    EXPECT_EQ(key.size(), 48u);
    // This file holds the key itself, unlike setup-schluessel.txt, which holds its digest.
    EXPECT_EQ(datei_lesen(ordner / "storage/install-token"), key);

    // These three are already gone once unpacking has finished, before the clean-up is called.
    for (auto weg : {"klubwerk-paket.zip", "setup-schluessel.txt", "public/setup-entpacken.php"})
        EXPECT_FALSE(fs::exists(ordner / weg)) << weg;

    auto aufgeraeumt = inst::setup_aufraeumen(s.zustand, ordner.string());
    ASSERT_TRUE(aufgeraeumt);
    EXPECT_EQ(*aufgeraeumt, nullptr);
    // The clean-up drops the session from the state, but the token stays, because the install
    // address still carries that key.
    EXPECT_EQ(s.zustand.lock()->sitzung, nullptr);
    EXPECT_TRUE(fs::exists(ordner / "storage/install-token"));

    // Every SFTP command now asks for a new login; the install address stays.
    const std::vector<std::pair<const char*, inst::Ergebnis>> danach{
        {"setup_ordner_liste", inst::setup_ordner_liste(s.zustand, ordner.string())},
        {"setup_ordner_anlegen", inst::setup_ordner_anlegen(s.zustand, ordner.string(), "neu")},
        {"setup_domain_pruefen", inst::setup_domain_pruefen(s.zustand, ordner.string(), domain())},
        {"setup_hochladen", inst::setup_hochladen(s.host, s.zustand, ordner.string(), paket_pfad().string())},
        {"setup_vorbereitet_hochladen",
         inst::setup_vorbereitet_hochladen(s.host, s.zustand, ordner.string(), paket_pfad().string())},
    };
    // The five calls ran while the list was being built; the loop just compares their answers.
    for (const auto& [name, e] : danach) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), keine_verbindung);
    }
    EXPECT_EQ(inst::setup_einrichtung_url(s.zustand), url);
}

TEST_F(Ende, CleanUpRemovesWhatAnUnfinishedSetupLeft) {
    ASSERT_TRUE(inst::setup_domain_pruefen(s.zustand, ordner.string(), domain()));
    ASSERT_TRUE(inst::setup_hochladen(s.host, s.zustand, ordner.string(), paket_pfad().string()));

    // A wrong digest unpacks nothing and keeps the files.
    auto e = inst::setup_entpacken(s.host, s.zustand, std::string(64, '0'));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(),
              "Das hochgeladene Paket ist beschädigt (Prüfsumme stimmt nicht). Bitte die Übertragung wiederholen.");
    // VERSION is part of the package, so its absence shows that the digest is compared before
    // anything is unpacked.
    EXPECT_FALSE(fs::exists(ordner / "VERSION"));

    // The folder is typed with a blank and a trailing slash and must be cleaned in the same way as
    // in the domain check, or the files would not be found.
    auto r = inst::setup_aufraeumen(s.zustand, " " + ordner.string() + "/");
    ASSERT_TRUE(r);
    for (auto weg : {"klubwerk-paket.zip", "setup-schluessel.txt", "public/setup-entpacken.php"})
        EXPECT_FALSE(fs::exists(ordner / weg)) << weg;
    // The clean-up takes away its own three files and leaves the folder they were in.
    EXPECT_TRUE(fs::is_directory(ordner / "public"));
    auto liste = inst::setup_ordner_liste(s.zustand, ordner.string());
    // The listing fails although the folder exists, which shows that this clean-up has ended the
    // session too.
    ASSERT_FALSE(liste);
    EXPECT_EQ(liste.error(), keine_verbindung);
}

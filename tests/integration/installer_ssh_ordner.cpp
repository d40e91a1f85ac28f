// Listing and creating folders over SFTP against OpenSSH's sshd.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <sys/stat.h>

#include "installer_ssh_peer.hpp"
#include "ordner.hpp"

namespace klubwerk::test {
namespace {

namespace fs = std::filesystem;
using installer::setup_ordner_anlegen;
using installer::setup_ordner_liste;

// Compares what the folder commands answer over SFTP with what really lies on disk, which works
// because sshd runs on the same machine. MitSshdPeer keeps one sshd for the suite, while SetUp
// logs in afresh for each test, so no stored connection carries over. The tests build their
// folders locally as root inside a BenutzerOrdner and hand them to the login user with
// besitz_geben before they ask the server. What is created after that call stays root's, which the
// error test uses on purpose.
class SftpOrdner : public MitSshdPeer<SftpOrdner> {
public:
    // Public because MitSshdPeer, the base class, calls it through its Suite parameter when the
    // suite starts.
    static std::vector<std::string> sshd_optionen() { return {}; }

protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the bodies may use `peer`
        // without checking it.
        if (!peer) GTEST_SKIP() << grund;
        auto r = peer->verbinden(s.zustand);
        ASSERT_TRUE(r) << r.error();
    }

    static void datei(const fs::path& p, const std::string& inhalt = "x") { std::ofstream(p) << inhalt; }

    // GoogleTest builds a new fixture object per test, so each starts with an empty state.
    SetupUmgebung s;
};

TEST_F(SftpOrdner, ListeZeigtSichtbareUnterordnerInNamensfolgeUndZaehltAlleSichtbaren) {
    BenutzerOrdner o(*peer, "liste");
    const fs::path& d = o.pfad();
    datei(d / "index.php");
    datei(d / "robots.txt");
    datei(d / ".htaccess");
    // Mixed case, a hidden name, an umlaut and a byte that is not valid UTF-8, to show sorting,
    // filtering and decoding at once.
    for (const char* n : {"Zeta", "alpha", "Beta", ".git", "Ärger", "zoo",
                          "\xff"
                          "kaputt"})
        fs::create_directory(d / n);
    // A link lists with its own attributes, so it is no folder even when it points to one.
    fs::create_directory_symlink(d / "alpha", d / "verweis");
    fs::create_directory(d / "sub");
    o.besitz_geben();

    // The blanks are trimmed, and "sub/.." with its trailing slash resolves to the folder itself.
    auto r = setup_ordner_liste(s.zustand, "  " + d.string() + "/sub/../ ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["pfad"], d.string());
    // The order ignores case: plain byte order would put "Beta" and "Zeta" before "alpha". "Ärger"
    // and the name with U+FFFD, which replaces the invalid byte, follow the ASCII names.
    EXPECT_EQ((*r)["ordner"], (host::Json{"alpha", "Beta", "sub", "Zeta", "zoo", "Ärger", "\uFFFDkaputt"}));
    EXPECT_EQ((*r)["eintraege"], 10u);  // 2 files, 7 folders, 1 link; never ".", ".." or hidden
    // The first 8 characters are {"pfad": so that key leads the object.
    EXPECT_EQ(r->dump().substr(0, 8), R"({"pfad":)");
}

TEST_F(SftpOrdner, NurVersteckteEintraegeGeltenAlsLeer) {
    BenutzerOrdner o(*peer, "versteckt");
    datei(o.pfad() / ".htaccess");
    fs::create_directory(o.pfad() / ".well-known");
    o.besitz_geben();
    auto r = setup_ordner_liste(s.zustand, o.pfad().string());
    ASSERT_TRUE(r) << r.error();
    // A folder without visible subfolders answers an empty array, not null.
    EXPECT_EQ((*r)["ordner"], host::Json::array());
    EXPECT_EQ((*r)["eintraege"], 0u);
}

TEST_F(SftpOrdner, LeererPfadIstDerStartordnerUndElternpfadeWerdenAufgeloest) {
    for (const char* pfad : {"", "   ", "."}) {
        auto r = setup_ordner_liste(s.zustand, pfad);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)["pfad"], peer->home.string()) << pfad;
    }
    auto oben = setup_ordner_liste(s.zustand, "..");
    ASSERT_TRUE(oben) << oben.error();
    EXPECT_EQ((*oben)["pfad"], peer->home.parent_path().string());
    // The root is its own parent, so climbing above it stays at "/".
    auto wurzel = setup_ordner_liste(s.zustand, "/../..");
    ASSERT_TRUE(wurzel) << wurzel.error();
    EXPECT_EQ((*wurzel)["pfad"], "/");
    // Backslashes count as slashes: the path becomes "/tmp/../tmp" and resolves to "/tmp".
    auto backslash = setup_ordner_liste(s.zustand, "\\tmp\\..\\tmp");
    ASSERT_TRUE(backslash) << backslash.error();
    EXPECT_EQ((*backslash)["pfad"], "/tmp");
}

TEST_F(SftpOrdner, FehlerDerListe) {
    BenutzerOrdner o(*peer, "fehler");
    datei(o.pfad() / "datei.txt");
    o.besitz_geben();
    fs::create_directory(o.pfad() / "zu");  // root's, closed to the user
    // Mode 0700 on a folder of root's, made after besitz_geben, so the login user may not open it.
    fs::permissions(o.pfad() / "zu", fs::perms::owner_all);
    struct Fall {
        std::string pfad, antwort;
    };
    // The last row has 6 bytes: "/tmp", a NUL and "x". It fails with another prefix than the rest,
    // since the path is refused before any folder is opened. A plain file answers the same as a
    // missing folder.
    for (const Fall& f : {
             // OpenSSH resolves paths that do not exist; opening them fails.
             Fall{(o.pfad() / "fehlt/unter").string(), "Ordner kann nicht gelesen werden: [SFTP(2)] no such file"},
             Fall{(o.pfad() / "zu").string(), "Ordner kann nicht gelesen werden: [SFTP(3)] permission denied"},
             Fall{(o.pfad() / "fehlt").string(), "Ordner kann nicht gelesen werden: [SFTP(2)] no such file"},
             Fall{(o.pfad() / "datei.txt").string(), "Ordner kann nicht gelesen werden: [SFTP(2)] no such file"},
             Fall{std::string("/tmp\0x", 6), "Ordner nicht gefunden: [Session(-34)] path provided contains a 0 byte"},
         }) {
        auto r = setup_ordner_liste(s.zustand, f.pfad);
        ASSERT_FALSE(r) << f.pfad;
        EXPECT_EQ(r.error(), f.antwort);
    }
}

TEST_F(SftpOrdner, AnlegenAntwortetDenPfadUndLehntVorhandeneAb) {
    BenutzerOrdner o(*peer, "anlegen");
    // The doubled slash must not show up in the answered path, nor the blanks around the name.
    std::string eltern = o.pfad().string() + "//";
    auto r = setup_ordner_anlegen(s.zustand, eltern, "  klub  ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, o.pfad().string() + "/klub");
    struct stat st {};
    ASSERT_EQ(::stat((o.pfad() / "klub").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and keeps the permissions together with setuid, setgid and
    // sticky, so those must be clear too.
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The server reports an existing folder as a general failure, so the text cannot say that the
    // name is taken.
    auto nochmal = setup_ordner_anlegen(s.zustand, o.pfad().string(), "klub");
    ASSERT_FALSE(nochmal);
    EXPECT_EQ(nochmal.error(), "Ordner konnte nicht angelegt werden: [SFTP(4)] failure");

    // Missing parents are not created here, in contrast to setup_ordnerpfad_anlegen.
    auto fehlt = setup_ordner_anlegen(s.zustand, o.pfad().string() + "/gibt-es-nicht", "klub");
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(), "Ordner konnte nicht angelegt werden: [SFTP(2)] no such file");

    // The new folder is listed next, as the page does.
    auto liste = setup_ordner_liste(s.zustand, *r);
    ASSERT_TRUE(liste) << liste.error();
    EXPECT_EQ((*liste)["eintraege"], 0u);
}

TEST_F(SftpOrdner, PfadAnlegenBautJedenOrdnerVonDerWurzelAus) {
    BenutzerOrdner o(*peer, "pfad");
    fs::create_directories(o.pfad() / "a");
    o.besitz_geben();
    auto sitzung = installer::setup_sitzung_holen(s.zustand);
    ASSERT_TRUE(sitzung);
    auto kanal = installer::SftpKanal::oeffnen(*sitzung);
    ASSERT_TRUE(kanal);
    // No leading "/", a doubled and a trailing one; "/home" and the existing "a" are refused
    // on the way and do not stop it.
    std::string pfad = o.pfad().string().substr(1) + "/a//b/c/";
    // The call's outcome is not read here; the folder found on disk afterwards decides.
    installer::setup_ordnerpfad_anlegen(*kanal, pfad);
    struct stat st {};
    ASSERT_EQ(::stat((o.pfad() / "a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Several commands at once share the one connection, each on its own channel.
TEST_F(SftpOrdner, GleichzeitigeBefehleTeilenSichDieVerbindung) {
    BenutzerOrdner o(*peer, "gleichzeitig");
    std::vector<std::future<installer::Ergebnis>> laeufe;
    // Even numbers create a folder and odd ones list, so six of each run against one another.
    for (int i = 0; i < 12; ++i) {
        // `i` is copied because the loop goes on changing it while the tasks run.
        laeufe.push_back(std::async(std::launch::async, [&, i] {
            return i % 2 ? setup_ordner_liste(s.zustand, o.pfad().string())
                         : setup_ordner_anlegen(s.zustand, o.pfad().string(), "o" + std::to_string(i));
        }));
    }
    for (auto& l : laeufe) {
        auto r = l.get();
        EXPECT_TRUE(r) << r.error();
    }
    auto liste = setup_ordner_liste(s.zustand, o.pfad().string());
    ASSERT_TRUE(liste) << liste.error();
    // Names sort as text, so "o10" comes before "o2".
    EXPECT_EQ((*liste)["ordner"], (host::Json{"o0", "o10", "o2", "o4", "o6", "o8"}));
}

}  // namespace
}  // namespace klubwerk::test

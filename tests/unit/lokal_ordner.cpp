// The site folder's pure parts: versions, the environment file, the install token, the
// folders and the desktop entry.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "lokal/befehle.hpp"
#include "lokal/zustand.hpp"
#include "ordner.hpp"
#include "support/aufzeichnender_host.hpp"
#include "unit/lokal_ordner_hilfen.hpp"

namespace klubwerk::lokal {
namespace {

namespace fs = std::filesystem;
using test::datei_schreiben;
using test::datei_text;

// Permission bits without the file type. stat follows links, and a file that cannot be read out
// gives 0, so a comparison with 0600 or 0755 fails for a missing file as well.
unsigned modus(const fs::path& pfad) {
    struct stat st {};
    if (::stat(pfad.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Each part between dots becomes one number: spaces around it and a leading plus are accepted,
// while an empty part, a letter or a value beyond 32 bits becomes 0. 4294967296 is 2^32, one too
// many, and the dot at the end of "1.2." yields a third part 0.
TEST(LokalVersion, ZerlegenWieDerInstallerUndEigenerVergleich) {
    EXPECT_EQ(lokal_version_zerlegen(""), std::vector<std::uint32_t>{0});
    EXPECT_EQ(lokal_version_zerlegen("1.2."), (std::vector<std::uint32_t>{1, 2, 0}));
    EXPECT_EQ(lokal_version_zerlegen(" 1 .+3.x.4294967296"), (std::vector<std::uint32_t>{1, 3, 0, 0}));

    struct Fall {
        const char* paket;
        const char* installiert;
        bool neuer;
    };
    // Unlike the installer's comparison, the shorter version is not filled with zeros: after an
    // equal beginning the longer list is greater. So 1.3.0 is newer than 1.3, but 1.3.5 is not
    // newer than 1.3.5.0. An empty version parses to 0, which is why "0" over "" is not newer.
    const Fall faelle[] = {
        {"1.3.10", "1.3.9", true}, {"1.3.9", "1.3.10", false},  {"1.3", "1.3.0", false}, {"1.3.0", "1.3", true},
        {"1.3.5", "1.3.5", false}, {"1.3.5", "", true},         {"", "", false},         {"2", "1.99.99", true},
        {"0", "", false},          {"1.3.5", "1.3.5.0", false},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(lokal_version_neuer(lokal_version_zerlegen(f.paket), lokal_version_zerlegen(f.installiert)), f.neuer)
            << f.paket << " über " << f.installiert;
}

TEST(LokalTextdatei, GetrimmtOderLeer) {
    test::TempOrdner temp;
    struct Fall {
        const char* name;
        std::string inhalt;
        std::string erwartet;
    };
    // The no-break space is trimmed like ordinary white space. Text that is not UTF-8 counts as no
    // text, just as a missing file or a folder does below, so callers get an empty string and no
    // error.
    const Fall faelle[] = {
        {"zeilenende", "1.3.5\r\n", "1.3.5"},
        {"leerraum", "\u00A0 1.3.5\t ", "1.3.5"},
        {"kein_utf8", "1.3\xff", ""},
        {"leer", "", ""},
    };
    for (const auto& f : faelle) {
        datei_schreiben(temp.pfad() / f.name, f.inhalt);
        EXPECT_EQ(lokal_textdatei_lesen(temp.pfad() / f.name), f.erwartet) << f.name;
    }
    EXPECT_EQ(lokal_textdatei_lesen(temp.pfad() / "fehlt"), "");
    EXPECT_EQ(lokal_textdatei_lesen(temp.pfad()), "");  // a folder
}

TEST(LokalPaketVersion, NurEinJsonTextZaehlt) {
    test::TempOrdner temp;
    test::AufzeichnenderHost host;
    host.ressourcen = temp.pfad();
    struct Fall {
        std::string json;
        std::string erwartet;
    };
    // The version must be a JSON string inside an object; the number 135 or a bare list gives "".
    // The string is returned as it stands, with its spaces, in contrast to the trimmed text files.
    const Fall faelle[] = {
        {R"({"version":" 1.3.5 "})", " 1.3.5 "},
        {R"({"version":135})", ""},
        {R"(["1.3.5"])", ""},
        {R"({"name":"x"})", ""},
        {"kein json", ""},
    };
    for (const auto& f : faelle) {
        datei_schreiben(temp.pfad() / "resources" / "paket.json", f.json);
        EXPECT_EQ(lokal_paket_version(host), f.erwartet) << f.json;
    }
    // With the file gone, the answer is the same empty version as for a broken one.
    fs::remove(temp.pfad() / "resources" / "paket.json");
    EXPECT_EQ(lokal_paket_version(host), "");
}

class LokalEnv : public ::testing::Test {
protected:
    fs::path env() const { return temp_.pfad() / ".env"; }
    test::TempOrdner temp_;
};

TEST_F(LokalEnv, NeueDateiHatSiebzehnZeilenUndModus0600) {
    ASSERT_TRUE(lokal_env_schreiben(temp_.pfad(), 8790));
    auto text = datei_text(env());
    auto db = temp_.pfad().string() + "/database/database.sqlite";
    // regex_match must cover the whole text, so an additional line, another order or a missing
    // last line break fails. The key is 43 base64 characters and one =, which is 32 bytes. The
    // captured database path is compared separately because the temporary folder changes.
    std::regex muster(
        "APP_NAME=\"Klubwerk CMS\"\nAPP_ENV=production\nAPP_KEY=base64:[A-Za-z0-9+/]{43}=\nAPP_DEBUG=false\n"
        "APP_URL=http://127\\.0\\.0\\.1:8790\nAPP_LOCALE=de\nAPP_FALLBACK_LOCALE=de\nKWCMS_LOKAL=true\n"
        "DB_CONNECTION=sqlite\nDB_DATABASE=\"([^\"]*)\"\nSESSION_DRIVER=file\nCACHE_STORE=file\n"
        "QUEUE_CONNECTION=sync\nMAIL_MAILER=log\nLOG_LEVEL=warning\nCHECK_MAIL_DOMAINS=false\n"
        "SCHEDULE_FALLBACK=false\n");
    std::smatch treffer;
    ASSERT_TRUE(std::regex_match(text, treffer, muster)) << text;
    EXPECT_EQ(treffer[1], db);
    EXPECT_EQ(modus(env()), 0600u);

    // A second new file gets a key of its own.
    auto schluessel = text.substr(text.find("APP_KEY="), 60);
    // The file has to go first: with an existing .env only the address is rewritten and the old
    // key would stay.
    fs::remove(env());
    ASSERT_TRUE(lokal_env_schreiben(temp_.pfad(), 8790));
    EXPECT_EQ(datei_text(env()).find(schluessel), std::string::npos);
}

// Lines starting with APP_URL= get the new address, including duplicates; a commented line and
// APP_URLS stay, and no address is added if none was there. CRLF becomes LF and a last line
// without an ending gets one, but an empty file stays empty. The lone \r in "b\rX" does not end a
// line, so X is replaced along with it.
TEST_F(LokalEnv, VorhandeneDateiBekommtNurDieNeueAdresse) {
    struct Fall {
        const char* name;
        std::string vorher;
        std::string nachher;
    };
    const Fall faelle[] = {
        {"crlf mit schlüssel", "APP_KEY=base64:abc=\r\nAPP_URL=http://127.0.0.1:8790\r\n\r\nX=1",
         "APP_KEY=base64:abc=\nAPP_URL=http://127.0.0.1:8791\n\nX=1\n"},
        {"ohne APP_URL", "APP_KEY=k\r\n# APP_URL=alt\nAPP_URLS=x\n", "APP_KEY=k\n# APP_URL=alt\nAPP_URLS=x\n"},
        {"zwei APP_URL-Zeilen", "APP_URL=a\nAPP_URL=b\rX\n",
         "APP_URL=http://127.0.0.1:8791\nAPP_URL=http://127.0.0.1:8791\n"},
        {"leer", "", ""},
        {"nur zeilenende", "\n", "\n"},
    };
    for (const auto& f : faelle) {
        datei_schreiben(env(), f.vorher);
        ASSERT_TRUE(lokal_env_schreiben(temp_.pfad(), 8791)) << f.name;
        EXPECT_EQ(datei_text(env()), f.nachher) << f.name;
    }
}

// An unreadable .env is reported and left untouched byte for byte, because rewriting it could lose
// the key and the user's settings.
TEST_F(LokalEnv, FehlerUndUnbrauchbarerOrdner) {
    datei_schreiben(env(), "APP_URL=x\xff\n");
    auto kaputt = lokal_env_schreiben(temp_.pfad(), 8790);
    ASSERT_FALSE(kaputt);
    EXPECT_EQ(kaputt.error(), env().string() + ": kein gültiger UTF-8-Text");
    EXPECT_EQ(datei_text(env()), "APP_URL=x\xff\n");

    // The database path stands in double quotes: these characters would change its meaning.
    for (std::string zeichen : {"\"", "\\", "$", "\n", "\x7f"}) {
        auto ordner = temp_.pfad() / ("site" + zeichen + "x");
        fs::create_directories(ordner);
        auto ergebnis = lokal_env_schreiben(ordner, 8790);
        ASSERT_FALSE(ergebnis) << zeichen;
        EXPECT_TRUE(ergebnis.error().starts_with("Der Ordner der lokalen Website „")) << ergebnis.error();
        // The folder name is checked before anything is written, so no half-usable .env is left
        // behind.
        EXPECT_FALSE(fs::exists(ordner / ".env"));
    }
    // The site folder is not created here; the system's error text is passed on.
    auto fehlt = lokal_env_schreiben(temp_.pfad() / "fehlt", 8790);
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(), "No such file or directory (os error 2)");
}

TEST(LokalInstallAdresse, TokenWirdGetrimmtBehaltenOderNeuGemacht) {
    test::TempOrdner temp;
    auto token = temp.pfad() / "storage" / "install-token";
    fs::create_directories(token.parent_path());
    // 48 hexadecimal digits are 24 bytes. The group captures the token so that it can be compared
    // with the file.
    std::regex neu("http://127\\.0\\.0\\.1:8790/install\\?schluessel=([0-9a-f]{48})&art=verein");

    auto erste = lokal_install_adresse(temp.pfad(), 8790);
    ASSERT_TRUE(erste);
    std::smatch treffer;
    ASSERT_TRUE(std::regex_match(*erste, treffer, neu)) << *erste;
    EXPECT_EQ(datei_text(token), treffer[1].str());
    EXPECT_EQ(modus(token), 0600u);
    // The second call finds the stored token and must return the same address, or a link already
    // opened would stop matching.
    EXPECT_EQ(lokal_install_adresse(temp.pfad(), 8790), *erste);

    // A token that is already there is used whatever its length. It is trimmed only for the
    // address; the file keeps its CRLF. The port comes from the argument, not from the earlier
    // call.
    datei_schreiben(token, "abc123\r\n");
    EXPECT_EQ(lokal_install_adresse(temp.pfad(), 18790), "http://127.0.0.1:18790/install?schluessel=abc123&art=verein");
    EXPECT_EQ(datei_text(token), "abc123\r\n");

    // Only white space, nothing at all or invalid UTF-8 counts as no token: a new one is made and
    // written over the old content.
    for (std::string unbrauchbar : {" \t\n", "", "x\xff"}) {
        datei_schreiben(token, unbrauchbar);
        auto adresse = lokal_install_adresse(temp.pfad(), 8790);
        ASSERT_TRUE(adresse);
        ASSERT_TRUE(std::regex_match(*adresse, treffer, neu)) << *adresse;
        // The first = in the address follows schluessel, so these 48 characters are the token of
        // the first call. The new one must differ from it.
        EXPECT_NE(treffer[1].str(), erste->substr(erste->find('=') + 1, 48));
        EXPECT_EQ(datei_text(token), treffer[1].str());
    }

    // A missing storage folder is an error and is not created on the way.
    auto ohne_storage = lokal_install_adresse(temp.pfad() / "leer", 8790);
    ASSERT_FALSE(ohne_storage);
    EXPECT_EQ(ohne_storage.error(), "No such file or directory (os error 2)");
}

TEST(LokalOrdnerVorbereiten, AchtOrdnerUndLeereDatenbank) {
    test::TempOrdner temp;
    ASSERT_TRUE(lokal_ordner_vorbereiten(temp.pfad()));
    for (auto o :
         {"storage/app/public", "storage/app/private", "storage/framework/cache/data", "storage/framework/sessions",
          "storage/framework/views", "storage/logs", "bootstrap/cache", "database"})
        EXPECT_TRUE(fs::is_directory(temp.pfad() / o)) << o;
    auto db = temp.pfad() / "database" / "database.sqlite";
    EXPECT_TRUE(fs::is_regular_file(db));
    EXPECT_EQ(fs::file_size(db), 0u);

    // Preparing again must keep the content of an existing database; creating the file by
    // truncating it would erase the site's data.
    datei_schreiben(db, "daten");
    ASSERT_TRUE(lokal_ordner_vorbereiten(temp.pfad()));
    EXPECT_EQ(datei_text(db), "daten");

    test::TempOrdner zweiter;
    // A folder in the database's place is reported as an error, not taken for an existing
    // database.
    fs::create_directories(zweiter.pfad() / "database" / "database.sqlite");
    auto ordner_statt_datei = lokal_ordner_vorbereiten(zweiter.pfad());
    ASSERT_FALSE(ordner_statt_datei);
    EXPECT_EQ(ordner_statt_datei.error(), "Is a directory (os error 21)");

    test::TempOrdner dritter;
    // A plain file named storage blocks the folders beneath it, and that error reaches the caller.
    datei_schreiben(dritter.pfad() / "storage", "eine Datei");
    auto datei_statt_ordner = lokal_ordner_vorbereiten(dritter.pfad());
    ASSERT_FALSE(datei_statt_ordner);
    EXPECT_EQ(datei_statt_ordner.error(), "Not a directory (os error 20)");

    test::TempOrdner vierter;
    fs::create_directories(vierter.pfad() / "database");
    // The link points to a file that does not exist. Following it would create the database at the
    // target outside the site folder; instead the call fails with the error Linux gives when a
    // link must not be followed, and the target stays absent.
    fs::create_symlink(temp.pfad() / "anderswo.sqlite", vierter.pfad() / "database" / "database.sqlite");
    auto ins_leere = lokal_ordner_vorbereiten(vierter.pfad());
    ASSERT_FALSE(ins_leere);
    EXPECT_EQ(ins_leere.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_FALSE(fs::exists(temp.pfad() / "anderswo.sqlite"));
}

// Exec is escaped twice: quotes, dollar, backtick and backslash get a backslash for the quoted
// argument, then backslashes are doubled for the entry's string value. A quote thus gets two
// backslashes before it, and one backslash becomes four. Percent is doubled only in Exec, where it
// would introduce a field code; Path needs just the doubled backslash.
TEST(LokalVerknuepfung, TextMitLeerzeichenAnfuehrungszeichenUndProzent) {
    auto text = lokal_verknuepfung_text("/home/a b/\"x\" 100%/$p`\\q/klubwerk-cms", "/home/a b/\"x\" 100%/$p`\\q",
                                        "/opt/k w/klubwerk-cms.png");
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Klubwerk CMS - lokale Website\n"
              "Comment=Startet die lokale Vorbereitung und öffnet sie im Browser\n"
              "Exec=\"/home/a b/\\\\\"x\\\\\" 100%%/\\\\$p\\\\`\\\\\\\\q/klubwerk-cms\" --lokal-browser\n"
              "Path=/home/a b/\"x\" 100%/$p`\\\\q\n"
              "Icon=/opt/k w/klubwerk-cms.png\n"
              "Terminal=false\n");
    // An empty icon path drops the Icon line altogether.
    EXPECT_EQ(lokal_verknuepfung_text("/usr/bin/k", "/usr/bin", "").find("Icon="), std::string::npos);
}

TEST(LokalVerknuepfung, EinmalAusfuehrbarAufDemDesktopMitMarke) {
    test::TempOrdner temp;
    test::AufzeichnenderHost host;
    host.desktop = temp.pfad() / "Schreibtisch";
    host.ressourcen = temp.pfad() / "app";
    host.programm = temp.pfad() / "app" / "klubwerk-cms";
    auto site = temp.pfad() / "site";
    fs::create_directories(site / "storage");
    auto eintrag = host.desktop / "Klubwerk CMS - lokale Website.desktop";
    auto marke = site / "storage" / "desktop-verknuepfung";

    // No desktop folder: nothing, and no marker, so the next start tries again.
    lokal_verknuepfung_anlegen(host, site);
    EXPECT_FALSE(fs::exists(marke));

    fs::create_directories(host.desktop);
    datei_schreiben(host.ressourcen / "resources" / "klubwerk-cms.png", "png");
    lokal_verknuepfung_anlegen(host, site);
    ASSERT_TRUE(fs::is_regular_file(eintrag));
    // The entry starts the program itself and uses the program's folder as its working directory;
    // the icon comes from the resources.
    EXPECT_EQ(datei_text(eintrag), lokal_verknuepfung_text(host.programm, host.programm.parent_path(),
                                                           host.ressourcen / "resources" / "klubwerk-cms.png"));
    // The execute bit matters because desktops may refuse to start an entry that lacks it.
    EXPECT_EQ(modus(eintrag), 0755u);
    EXPECT_EQ(datei_text(marke), "1");

    // The marker stays: a shortcut the user removed is not made again.
    fs::remove(eintrag);
    lokal_verknuepfung_anlegen(host, site);
    EXPECT_FALSE(fs::exists(eintrag));
}

// The status is read anew from the disk at each call, so the three comparisons follow the files as
// they appear. A fresh LokalState has no running server, hence laeuft is false throughout.
TEST(LokalStatus, WasVonDerSiteDaIst) {
    test::TempOrdner temp;
    test::AufzeichnenderHost host;
    host.daten = temp.pfad() / "daten";
    host.ressourcen = temp.pfad() / "app";
    LokalState zustand;
    auto site = host.daten / "lokal";
    auto status = [&] { return lokal_status(host, zustand).value().dump(); };
    auto erwartet = [&](bool vorhanden, bool eingerichtet, std::string version, std::string paket) {
        return host::Json{{"vorhanden", vorhanden}, {"eingerichtet", eingerichtet},
                          {"version", version},     {"paket_version", paket},
                          {"laeuft", false},        {"ordner", site.string()}}
            .dump();
    };
    EXPECT_EQ(status(), erwartet(false, false, "", ""));
    EXPECT_FALSE(fs::exists(site));  // only read

    datei_schreiben(site / "artisan", "<?php");
    // The installed version is trimmed in the status, and the package version comes from another
    // file, so the two can differ.
    datei_schreiben(site / "VERSION", " 1.3.5\n");
    fs::create_directories(site / "storage" / "installed");  // a folder does not count
    datei_schreiben(host.ressourcen / "resources" / "paket.json", R"({"version":"1.3.6"})");
    EXPECT_EQ(status(), erwartet(true, false, "1.3.5", "1.3.6"));

    // The folder must be removed before a file of the same name can be written. An empty file is
    // enough for eingerichtet; its presence counts, not its content.
    fs::remove(site / "storage" / "installed");
    datei_schreiben(site / "storage" / "installed", "");
    EXPECT_EQ(status(), erwartet(true, true, "1.3.5", "1.3.6"));
}

// A byte that is not valid UTF-8 is replaced by U+FFFD, so the message stays valid text even for a
// path that is not.
TEST(LokalDateifehler, PfadDoppelpunktFehler) {
    EXPECT_EQ(lokal_dateifehler_text("/a/b\xff", "Permission denied (os error 13)"),
              "/a/b\uFFFD: Permission denied (os error 13)");
}

}  // namespace
}  // namespace klubwerk::lokal

// The PC check against the shipped PHP runtime (and copies of it with a part broken).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "lokal/befehle.hpp"
#include "lokal/zustand.hpp"
#include "prozess.hpp"
#include "pruefen.hpp"
#include "server.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::lokal {
namespace {

namespace fs = std::filesystem;

// KLUBWERK_BAU is the build folder, set at compile time. Tests only read from this path; one that
// needs a broken runtime works on the result of kopie() instead.
const fs::path laufzeit = fs::path(KLUBWERK_BAU) / "resources" / "php";

// GoogleTest builds a new fixture for each test, so temp folder, recorded events and server state
// do not carry over. A test that changes nothing about the runtime uses the build's directly;
// calling kopie() redirects host_ to a private copy.
class LokalPcPruefen : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a build without PHP shows
        // up as this message and not as a row of misleading check results.
        ASSERT_TRUE(fs::is_regular_file(laufzeit / "php")) << "the build lays out " << laufzeit;
        host_.ressourcen = KLUBWERK_BAU;
        // Only the path is set, the folder is not created here. The first test relies on that when
        // it expects the check itself to have made daten/lokal.
        host_.daten = temp_.pfad() / "daten";
    }
    // A copy of the resource folder to break parts of: its files copied, its folders as links
    // to the build's (ext too, so that a test can replace it).
    fs::path kopie() {
        // Call this at most once per test: a second call would throw, because copy_file does not
        // overwrite an existing target by default.
        auto ziel = temp_.pfad() / "app" / "resources" / "php";
        fs::create_directories(ziel);
        for (const auto& e : fs::directory_iterator(laufzeit)) {
            // Since folders are links, removing one in the copy with fs::remove drops only the
            // link. Writing through it, however, would change the build's own folder, so replace
            // the link first.
            if (e.is_directory())
                fs::create_directory_symlink(e.path(), ziel / e.path().filename());
            else
                fs::copy_file(e.path(), ziel / e.path().filename());
        }
        // The host gets the folder above "resources", matching SetUp, where KLUBWERK_BAU is
        // likewise the parent of resources/php.
        host_.ressourcen = temp_.pfad() / "app";
        return ziel;
    }
    std::vector<std::string> fortschritt() const {
        std::vector<std::string> texte;
        for (const auto& e : host_.ereignisse("lokal-fortschritt")) texte.push_back(e.payload.get<std::string>());
        return texte;
    }
    static std::vector<std::string> namen(const std::vector<PruefPunkt>& punkte) {
        std::vector<std::string> n;
        for (const auto& p : punkte) n.push_back(p.name);
        return n;
    }
    // The texts of a check that needs no diagnosis, in order. The empty last entry closes the
    // progress display. The diagnosis test below splices its own texts in between the first and
    // second entry.
    const std::vector<std::string> schritte_{
        "PHP wird gestartet (1/4) \u2026", "PHP-Erweiterungen werden geprüft (2/4) \u2026",
        "Speicherort wird geprüft (3/4) \u2026", "Lokaler Webserver wird geprüft (4/4) \u2026", ""};
    test::TempOrdner temp_;
    test::AufzeichnenderHost host_;
    LokalState zustand_;
};

TEST_F(LokalPcPruefen, MitDerMitgeliefertenLaufzeitBestehenAlleVier) {
    auto punkte = lokal_pc_pruefen(host_, zustand_);
    // Fatal on purpose: the fixed indexes 0 to 3 used below are valid only if exactly these four
    // points came back.
    ASSERT_EQ(namen(punkte),
              (std::vector<std::string>{"PHP", "PHP-Erweiterungen", "Speicherort", "Lokaler Webserver"}));
    for (const auto& p : punkte) {
        EXPECT_TRUE(p.ok) << p.name << ": " << p.hinweis;
        EXPECT_FALSE(p.link) << p.name;
    }
    EXPECT_EQ(punkte[0].hinweis, "PHP startet.");
    EXPECT_EQ(punkte[1].hinweis, "SQLite, Bilder, ZIP und Verschlüsselung sind vorhanden.");
    EXPECT_EQ(punkte[2].hinweis, (host_.daten / "lokal").string());
    EXPECT_EQ(punkte[3].hinweis, "Ein freier Port auf 127.0.0.1 ist verfügbar.");
    EXPECT_TRUE(fs::is_directory(host_.daten / "lokal"));
    // The check's write probe must not stay behind in the site folder.
    EXPECT_FALSE(fs::exists(host_.daten / "lokal" / ".schreibtest"));
    // Compared before lokal_pruefen runs another check on the same recording host.
    EXPECT_EQ(fortschritt(), schritte_);

    auto json = lokal_pruefen(host_, zustand_);
    ASSERT_TRUE(json);
    ASSERT_EQ(json->size(), 4u);
    // Comparing the dumped text pins the key names and their order as well as the values, and that
    // an absent link appears as null and is not left out.
    EXPECT_EQ((*json)[0].dump(), R"({"name":"PHP","ok":true,"hinweis":"PHP startet.","link":null,"link_text":null})");
}

TEST_F(LokalPcPruefen, OhnePhpDreiPunkteUndKeineDiagnose) {
    // This removes the copied binary; the build's php stays. The extensions step is still
    // announced in the progress texts but yields no point, so three points stand against four
    // steps.
    fs::remove(kopie() / "php");
    auto punkte = lokal_pc_pruefen(host_, zustand_);
    ASSERT_EQ(namen(punkte),
              (std::vector<std::string>{"PHP (im Setup enthalten)", "Speicherort", "Lokaler Webserver"}));
    EXPECT_FALSE(punkte[0].ok);
    EXPECT_EQ(punkte[0].hinweis,
              "Dieses Setup enthält kein PHP für die lokale Vorbereitung. Bitte das vollständige Setup verwenden.");
    EXPECT_TRUE(punkte[1].ok);
    EXPECT_TRUE(punkte[2].ok);
    EXPECT_EQ(fortschritt(), schritte_);
    // Only failed points become lines, in the form "name: hinweis"; the two passing points add
    // nothing.
    EXPECT_EQ(lokal_fehlerzeilen_sammeln(punkte),
              (std::vector<std::string>{"PHP (im Setup enthalten): Dieses Setup enthält kein PHP für die lokale "
                                        "Vorbereitung. Bitte das vollständige Setup verwenden."}));
}

TEST_F(LokalPcPruefen, LeererErweiterungsordnerNenntDieFehlenden) {
    auto php = kopie();
    // ext is a link here, so this removes the link alone, and the next line puts a real, empty
    // folder in its place.
    fs::remove(php / "ext");
    fs::create_directory(php / "ext");
    auto punkte = lokal_pc_pruefen(host_, zustand_);
    ASSERT_EQ(punkte.size(), 4u);
    EXPECT_TRUE(punkte[0].ok) << punkte[0].hinweis;
    EXPECT_EQ(punkte[1].name, "PHP-Erweiterungen");
    EXPECT_FALSE(punkte[1].ok);
    // openssl and sodium are built into this PHP.
    EXPECT_EQ(punkte[1].hinweis, "Nicht ladbar: pdo_sqlite intl gd zip mbstring curl fileinfo.");
    EXPECT_FALSE(punkte[1].link);
}

TEST_F(LokalPcPruefen, DateiStattSiteOrdnerLaesstSpeicherortScheitern) {
    fs::create_directories(host_.daten);
    // A regular file where the folder belongs makes paths below it fail with ENOTDIR, which is
    // error 20 on Linux and the number expected in the message. Unlike removed write permission,
    // this also works when the tests run as root.
    std::ofstream(host_.daten / "lokal") << "x";
    auto punkte = lokal_pc_pruefen(host_, zustand_);
    // Looked up by name because the position varies: third when PHP starts, second when it does
    // not.
    auto p = std::ranges::find(punkte, std::string("Speicherort"), &PruefPunkt::name);
    ASSERT_NE(p, punkte.end());
    EXPECT_FALSE(p->ok);
    EXPECT_TRUE(p->hinweis.starts_with("Der Ordner für die lokale Website ist nicht beschreibbar (")) << p->hinweis;
    EXPECT_TRUE(p->hinweis.ends_with(
        " (os error 20)). Bitte die App einmal als derselbe Benutzer neu starten oder die IT fragen."))
        << p->hinweis;
    // The check must report the obstacle and leave the user's file alone.
    EXPECT_TRUE(fs::is_regular_file(host_.daten / "lokal"));
}

// Listening sockets on all eight preferred ports; a port some other program holds is taken
// as well.
class AlleBevorzugtenBelegt {
public:
    AlleBevorzugtenBelegt() {
        for (auto port : lokal_bevorzugte_ports) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A port left in TIME_WAIT by an earlier server must be taken too.
            int ja = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // Listening matters, not just binding: on Linux two sockets that both set SO_REUSEADDR
            // can bind the same port as long as neither listens. If either call fails, the
            // descriptor is closed at once and not kept for the destructor.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0)
                fds_.push_back(fd);
            else
                ::close(fd);
        }
    }
    ~AlleBevorzugtenBelegt() {
        for (int fd : fds_) ::close(fd);
    }

private:
    std::vector<int> fds_;
};

TEST_F(LokalPcPruefen, AlleAchtPortsBelegtEinSystemportGenuegt) {
    // The object has to live until the end of the test, since its destructor frees the ports
    // again.
    AlleBevorzugtenBelegt belegt;
    auto port = lokal_freien_port_suchen();
    ASSERT_TRUE(port);
    EXPECT_EQ(std::ranges::find(lokal_bevorzugte_ports, *port), lokal_bevorzugte_ports.end()) << *port;
    auto punkte = lokal_pc_pruefen(host_, zustand_);
    ASSERT_FALSE(punkte.empty());
    EXPECT_EQ(punkte.back().name, "Lokaler Webserver");
    EXPECT_TRUE(punkte.back().ok);
}

// PHP that reports an error with our php.ini; the diagnosis runs the real PHP without it.
TEST_F(LokalPcPruefen, DiagnoseMitEchtemPhpAlleErweiterungenLaufenEinzeln) {
    auto php = kopie();
    // Opening the stream truncates the copied php.ini. The unknown extension makes PHP print a
    // startup warning yet exit with 0, so this shows that a return code of 0 alone does not pass
    // the start test.
    std::ofstream(php / "php.ini") << "display_errors = 1\ndisplay_startup_errors = 1\nextension = gibt_es_nicht\n";
    auto punkte = lokal_pc_pruefen(host_, zustand_);
    ASSERT_EQ(namen(punkte),
              (std::vector<std::string>{"PHP (im Setup enthalten)", "Speicherort", "Lokaler Webserver"}));
    EXPECT_TRUE(punkte[0].hinweis.starts_with("PHP meldet: ")) << punkte[0].hinweis;
    EXPECT_NE(punkte[0].hinweis.find("gibt_es_nicht"), std::string::npos) << punkte[0].hinweis;
    EXPECT_TRUE(punkte[0].hinweis.ends_with(
        " (Rückgabecode 0). PHP und alle Erweiterungen laufen einzeln \u2013 das Problem liegt an der php.ini."))
        << punkte[0].hinweis;
    EXPECT_FALSE(punkte[0].link);

    std::vector<std::string> erwartet{"PHP wird gestartet (1/4) \u2026", "PHP wird ohne Einstellungen getestet \u2026"};
    const char* reihe[] = {"pdo_sqlite", "intl", "gd",       "zip",     "sodium", "mbstring",
                           "openssl",    "curl", "fileinfo", "sqlite3", "exif",   "opcache"};
    // The counter runs from "pdo_sqlite ... (1/12)" to "opcache ... (12/12)". With the two texts
    // before and the four remaining steps after, 18 texts are expected.
    for (int i = 0; i < 12; ++i)
        erwartet.push_back("Erweiterung " + std::string(reihe[i]) + " wird einzeln getestet (" + std::to_string(i + 1) +
                           "/12) \u2026");
    erwartet.insert(erwartet.end(), schritte_.begin() + 1, schritte_.end());
    EXPECT_EQ(fortschritt(), erwartet);
}

TEST_F(LokalPcPruefen, DiagnoseNenntDieEinzelnNichtLadbarenErweiterungen) {
    auto php = kopie();
    std::ofstream(php / "php.ini") << "display_errors = 1\ndisplay_startup_errors = 1\nextension = gibt_es_nicht\n";
    // An extension folder without intl and gd.
    auto ext = fs::read_symlink(php / "ext");
    fs::remove(php / "ext");
    fs::create_directory(php / "ext");
    for (const auto& e : fs::directory_iterator(ext))
        if (e.path().filename() != "intl.so" && e.path().filename() != "gd.so")
            fs::create_symlink(e.path(), php / "ext" / e.path().filename());

    auto punkte = lokal_pc_pruefen(host_, zustand_);
    ASSERT_FALSE(punkte.empty());
    const auto& h = punkte[0].hinweis;
    // Later searches start at this position, because the text before it quotes the error about
    // gibt_es_nicht and could match by accident.
    auto pos = h.find(" PHP selbst läuft, diese Erweiterungen nicht: intl (");
    ASSERT_NE(pos, std::string::npos) << h;
    EXPECT_NE(h.find("Unable to load dynamic library 'intl'", pos), std::string::npos) << h;
    EXPECT_NE(h.find("), gd (", pos), std::string::npos) << h;
    EXPECT_TRUE(h.ends_with(").")) << h;
    for (auto gut : {"pdo_sqlite (", "sodium (", "openssl (", "opcache ("})
        EXPECT_EQ(h.find(gut, pos), std::string::npos) << gut;
}

// A stand-in php that fails with our ini, works without it and logs its arguments, to see
// which single tests run and how.
TEST_F(LokalPcPruefen, EinzeltestsUeberspringenEingebauteUndLadenPdoZuerst) {
    auto php = kopie();
    fs::remove(php / "php");
    auto protokoll = temp_.pfad() / "aufrufe";
    {
        // The inner block closes the stream before the script is run; otherwise its text might
        // still be buffered, and Linux can refuse to execute a file that is open for writing.
        std::ofstream skript(php / "php");
        // The script branches on its arguments: -c as the first means a run with our ini and fails
        // with 255, -m as the second lists openssl and sodium as built in, and anything else
        // prints ok. Each call first appends its arguments as one line to the log.
        skript
            << "#!/bin/sh\n"
            << "echo \"$*\" >> '" << protokoll.string() << "'\n"
            << "if [ \"$1\" = -c ]; then echo 'Fatal error: kaputt'; exit 255; fi\n"
            << "if [ \"$2\" = -m ]; then printf '[PHP Modules]\\nCore\\nopenssl\\nsodium\\n\\n[Zend Modules]\\n'; exit 0; fi\n"
            << "echo ok\n";
    }
    fs::permissions(php / "php", fs::perms::owner_all);
    auto punkte = lokal_pc_pruefen(host_, zustand_);
    ASSERT_FALSE(punkte.empty());
    EXPECT_EQ(
        punkte[0].hinweis,
        "PHP meldet: Fatal error: kaputt (Rückgabecode 255). PHP und alle Erweiterungen laufen einzeln \u2013 das "
        "Problem liegt an der php.ini.");

    std::ifstream f(protokoll);
    std::vector<std::string> aufrufe;
    for (std::string z; std::getline(f, z);) aufrufe.push_back(z);
    const std::string x = "-n -d extension_dir=" + (php / "ext").string() + " -d ";
    const std::string r = " -r echo 'ok';";
    // pdo is loaded ahead of pdo_sqlite, which depends on it. Of the twelve extensions, openssl
    // and sodium are skipped as built in, leaving ten single tests; with the bare run and -m that
    // makes twelve expected calls after the first.
    std::vector<std::string> erwartet{"-n" + r, "-n -m", x + "extension=pdo -d extension=pdo_sqlite" + r};
    for (auto n : {"intl", "gd", "zip", "mbstring", "curl", "fileinfo", "sqlite3", "exif"})
        erwartet.push_back(x + "extension=" + n + r);
    // opcache is a Zend extension and has to be loaded through zend_extension.
    erwartet.push_back(x + "zend_extension=opcache" + r);
    ASSERT_GE(aufrufe.size(), 1u);
    EXPECT_TRUE(aufrufe[0].starts_with("-c ")) << aufrufe[0];
    EXPECT_EQ(std::vector<std::string>(aufrufe.begin() + 1, aufrufe.end()), erwartet);
}

// Stand-in php answers to the extension test; the start test prints "ok" and a line end and
// ends with 1, which still counts as a start.
TEST_F(LokalPcPruefen, ErweiterungstestZaehltNurMitEndmarke) {
    struct Fall {
        const char* name;
        const char* antwort;  // shell code run for the extension test
        bool ok;
        const char* hinweis;
    };
    // The names before the end mark decide, not the exit code: "gd zip #klubwerk-ende#" with 255
    // lists both, the mark alone with 1 passes, and no mark means no verdict. In the last case the
    // warning line is dropped, leaving gd.
    const Fall faelle[] = {
        {"namen_mit_blank_und_255", "printf 'gd zip #klubwerk-ende#'; exit 255", false, "Nicht ladbar: gd zip."},
        {"abgestuerzt_ohne_ausgabe", "kill -SEGV $$", false, "Konnte nicht geprüft werden."},
        {"nur_marke_mit_1", "printf '#klubwerk-ende#'; exit 1", true,
         "SQLite, Bilder, ZIP und Verschlüsselung sind vorhanden."},
        {"startwarnung_davor", "printf 'Warning: x in Unknown on line 0\\ngd #klubwerk-ende#'", false,
         "Nicht ladbar: gd."},
    };
    auto php = kopie();
    fs::remove(php / "php");
    for (const auto& f : faelle) {
        {
            std::ofstream skript(php / "php");
            // An answer without its own exit falls through to the final printf, so in the last
            // case "ok" follows the end mark and must be ignored.
            skript << "#!/bin/sh\ncase \"$*\" in *extension_loaded*) " << f.antwort
                   << ";; esac\nprintf 'ok\\n'; exit 1\n";
        }
        fs::permissions(php / "php", fs::perms::owner_all);
        auto punkte = lokal_pc_pruefen(host_, zustand_);
        ASSERT_EQ(punkte.size(), 4u) << f.name;
        EXPECT_EQ(punkte[0].name, "PHP") << f.name;
        EXPECT_EQ(punkte[0].hinweis, "PHP startet.") << f.name;
        EXPECT_EQ(punkte[1].ok, f.ok) << f.name;
        EXPECT_EQ(punkte[1].hinweis, f.hinweis) << f.name;
    }
}

TEST_F(LokalPcPruefen, LaufenderServerZaehltAlsPort) {
    // sleep stands in for the server: it runs but never listens, so the point passes on the
    // recorded process and port alone.
    auto server = ServerProzess::starten(Befehl{"/bin/sleep", {"30"}, {}, {}}, test::server_waechter);
    ASSERT_TRUE(server) << server.error();
    {
        // The braces release the lock before zustand_ is handed to the calls below.
        auto z = zustand_.lock();
        z->prozess = *server;
        z->port = 8790;
    }
    EXPECT_EQ(lokal_server_port(zustand_), 8790);
    auto punkte = lokal_pc_pruefen(host_, zustand_);
    EXPECT_TRUE(punkte.back().ok);
    lokal_server_beenden(zustand_);
}

}  // namespace
}  // namespace klubwerk::lokal

// The shipped PHP runtime on its own: a copy of the build's resources/php in a fresh folder
// whose path holds ':' and ';' (the loader's path separators), started with an empty
// environment, must be PHP 8.3 or newer, load every extension of its php.ini, map no file from
// outside its folder (also when the caller sets the loader's variables), fail rather than take
// a library of the system that its lib/ lacks, and started bare as PHP_BINARY read only its own
// configuration, even when a system PHP's configuration is pointed at.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "prozess.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::lokal {
namespace {

namespace fs = std::filesystem;

const fs::path laufzeit = fs::path(KLUBWERK_BAU) / "resources" / "php";

class PhpLaufzeit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(laufzeit / "php")) << "the build lays out " << laufzeit;
        // Copied elsewhere, so that no path of the build folder can be what makes it run.
        kopie_ = temp_.pfad() / "wo:an;ders" / "php";
        fs::create_directories(kopie_.parent_path());
        fs::copy(laufzeit, kopie_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // The runtime's program with an empty environment (no PATH, no PHP settings) plus `umgebung`.
    ProzessAusgabe php(std::vector<std::string> argumente, std::vector<std::string> umgebung = {}) {
        Befehl befehl{"/usr/bin/env", {"-i"}, temp_.pfad(), {}};
        befehl.argumente.insert(befehl.argumente.end(), umgebung.begin(), umgebung.end());
        befehl.argumente.push_back((kopie_ / "php").string());
        befehl.argumente.insert(befehl.argumente.end(), argumente.begin(), argumente.end());
        auto lauf = lokal_prozess_mit_frist(befehl, 30);
        EXPECT_TRUE(lauf) << (lauf ? "" : lauf.error());
        return lauf ? *lauf : ProzessAusgabe{};
    }

    // The extensions that php.ini loads, by the names PHP reports them under, in lower case.
    std::set<std::string> ini_erweiterungen() const {
        std::ifstream ini(kopie_ / "php.ini");
        std::set<std::string> namen;
        std::regex zeile(R"re(^\s*(zend_)?extension\s*=\s*"?(\w+)"?\s*$)re");
        for (std::string z; std::getline(ini, z);) {
            std::smatch m;
            if (std::regex_match(z, m, zeile)) namen.insert(m[2] == "opcache" ? "zend opcache" : std::string(m[2]));
        }
        return namen;
    }

    // PHP reports some names in capitals ("PDO").
    static std::string klein(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    static std::set<std::string> zeilen(const std::string& text) {
        std::set<std::string> menge;
        std::istringstream ein(text);
        for (std::string z; std::getline(ein, z);)
            if (!z.empty()) menge.insert(klein(z));
        return menge;
    }

    test::TempOrdner temp_;
    fs::path kopie_;
};

TEST_F(PhpLaufzeit, IstNeuGenugUndLaedtJedeErweiterungSeinerIni) {
    auto version = php({"-r", "echo PHP_VERSION_ID >= 80300 ? 'ok ' . PHP_VERSION : 'zu alt ' . PHP_VERSION;"});
    EXPECT_TRUE(version.ausgabe.starts_with("ok 8.")) << version.ausgabe << version.fehlerausgabe;

    auto geladen = php({"-r", "echo implode(\"\\n\", get_loaded_extensions());"});
    EXPECT_EQ(geladen.fehlerausgabe, "");
    auto vorhanden = zeilen(geladen.ausgabe);
    auto erwartet = ini_erweiterungen();
    ASSERT_GE(erwartet.size(), 10u);
    for (const auto& name : erwartet) EXPECT_TRUE(vorhanden.contains(name)) << name;
    for (auto eingebaut : {"openssl", "sodium"}) EXPECT_TRUE(vorhanden.contains(eingebaut)) << eingebaut;
}

TEST_F(PhpLaufzeit, BlankGestartetNurDieEigeneKonfiguration) {
    // A system PHP's configuration that must not count: another php.ini and a scan folder.
    auto fremd = temp_.pfad() / "system-php";
    fs::create_directories(fremd / "conf.d");
    std::ofstream(fremd / "php.ini") << "memory_limit = 7M\n";
    std::ofstream(fremd / "conf.d" / "99-fremd.ini") << "memory_limit = 9M\nextension = gibtsnicht\n";
    std::vector<std::string> umgebung{"PHPRC=" + fremd.string(), "PHP_INI_SCAN_DIR=" + (fremd / "conf.d").string()};

    // PHP_BINARY started without any switch, as the CMS starts it for its scheduled commands.
    auto lauf = php({"-r",
                     "passthru(escapeshellarg(PHP_BINARY) . ' -r ' . escapeshellarg("
                     "'echo PHP_BINARY, \"\\n\", php_ini_loaded_file(), \"\\n\", (string) php_ini_scanned_files(), "
                     "\"\\n\", ini_get(\"memory_limit\"), \"\\n\", implode(\",\", get_loaded_extensions());'));"},
                    umgebung);
    EXPECT_EQ(lauf.fehlerausgabe, "");
    std::istringstream ein(lauf.ausgabe);
    std::string binaer, ini, gescannt, speicher, erweiterungen;
    std::getline(ein, binaer);
    std::getline(ein, ini);
    std::getline(ein, gescannt);
    std::getline(ein, speicher);
    std::getline(ein, erweiterungen);
    EXPECT_EQ(fs::path(binaer), fs::canonical(kopie_ / "php"));
    EXPECT_EQ(fs::path(ini), fs::canonical(kopie_ / "php.ini"));
    EXPECT_EQ(gescannt, "");
    EXPECT_EQ(speicher, "256M");
    for (const auto& name : ini_erweiterungen()) EXPECT_NE(klein(erweiterungen).find(name), std::string::npos) << name;
}

// The processes of the group of `leiter` whose program lies in `ordner`.
std::vector<int> gruppe_in(int leiter, const fs::path& ordner) {
    std::vector<int> pids;
    for (const auto& eintrag : fs::directory_iterator("/proc")) {
        auto name = eintrag.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(eintrag.path() / "stat");
        std::string inhalt;
        std::getline(stat, inhalt);
        auto klammer = inhalt.rfind(')');
        if (klammer == std::string::npos) continue;
        std::istringstream felder(inhalt.substr(klammer + 2));
        std::string zustand;
        int eltern = 0, gruppe = 0;
        felder >> zustand >> eltern >> gruppe;
        std::error_code ec;
        auto programm = fs::read_symlink(eintrag.path() / "exe", ec).string();
        if (gruppe == leiter && programm.starts_with(ordner.string() + "/")) pids.push_back(std::stoi(name));
    }
    return pids;
}

// The caller's loader variables name libraries of the system; none of them may reach PHP.
TEST_F(PhpLaufzeit, ServerLaeuftUndBildetNurDateienSeinesOrdnersAb) {
    auto docroot = temp_.pfad() / "public";
    fs::create_directories(docroot);
    std::ofstream(docroot / "index.php") << "<?php echo 'PHP ', PHP_VERSION, ' ', "
                                            "(new PDO('sqlite::memory:'))->query('select 41+1')->fetchColumn();";

    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t laenge = sizeof adresse;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&adresse), &laenge);
    int port = ntohs(adresse.sin_port);
    close(s);

    const std::string system_lib = "/lib/x86_64-linux-gnu/libz.so.1";
    ASSERT_TRUE(fs::exists(system_lib));
    Befehl befehl{"/usr/bin/env",
                  {"-i", "LD_PRELOAD=" + system_lib, "LD_AUDIT=" + system_lib,
                   "LD_LIBRARY_PATH=/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu", (kopie_ / "php").string(), "-S",
                   "127.0.0.1:" + std::to_string(port), "-t", docroot.string()},
                  temp_.pfad(),
                  {}};
    auto server = ServerProzess::starten(befehl, test::server_waechter);
    ASSERT_TRUE(server) << server.error();

    std::string antwort;
    for (int versuch = 0; versuch < 100 && antwort.empty(); ++versuch) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto lauf = lokal_prozess_mit_frist(
            {"/usr/bin/curl", {"-s", "http://127.0.0.1:" + std::to_string(port) + "/"}, {}, {}}, 10);
        if (lauf && lauf->rueckgabecode.code == 0) antwort = lauf->ausgabe;
    }
    EXPECT_TRUE(antwort.starts_with("PHP 8.")) << antwort;
    EXPECT_TRUE(antwort.ends_with(" 42")) << antwort;

    // Every file that the running server has mapped lies in its folder, and no loader variable
    // is in its environment.
    auto ordner = fs::canonical(kopie_);
    auto php = gruppe_in((*server)->pid(), ordner);
    ASSERT_FALSE(php.empty());
    for (int pid : php) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        int dateien = 0;
        for (std::string zeile; std::getline(maps, zeile);) {
            auto schnitt = zeile.find(" /");
            if (schnitt == std::string::npos) continue;
            auto datei = zeile.substr(schnitt + 1);
            if (datei == "/dev/zero" || datei.starts_with("/memfd:") || datei.ends_with(" (deleted)")) continue;
            ++dateien;
            EXPECT_TRUE(datei.starts_with(ordner.string() + "/")) << datei;
        }
        EXPECT_GT(dateien, 10);
        std::ifstream umgebung("/proc/" + std::to_string(pid) + "/environ");
        for (std::string eintrag; std::getline(umgebung, eintrag, '\0');)
            EXPECT_FALSE(eintrag.starts_with("LD_")) << eintrag;
    }
    (*server)->beenden();
}

// The runtime never falls back on the system's folders or loader cache: without its own copy
// of a library that the system has too, it does not start.
TEST_F(PhpLaufzeit, FehlendeBibliothekKommtNichtVomSystem) {
    const std::string name = "libz.so.1";
    if (!fs::exists("/lib/x86_64-linux-gnu/" + name) && !fs::exists("/usr/lib/x86_64-linux-gnu/" + name))
        GTEST_SKIP() << "the system has no " << name << " that could stand in";
    ASSERT_TRUE(fs::exists(kopie_ / "lib" / name));
    fs::remove(kopie_ / "lib" / name);
    auto lauf = php({"-r", "echo 'laeuft';"});
    EXPECT_NE(lauf.rueckgabecode.code, 0u);
    EXPECT_EQ(lauf.ausgabe, "");
    EXPECT_NE(lauf.fehlerausgabe.find(name), std::string::npos) << lauf.fehlerausgabe;
}

}  // namespace
}  // namespace klubwerk::lokal

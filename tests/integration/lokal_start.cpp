// The start flow end to end with the stand-in CMS and the shipped PHP runtime: a fresh site,
// the running server, setup, packing, the stop, and the failures a user can meet.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

#include "einpacken.hpp"
#include "integration/lokal_start_hilfen.hpp"
#include "lokal/befehle.hpp"
#include "pruefen.hpp"
#include "start.hpp"
#include "unit/lokal_ordner_hilfen.hpp"

namespace klubwerk::lokal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::datei_schreiben;
using test::datei_text;
using test::http_holen;

const std::regex install_muster("http://127\\.0\\.0\\.1:(\\d+)/install\\?schluessel=([0-9a-f]{48})&art=verein");

bool bevorzugt(std::uint16_t port) {
    return std::ranges::find(lokal_bevorzugte_ports, port) != lokal_bevorzugte_ports.end();
}

std::uint16_t port_aus(const std::string& adresse) {
    std::smatch t;
    static const std::regex muster("http://127\\.0\\.0\\.1:(\\d+)/.*");
    if (!std::regex_match(adresse, t, muster)) return 0;
    return static_cast<std::uint16_t>(std::stoi(t[1]));
}

// What came after the PC check's closing empty text.
std::vector<std::string> nach_pruefung(std::vector<std::string> texte) {
    auto leer = std::ranges::find(texte, std::string());
    return leer == texte.end() ? texte : std::vector<std::string>(leer + 1, texte.end());
}

// The port of the last start, from the environment file it wrote.
std::uint16_t env_port(const fs::path& site) {
    auto env = datei_text(site / ".env");
    auto pos = env.find("APP_URL=http://127.0.0.1:");
    return pos == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(env.substr(pos + 25)));
}

class LokalStart : public test::LokalEndeZuEnde {};

TEST_F(LokalStart, FrischerOrdnerBisZurVerwaltungUndZumEinpacken) {
    auto erste = lokal_starten(*host_, *zustand_);
    ASSERT_TRUE(erste) << erste.error();
    auto adresse = erste->get<std::string>();
    std::smatch t;
    ASSERT_TRUE(std::regex_match(adresse, t, install_muster)) << adresse;
    auto port = port_aus(adresse);
    EXPECT_TRUE(bevorzugt(port)) << port;
    EXPECT_EQ(datei_text(site() / "storage" / "install-token"), t[2].str());

    auto texte = fortschritt();
    ASSERT_FALSE(texte.empty());
    EXPECT_EQ(texte.front(), "PC wird geprüft \u2026");
    auto danach = nach_pruefung(texte);
    ASSERT_GE(danach.size(), 3u);
    EXPECT_EQ(danach.front(), "Programm wird eingerichtet \u2026");
    EXPECT_EQ(std::vector<std::string>(danach.end() - 2, danach.end()),
              (std::vector<std::string>{"Datenbank wird vorbereitet \u2026", "Lokale Website startet \u2026"}));

    // The site answers on that port, as the program's page would ask it.
    auto instanz = http_holen(port, "/api/v1/instance");
    ASSERT_TRUE(instanz);
    EXPECT_EQ(instanz->status, 200);
    EXPECT_EQ(host::Json::parse(instanz->koerper)["name"], "Turnverein Musterstadt");
    auto env = datei_text(site() / ".env");
    EXPECT_NE(env.find("\nAPP_URL=http://127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("\nDB_DATABASE=\"" + (site() / "database" / "database.sqlite").string() + "\"\n"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((site() / ".env").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::is_regular_file(host_->desktop / "Klubwerk CMS - lokale Website.desktop"));
    EXPECT_EQ(datei_text(site() / "storage" / "desktop-verknuepfung"), "1");

    auto status = lokal_status(*host_, *zustand_);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(), (host::Json{{"vorhanden", true},
                                          {"eingerichtet", false},
                                          {"version", "1.3.5"},
                                          {"paket_version", "1.3.5"},
                                          {"laeuft", true},
                                          {"ordner", site().string()}})
                                  .dump());

    // A second start finds the server running and answers at once, without progress.
    host_->ereignisse_leeren();
    auto zweite = lokal_starten(*host_, *zustand_);
    ASSERT_TRUE(zweite) << zweite.error();
    EXPECT_EQ(zweite->get<std::string>(), adresse);
    EXPECT_TRUE(fortschritt().empty());

    // The CMS's own installer sets the site up; from then on the start answers /admin.
    auto installiert = http_holen(port, adresse.substr(adresse.find("/install")));
    ASSERT_TRUE(installiert);
    EXPECT_EQ(installiert->status, 200) << installiert->koerper;
    EXPECT_TRUE(fs::is_regular_file(site() / "storage" / "installed"));
    auto dritte = lokal_starten(*host_, *zustand_);
    ASSERT_TRUE(dritte) << dritte.error();
    EXPECT_EQ(dritte->get<std::string>(), "http://127.0.0.1:" + std::to_string(port) + "/admin");
    auto verwaltung = http_holen(port, "/admin");
    ASSERT_TRUE(verwaltung);
    EXPECT_NE(verwaltung->koerper.find("ist eingerichtet"), std::string::npos);
    EXPECT_TRUE(lokal_status(*host_, *zustand_).value()["eingerichtet"].get<bool>());

    // Packing: an export left behind (here a link to somewhere else) is removed first.
    datei_schreiben(site() / "storage" / "app" / "public" / "logo.txt", "Vereinslogo");
    datei_schreiben(temp_.pfad() / "woanders.txt", "bleibt");
    auto zip = host_->temp / "klubwerk-vorbereitet.zip";
    fs::create_symlink(temp_.pfad() / "woanders.txt", zip);
    host_->ereignisse_leeren();
    auto gepackt = lokal_einpacken(*host_);
    ASSERT_TRUE(gepackt) << gepackt.error();
    ASSERT_TRUE(fs::is_regular_file(zip));
    EXPECT_FALSE(fs::is_symlink(zip));
    EXPECT_EQ(gepackt->dump(), (host::Json{{"pfad", zip.string()},
                                           {"groesse", fs::file_size(zip)},
                                           {"news", 1},
                                           {"seiten", 1},
                                           {"dateien", 1},
                                           {"version", "1.3.5"}})
                                   .dump());
    EXPECT_EQ(datei_text(temp_.pfad() / "woanders.txt"), "bleibt");
    EXPECT_EQ(fortschritt(), std::vector<std::string>{"Lokale Website wird eingepackt \u2026"});
    int fehler = 0;
    zip_t* archiv = zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &fehler);
    ASSERT_NE(archiv, nullptr) << fehler;
    EXPECT_GE(zip_name_locate(archiv, "database/database.sqlite", 0), 0);
    EXPECT_GE(zip_name_locate(archiv, "storage/app/public/logo.txt", 0), 0);
    zip_discard(archiv);

    // The stop at exit: the server is gone and the port closed.
    int pid = server_pid();
    ASSERT_GT(pid, 0);
    lokal_server_beenden(*zustand_);
    EXPECT_FALSE(lokal_server_port(*zustand_));
    EXPECT_FALSE(http_holen(port, "/"));
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_FALSE(lokal_status(*host_, *zustand_).value()["laeuft"].get<bool>());
}

TEST_F(LokalStart, PlanerLaeuftImAbstandUndEndetMitDemServer) {
    auto adresse = lokal_starten(*host_, *zustand_);
    ASSERT_TRUE(adresse) << adresse.error();
    auto port = port_aus(adresse->get<std::string>());
    auto log = site() / "storage" / "logs" / "schedule.log";
    EXPECT_FALSE(fs::exists(log));  // the command's own thread waits its 60 seconds

    std::thread planer(lokal_planer_schleife, LokalPlaner{host_, zustand_, port}, 300ms);
    auto bis = std::chrono::steady_clock::now() + 20s;
    // The file exists a moment before its line is in it.
    while (datei_text(log).find("schedule:run") == std::string::npos && std::chrono::steady_clock::now() < bis)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(datei_text(log).find("schedule:run"), std::string::npos);

    lokal_server_beenden(*zustand_);
    planer.join();  // ends at its next check
}

TEST_F(LokalStart, PlanerEinesAnderenPortsEndet) {
    auto adresse = lokal_starten(*host_, *zustand_);
    ASSERT_TRUE(adresse) << adresse.error();
    auto port = port_aus(adresse->get<std::string>());
    std::thread planer(lokal_planer_schleife, LokalPlaner{host_, zustand_, static_cast<std::uint16_t>(port + 1)}, 10ms);
    planer.join();
    EXPECT_FALSE(fs::exists(site() / "storage" / "logs" / "schedule.log"));
}

// Listens on 127.0.0.1:port, or answers -1 when another has the port already (which is the
// same case for the tests). A port left in TIME_WAIT by an earlier test is taken too.
int port_belegen(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ja = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0) return fd;
    ::close(fd);
    return -1;
}

TEST_F(LokalStart, AlleBevorzugtenPortsBelegt) {
    std::vector<int> belegt;
    for (auto port : lokal_bevorzugte_ports)
        if (int fd = port_belegen(port); fd >= 0) belegt.push_back(fd);
    auto adresse = lokal_starten(*host_, *zustand_);
    for (int fd : belegt) ::close(fd);
    ASSERT_TRUE(adresse) << adresse.error();
    auto port = port_aus(adresse->get<std::string>());
    EXPECT_FALSE(bevorzugt(port)) << port;
    EXPECT_NE(datei_text(site() / ".env").find("\nAPP_URL=http://127.0.0.1:" + std::to_string(port) + "\n"),
              std::string::npos);
    auto antwort = http_holen(port, "/api/v1/instance");
    ASSERT_TRUE(antwort);
    EXPECT_EQ(antwort->status, 200);
}

TEST_F(LokalStart, ScheiterndesMigrateStartetKeinenServer) {
    datei_schreiben(site() / "database" / "database.sqlite", "keine SQLite-Datenbank, nur Text");
    auto ergebnis = lokal_starten(*host_, *zustand_);
    ASSERT_FALSE(ergebnis);
    EXPECT_TRUE(ergebnis.error().starts_with("Befehl \u201Emigrate --force\u201C fehlgeschlagen: "))
        << ergebnis.error();
    EXPECT_NE(ergebnis.error().find("file is not a database"), std::string::npos) << ergebnis.error();
    EXPECT_EQ(fortschritt().back(), "Datenbank wird vorbereitet \u2026");
    EXPECT_EQ(server_pid(), -1);
    EXPECT_FALSE(lokal_server_port(*zustand_));
    // What was done stays: the site is unpacked and its environment file written.
    EXPECT_TRUE(fs::is_regular_file(site() / "artisan"));
    EXPECT_TRUE(fs::is_regular_file(site() / ".env"));
}

TEST_F(LokalStart, ZweiStartsZugleichGebenEinenServer) {
    std::expected<host::Json, std::string> a, b;
    std::thread erster([&] { a = lokal_starten(*host_, *zustand_); });
    std::thread zweiter([&] { b = lokal_starten(*host_, *zustand_); });
    erster.join();
    zweiter.join();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(std::ranges::count(fortschritt(), std::string("PC wird geprüft \u2026")), 1);
}

// A second program of the same user: its own state and host, the same site folder. Only one
// of the two unpacks, migrates and serves; the other says why it does not.
TEST_F(LokalStart, ZweiProgrammeAufEinemOrdnerGebenEinenServer) {
    auto* zweiter_host = new test::AufzeichnenderHost;
    zweiter_host->ressourcen = host_->ressourcen;
    zweiter_host->daten = host_->daten;
    zweiter_host->desktop = host_->desktop;
    zweiter_host->temp = host_->temp;
    zweiter_host->programm = host_->programm;
    auto* zweiter_zustand = new LokalState;

    std::expected<host::Json, std::string> a, b;
    std::thread erster([&] { a = lokal_starten(*host_, *zustand_); });
    std::thread zweiter([&] { b = lokal_starten(*zweiter_host, *zweiter_zustand); });
    erster.join();
    zweiter.join();
    EXPECT_NE(a.has_value(), b.has_value());
    auto& fehler = a ? b : a;
    ASSERT_FALSE(fehler);
    EXPECT_EQ(fehler.error(), lokal_ordner_belegt_text);
    EXPECT_NE(lokal_server_port(*zustand_).has_value(), lokal_server_port(*zweiter_zustand).has_value());

    // The program that ends lets the other one in, once its server is gone.
    auto& beendet = a ? *zustand_ : *zweiter_zustand;
    auto& danach = a ? *zweiter_zustand : *zustand_;
    auto& danach_host = a ? *zweiter_host : *host_;
    lokal_server_beenden(beendet);
    beendet.lock()->ordner_sperre.reset();
    auto wieder = lokal_starten(danach_host, danach);
    ASSERT_TRUE(wieder) << wieder.error();
    auto antwort = http_holen(port_aus(wieder->get<std::string>()), "/api/v1/instance");
    ASSERT_TRUE(antwort);
    EXPECT_EQ(antwort->status, 200);
    lokal_server_beenden(danach);
}

// Another takes the checked port before PHP binds it: the start goes on with the next port.
TEST_F(LokalStart, PortImSpaltGenommenNaechsterKandidat) {
    std::vector<std::uint16_t> versucht;
    int belegt = -1;
    auto ergebnis = lokal_website_starten(*host_, *zustand_, [&](std::uint16_t port) {
        versucht.push_back(port);
        if (versucht.size() > 1) return;
        belegt = port_belegen(port);
    });
    ASSERT_TRUE(ergebnis) << ergebnis.error();
    ASSERT_GE(versucht.size(), 2u);
    auto port = port_aus(*ergebnis);
    EXPECT_EQ(port, versucht.back());
    EXPECT_NE(port, versucht.front());
    EXPECT_EQ(env_port(site()), port);
    EXPECT_EQ(lokal_server_port(*zustand_), port);
    auto antwort = http_holen(port, "/api/v1/instance");
    if (belegt >= 0) ::close(belegt);
    ASSERT_TRUE(antwort);
    EXPECT_EQ(antwort->status, 200);
    EXPECT_EQ(std::ranges::count(fortschritt(), std::string("Lokale Website startet \u2026")), 1);
}

TEST_F(LokalStart, BeendeterServerWirdNeuGestartet) {
    auto erste = lokal_starten(*host_, *zustand_);
    ASSERT_TRUE(erste) << erste.error();
    int pid = server_pid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    auto bis = std::chrono::steady_clock::now() + 10s;
    while (lokal_server_port(*zustand_) && std::chrono::steady_clock::now() < bis) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(lokal_status(*host_, *zustand_).value()["laeuft"].get<bool>());

    host_->ereignisse_leeren();
    auto zweite = lokal_starten(*host_, *zustand_);
    ASSERT_TRUE(zweite) << zweite.error();
    EXPECT_NE(server_pid(), pid);
    auto texte = fortschritt();
    EXPECT_EQ(texte.front(), "PC wird geprüft \u2026");
    // The site is current: nothing is unpacked again.
    EXPECT_EQ(nach_pruefung(texte),
              (std::vector<std::string>{"Datenbank wird vorbereitet \u2026", "Lokale Website startet \u2026"}));
    auto antwort = http_holen(port_aus(zweite->get<std::string>()), "/api/v1/instance");
    ASSERT_TRUE(antwort);
    EXPECT_EQ(antwort->status, 200);
}

TEST_F(LokalStart, GescheitertePcPruefungEntpacktNichts) {
    // A resource folder with the package but without PHP, and a data folder that is a file.
    datei_schreiben(host_->daten, "eine Datei");
    auto ressourcen = temp_.pfad() / "app";
    fs::create_directories(ressourcen / "resources");
    fs::copy_file(bau_ / "resources" / "paket.zip", ressourcen / "resources" / "paket.zip");
    fs::copy_file(bau_ / "resources" / "paket.json", ressourcen / "resources" / "paket.json");
    host_->ressourcen = ressourcen;

    auto ergebnis = lokal_starten(*host_, *zustand_);
    ASSERT_FALSE(ergebnis);
    auto zeilen = lokal_fehlerzeilen_sammeln(lokal_pc_pruefen(*host_, *zustand_));
    ASSERT_GE(zeilen.size(), 2u);
    std::string erwartet;
    for (const auto& z : zeilen) erwartet += (erwartet.empty() ? "" : "\n") + z;
    EXPECT_EQ(ergebnis.error(), erwartet);
    EXPECT_FALSE(ergebnis.error().ends_with("\n"));
    EXPECT_FALSE(fs::exists(site() / "artisan"));
    EXPECT_EQ(server_pid(), -1);
}

// No child of this process is left, running or unreaped (the earlier tests' servers were
// stopped in their tear-down, and a failed start leaves no scheduler).
bool keine_kinder() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

TEST_F(LokalStart, VergifteterZustandStopptDenNeuenServer) {
    try {
        auto zustand = zustand_->lock();
        throw std::runtime_error("mitten im Ersetzen");
    } catch (const std::runtime_error&) {}
    auto ergebnis = lokal_starten(*host_, *zustand_);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), "Interner Fehler");
    // PHP may not listen yet when the start answers: that the port is closed proves little.
    EXPECT_EQ(server_pid(), -1);
    EXPECT_TRUE(keine_kinder());
    auto port = env_port(site());
    ASSERT_NE(port, 0);
    EXPECT_FALSE(http_holen(port, "/"));
}

TEST_F(LokalStart, NachDemStoppBeimBeendenBleibtKeinServer) {
    lokal_server_beenden(*zustand_);
    auto ergebnis = lokal_starten(*host_, *zustand_);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), "Lokale Website konnte nicht starten: Das Programm wird beendet.");
    EXPECT_EQ(server_pid(), -1);
    EXPECT_TRUE(keine_kinder());
    auto port = env_port(site());
    ASSERT_NE(port, 0);
    EXPECT_FALSE(http_holen(port, "/"));
}

// The readiness probe alone, with stand-ins for the server.
class LokalBereit : public ::testing::Test {
protected:
    static std::shared_ptr<ServerProzess> starten(std::vector<std::string> argumente) {
        Befehl befehl{"/bin/sleep", std::move(argumente), std::nullopt, {}};
        auto server = ServerProzess::starten(befehl, test::server_waechter);
        if (!server) throw std::runtime_error(server.error());
        return *server;
    }
};

TEST_F(LokalBereit, FremdeSiteAufDemPortGiltNichtAlsUnsere) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    socklen_t laenge = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &laenge);
    auto port = ntohs(a.sin_port);

    // Our "server" never listens and ends after a second, as PHP does when the port is taken.
    auto server = starten({"1"});
    auto anfang = std::chrono::steady_clock::now();
    auto ergebnis = lokal_warten_bis_bereit(*server, port);
    auto dauer = std::chrono::steady_clock::now() - anfang;
    ::close(fd);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), "Die lokale Website antwortet nicht.");
    EXPECT_LT(dauer, 10s);  // its end is noticed, not waited out
}

TEST_F(LokalBereit, OhneAntwortEndetDieFrist) {
    auto server = starten({"30"});
    auto port = lokal_freien_port_suchen().value();
    auto anfang = std::chrono::steady_clock::now();
    auto ergebnis = lokal_warten_bis_bereit(*server, port, 500ms);
    auto dauer = std::chrono::steady_clock::now() - anfang;
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), "Die lokale Website antwortet nicht.");
    EXPECT_GT(dauer, 500ms);
    EXPECT_TRUE(server->laeuft().value());  // the probe does not stop it
    server->beenden();
}

}  // namespace
}  // namespace klubwerk::lokal

// The free-port search and the server state: check, stop at exit, process group.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "lokal/zustand.hpp"
#include "prozess.hpp"
#include "server.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::lokal {
namespace {

// A listening socket on 127.0.0.1 that holds its port while it lives.
class Belegt {
public:
    explicit Belegt(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t l = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
        port_ = ntohs(a.sin_port);
    }
    ~Belegt() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Two ports that were free a moment ago, as stand-ins for the preferred list.
std::vector<std::uint16_t> zwei_ports() {
    Belegt a(0), b(0);
    return {a.port(), b.port()};
}

TEST(LokalFreienPortSuchen, BevorzugteReihenfolgeDannSystemport) {
    auto ports = zwei_ports();
    EXPECT_EQ(lokal_freien_port_suchen(ports), ports[0]);
    {
        Belegt erster(ports[0]);
        ASSERT_TRUE(erster.ok());
        EXPECT_EQ(lokal_freien_port_suchen(ports), ports[1]);
        Belegt zweiter(ports[1]);
        ASSERT_TRUE(zweiter.ok());
        auto system = lokal_freien_port_suchen(ports);
        ASSERT_TRUE(system);
        EXPECT_NE(*system, ports[0]);
        EXPECT_NE(*system, ports[1]);
        EXPECT_NE(*system, 0);
    }
}

TEST(LokalFreienPortSuchen, DieAchtBevorzugtenPorts) {
    EXPECT_EQ(lokal_bevorzugte_ports,
              (std::array<std::uint16_t, 8>{8790, 8791, 8792, 8793, 18790, 28790, 38790, 48790}));
}

bool lebt(pid_t pid) {
    // A zombie still answers kill(pid, 0); it counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string inhalt;
    if (!std::getline(stat, inhalt)) return false;
    auto klammer = inhalt.rfind(')');
    return klammer != std::string::npos && inhalt.size() > klammer + 2 && inhalt[klammer + 2] != 'Z';
}

bool endet_bald(pid_t pid) {
    for (int i = 0; i < 50 && lebt(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !lebt(pid);
}

pid_t pid_lesen(const std::filesystem::path& datei) {
    for (int i = 0; i < 100; ++i) {
        std::ifstream f(datei);
        pid_t pid = 0;
        if (f >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

class LokalServerZustand : public ::testing::Test {
protected:
    // A stand-in server that forks a worker, as PHP_CLI_SERVER_WORKERS does.
    Befehl server_befehl() const {
        return {
            "/bin/sh", {"-c", "sleep 30 & echo $! > \"$1\"; wait", "sh", (temp_.pfad() / "arbeiter").string()}, {}, {}};
    }
    std::shared_ptr<ServerProzess> server_starten() {
        auto s = ServerProzess::starten(server_befehl(), test::server_waechter);
        EXPECT_TRUE(s) << s.error();
        return s ? *s : nullptr;
    }
    void speichern(std::shared_ptr<ServerProzess> s, std::uint16_t port) {
        auto z = zustand_.lock();
        z->prozess = std::move(s);
        z->port = port;
    }
    test::TempOrdner temp_;
    test::AufzeichnenderHost host_;
    LokalState zustand_;
};

TEST_F(LokalServerZustand, PortNurSolangeDerServerLaeuft) {
    EXPECT_EQ(lokal_server_port(zustand_), std::nullopt);
    auto server = server_starten();
    ASSERT_TRUE(server);
    speichern(server, 8790);
    EXPECT_EQ(lokal_server_port(zustand_), 8790);
    ::kill(server->pid(), SIGKILL);
    for (int i = 0; i < 100 && lokal_server_port(zustand_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(lokal_server_port(zustand_), std::nullopt);
    // The check changes nothing: the ended server stays stored with its port.
    auto z = zustand_.lock();
    EXPECT_TRUE(z->prozess);
    EXPECT_EQ(z->port, 8790);
}

TEST_F(LokalServerZustand, BeendenToetetDieGanzeGruppeUndSchliesst) {
    auto server = server_starten();
    ASSERT_TRUE(server);
    pid_t arbeiter = pid_lesen(temp_.pfad() / "arbeiter");
    ASSERT_GT(arbeiter, 0);
    pid_t leiter = server->pid();
    speichern(std::move(server), 8791);

    lokal_server_beenden(zustand_);
    EXPECT_FALSE(lebt(leiter));
    EXPECT_TRUE(endet_bald(arbeiter));
    auto z = zustand_.lock();
    EXPECT_FALSE(z->prozess);
    EXPECT_FALSE(z->port);
    EXPECT_TRUE(z->geschlossen);
}

TEST_F(LokalServerZustand, GiftmarkeKeinPortAberBeendenStopptTrotzdem) {
    auto server = server_starten();
    ASSERT_TRUE(server);
    pid_t leiter = server->pid();
    speichern(std::move(server), 8792);
    try {
        auto z = zustand_.lock();
        throw std::runtime_error("halb geändert");
    } catch (const std::runtime_error&) {}
    ASSERT_TRUE(zustand_.lock().poisoned());
    EXPECT_EQ(lokal_server_port(zustand_), std::nullopt);
    lokal_server_beenden(zustand_);
    EXPECT_FALSE(lebt(leiter));
    EXPECT_FALSE(zustand_.lock()->port);
}

TEST_F(LokalServerZustand, OhneServerLeertBeendenNurDenPort) {
    zustand_.lock()->port = 8793;
    lokal_server_beenden(zustand_);
    auto z = zustand_.lock();
    EXPECT_FALSE(z->port);
    EXPECT_TRUE(z->geschlossen);
}

// The exit comes while a start has spawned its server but not yet stored it. The process ends
// right after the stop at exit, so no server of that start, nor its worker, may live once the
// stop returns: the stop waits for the start in flight and then finds its server stored.
TEST_F(LokalServerZustand, BeendenMittenImStartLaesstKeinenServerZurueck) {
    std::mutex m;
    std::condition_variable cv;
    pid_t leiter = 0;
    bool weiter = false;
    std::expected<std::shared_ptr<ServerProzess>, std::string> ergebnis;
    std::thread start([&] {
        ergebnis = lokal_server_starten_und_ablegen(zustand_, server_befehl(), test::server_waechter, 8794,
                                                    [&](ServerProzess& s) {
                                                        std::unique_lock l(m);
                                                        leiter = s.pid();
                                                        cv.notify_all();
                                                        cv.wait(l, [&] { return weiter; });
                                                    });
    });
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return leiter > 0; }));
    }
    pid_t arbeiter = pid_lesen(temp_.pfad() / "arbeiter");
    ASSERT_GT(arbeiter, 0);

    std::atomic<bool> gestoppt = false;
    bool leiter_lebte = true;
    bool arbeiter_lebte = true;
    std::thread ende([&] {
        lokal_server_beenden(zustand_);
        // What std::quick_exit right after the hook would leave behind.
        leiter_lebte = lebt(leiter);
        arbeiter_lebte = !endet_bald(arbeiter);
        gestoppt = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(gestoppt);
    {
        std::lock_guard l(m);
        weiter = true;
    }
    cv.notify_all();
    ende.join();
    start.join();
    EXPECT_FALSE(leiter_lebte);
    EXPECT_FALSE(arbeiter_lebte);
    EXPECT_FALSE(lebt(leiter));
    EXPECT_TRUE(ergebnis);
    auto z = zustand_.lock();
    EXPECT_FALSE(z->prozess);
    EXPECT_TRUE(z->geschlossen);
}

// After the stop at exit a start spawns nothing; before it, a start replaces a stored server.
TEST_F(LokalServerZustand, StartNachDemBeendenStartetNichtsDavorErsetztEr) {
    auto alt = server_starten();
    ASSERT_TRUE(alt);
    pid_t alt_pid = alt->pid();
    speichern(std::move(alt), 8795);
    auto neu = lokal_server_starten_und_ablegen(zustand_, server_befehl(), test::server_waechter, 8796);
    ASSERT_TRUE(neu) << neu.error();
    EXPECT_FALSE(lebt(alt_pid));
    EXPECT_EQ(zustand_.lock()->port, 8796);
    pid_t neu_pid = (*neu)->pid();

    lokal_server_beenden(zustand_);
    EXPECT_FALSE(lebt(neu_pid));
    bool gestartet = false;
    auto danach = lokal_server_starten_und_ablegen(zustand_, server_befehl(), test::server_waechter, 8797,
                                                   [&](ServerProzess&) { gestartet = true; });
    ASSERT_FALSE(danach);
    EXPECT_EQ(danach.error(), "Lokale Website konnte nicht starten: Das Programm wird beendet.");
    EXPECT_FALSE(gestartet);
    EXPECT_FALSE(zustand_.lock()->prozess);
}

bool endet_binnen(pid_t pid, std::chrono::milliseconds frist) {
    for (auto bis = std::chrono::steady_clock::now() + frist; lebt(pid) && std::chrono::steady_clock::now() < bis;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !lebt(pid);
}

// The program's end, however it comes, ends its server with the server's workers: a child of
// this test plays the program, starts the server and is killed with SIGKILL.
TEST_F(LokalServerZustand, ProgrammMitSigkillBeendetNimmtDenServerMit) {
    int rohr[2];
    ASSERT_EQ(::pipe(rohr), 0);
    pid_t programm = ::fork();
    ASSERT_GE(programm, 0);
    if (programm == 0) {
        ::close(rohr[0]);
        auto s = ServerProzess::starten(server_befehl(), test::server_waechter);
        pid_t leiter = s ? (*s)->pid() : 0;
        (void)!::write(rohr[1], &leiter, sizeof leiter);
        for (;;) ::pause();
    }
    ::close(rohr[1]);
    pid_t leiter = 0;
    auto gelesen = ::read(rohr[0], &leiter, sizeof leiter);
    ::close(rohr[0]);
    pid_t arbeiter = leiter > 0 ? pid_lesen(temp_.pfad() / "arbeiter") : 0;

    ::kill(programm, SIGKILL);
    ::waitpid(programm, nullptr, 0);
    ASSERT_EQ(gelesen, static_cast<ssize_t>(sizeof leiter));
    ASSERT_GT(leiter, 0);
    ASSERT_GT(arbeiter, 0);
    EXPECT_TRUE(endet_binnen(leiter, std::chrono::seconds(2)));
    EXPECT_TRUE(endet_binnen(arbeiter, std::chrono::seconds(2)));
}

// A server that ends by itself takes its workers with it, before anyone asks.
TEST_F(LokalServerZustand, EndetDerServerGehenSeineArbeiterMit) {
    Befehl befehl{"/bin/sh", {"-c", "sleep 30 & echo $! > \"$1\"", "sh", (temp_.pfad() / "arbeiter").string()}, {}, {}};
    auto server = ServerProzess::starten(befehl, test::server_waechter);
    ASSERT_TRUE(server) << server.error();
    pid_t arbeiter = pid_lesen(temp_.pfad() / "arbeiter");
    ASSERT_GT(arbeiter, 0);
    EXPECT_TRUE(endet_binnen(arbeiter, std::chrono::seconds(2)));
    EXPECT_EQ((*server)->laeuft(), false);
}

// The site folder's lock: one state at a time, and held by its server's group as long as that
// lives, also after the state let go of it (a program that ended while its server still ends).
TEST_F(LokalServerZustand, OrdnerSperreEinZustandUndSeinServer) {
    auto ordner = temp_.pfad() / "lokal";
    LokalState anderer;
    ASSERT_TRUE(lokal_ordner_sperren(zustand_, ordner));
    EXPECT_TRUE(lokal_ordner_sperren(zustand_, ordner)) << "held already";
    EXPECT_EQ(lokal_ordner_sperren(anderer, ordner), std::unexpected(lokal_ordner_belegt_text));

    auto server = lokal_server_starten_und_ablegen(zustand_, server_befehl(), test::server_waechter, 8798);
    ASSERT_TRUE(server) << server.error();
    ASSERT_GT(pid_lesen(temp_.pfad() / "arbeiter"), 0);
    zustand_.lock()->ordner_sperre.reset();
    EXPECT_EQ(lokal_ordner_sperren(anderer, ordner), std::unexpected(lokal_ordner_belegt_text));
    // The group's processes close the lock as they end, a moment after the leader was reaped.
    lokal_server_beenden(zustand_);
    bool frei = false;
    for (int i = 0; i < 100 && !frei; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
        frei = lokal_ordner_sperren(anderer, ordner).has_value();
    EXPECT_TRUE(frei);
    EXPECT_TRUE(std::filesystem::is_regular_file(temp_.pfad() / "lokal.sperre"));
}

TEST(LokalServerProzess, StartfehlerMitSystemtext) {
    auto s = ServerProzess::starten(Befehl{"/gibt/es/nicht", {}, {}, {}}, test::server_waechter);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "No such file or directory (os error 2)");
}

TEST(LokalFortschritt, MeldetTextAlsEreignis) {
    test::AufzeichnenderHost host;
    lokal_fortschritt_melden(host, "Lokale Website startet \u2026");
    lokal_fortschritt_melden(host, "");
    auto e = host.ereignisse("lokal-fortschritt");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].payload, host::Json("Lokale Website startet \u2026"));
    EXPECT_EQ(e[1].payload, host::Json(""));
}

}  // namespace
}  // namespace klubwerk::lokal

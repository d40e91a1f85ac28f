// Real children through the time-limited runner, and `artisan` through the shipped PHP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "prozess.hpp"
#include "server.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::lokal {
namespace {

using Uhr = std::chrono::steady_clock;

// The binary inside the build's resource folder, started directly and not through a host.
std::filesystem::path fs_php() { return std::filesystem::path(KLUBWERK_BAU) / "resources" / "php" / "php"; }

// The "sh" after the script becomes $0, so the first entry of `argumente` is $1, the second $2.
// Tests pass paths this way instead of splicing them into the script, where the shell would parse
// them; the script still has to quote "$1".
Befehl sh(const std::string& skript, std::vector<std::string> argumente = {}) {
    Befehl b{"/bin/sh", {"-c", skript, "sh"}, {}, {}};
    b.argumente.insert(b.argumente.end(), argumente.begin(), argumente.end());
    return b;
}

// The state letter is found from the last ')', because the program name in the parentheses may
// itself contain spaces or ')'. In "12 (sh) Z 1" the last ')' is at index 6 and the state at index
// 8. A zombie counts as dead: a killed orphan can stay in that state until the process that
// inherits it collects it.
bool lebt(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string inhalt;
    if (!std::getline(stat, inhalt)) return false;
    auto klammer = inhalt.rfind(')');
    return klammer != std::string::npos && inhalt.size() > klammer + 2 && inhalt[klammer + 2] != 'Z';
}

// Gives 0 when the file is missing or holds no number, so callers check for a positive value
// before they use the pid.
pid_t pid_aus(const std::filesystem::path& datei) {
    std::ifstream f(datei);
    pid_t pid = 0;
    f >> pid;
    return pid;
}

TEST(LokalProzessMitFrist, KindEndetVorDerFrist) {
    auto lauf = lokal_prozess_mit_frist(sh("echo hallo; echo fehler >&2; exit 3"), 5);
    ASSERT_TRUE(lauf) << lauf.error();
    EXPECT_EQ(lauf->ausgabe, "hallo\n");
    EXPECT_EQ(lauf->fehlerausgabe, "fehler\n");
    EXPECT_EQ(lauf->rueckgabecode, (Rueckgabecode{3, 0}));
}

TEST(LokalProzessMitFrist, SignalUndStartfehler) {
    // The shell sends the signal to itself. SIGSEGV is 11 on Linux, which is the number in the
    // text below; the code must be nonzero too, so that a caller looking only at it still sees a
    // failure.
    auto lauf = lokal_prozess_mit_frist(sh("kill -SEGV $$"), 5);
    ASSERT_TRUE(lauf) << lauf.error();
    EXPECT_EQ(lauf->rueckgabecode.signal, SIGSEGV);
    EXPECT_NE(lauf->rueckgabecode.code, 0u);
    EXPECT_EQ(lokal_rueckgabecode_text(lauf->rueckgabecode), "abgestürzt (Signal 11)");

    // A program that cannot be started is an error of the call itself, not a run with some exit
    // code.
    auto fehlt = lokal_prozess_mit_frist(Befehl{"/gibt/es/nicht/php", {}, {}, {}}, 5);
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(), "No such file or directory (os error 2)");
}

TEST(LokalProzessMitFrist, UeberschreitetZweiSekundenWirdGetoetetUndGeerntet) {
    test::TempOrdner temp;
    auto start = Uhr::now();
    // The shell records its own pid and that of its background sleep, then stays in `wait`, so
    // both are alive when the limit of 2 seconds passes.
    auto lauf = lokal_prozess_mit_frist(sh("echo $$ > \"$1\"; sleep 30 & echo $! > \"$2\"; wait",
                                           {(temp.pfad() / "kind").string(), (temp.pfad() / "enkel").string()}),
                                        2);
    auto dauer = Uhr::now() - start;
    ASSERT_FALSE(lauf);
    EXPECT_EQ(lauf.error(), "reagiert nicht innerhalb von 2 Sekunden \u2013 vermutlich hält ein Virenscanner php fest");
    EXPECT_GE(dauer, std::chrono::seconds(2));
    // Polled every 100 ms; the bound is loose so a busy machine does not fail it.
    EXPECT_LT(dauer, std::chrono::milliseconds(2900));
    pid_t kind = pid_aus(temp.pfad() / "kind"), enkel = pid_aus(temp.pfad() / "enkel");
    ASSERT_GT(kind, 0);
    ASSERT_GT(enkel, 0);
    // Reaped: not even a zombie is left; the grandchild went with the group.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(kind)));
    // The grandchild is not a child of this test, so its end can only be polled for, here for
    // about one second.
    for (int i = 0; i < 50 && lebt(enkel); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(lebt(enkel));
}

// What a child leaves running in the background when it ends by itself (as a scheduler does
// with its tasks) is not killed with it, and its open pipes do not hold the runner up.
TEST(LokalProzessMitFrist, HintergrundprozessEinesBeendetenKindesBleibt) {
    test::TempOrdner temp;
    auto lauf =
        lokal_prozess_mit_frist(sh("sleep 30 & echo $! > \"$1\"; echo fertig", {(temp.pfad() / "enkel").string()}), 5);
    ASSERT_TRUE(lauf) << lauf.error();
    EXPECT_EQ(lauf->ausgabe, "fertig\n");
    pid_t enkel = pid_aus(temp.pfad() / "enkel");
    // A pid of 0 passed to kill below would signal the test's own process group.
    ASSERT_GT(enkel, 0);
    EXPECT_TRUE(lebt(enkel));
    ::kill(enkel, SIGKILL);
}

TEST(LokalProzessMitFrist, EinMegabyteAufBeidenAusgabenWirdNichtGetoetet) {
    // Each stream gets far more than the 64 KiB a Linux pipe holds by default. The shell fills
    // stdout first and stderr second, so a runner that read stdout to its end before touching
    // stderr would leave the child blocked until the limit.
    auto lauf = lokal_prozess_mit_frist(
        sh("head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2; echo ende"), 10);
    ASSERT_TRUE(lauf) << lauf.error();
    EXPECT_EQ(lauf->ausgabe, std::string(1048576, 'a') + "ende\n");
    EXPECT_EQ(lauf->fehlerausgabe, std::string(1048576, 'b'));
    EXPECT_EQ(lauf->rueckgabecode, (Rueckgabecode{0, 0}));
}

TEST(LokalProzessMitFrist, NullgeraetUmgebungArbeitsordnerUndKeineGeerbtenDeskriptoren) {
    test::TempOrdner temp;
    ::setenv("KLUBWERK_TEST_WEG", "alt", 1);
    // `cat` returns at once and prints nothing only if standard input is at its end. The listing
    // is of the shell's descriptors ($$), not those of `ls`, so 0, 1 and 2 are all that may
    // appear.
    Befehl b = sh("cat; echo \"[$PHP_INI_SCAN_DIR][$KLUBWERK_TEST_WEG]\"; pwd; ls /proc/$$/fd");
    b.arbeitsordner = temp.pfad();
    // "neu" has to win over the "alt" that the child would otherwise inherit from this process.
    b.umgebung = {{"PHP_INI_SCAN_DIR", ""}, {"KLUBWERK_TEST_WEG", "neu"}};
    auto lauf = lokal_prozess_mit_frist(b, 5);
    ::unsetenv("KLUBWERK_TEST_WEG");
    ASSERT_TRUE(lauf) << lauf.error();
    EXPECT_EQ(lauf->ausgabe, "[][neu]\n" + temp.pfad().string() + "\n0\n1\n2\n");
}

// A bare TCP connect without a request: true means that something listens on the port, not that
// PHP can serve a page.
bool antwortet(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// PHP's server with workers: they outlive a signal to the parent alone, so the whole group
// has to go.
TEST(LokalServerProzess, PhpServerMitArbeiternGehtGanz) {
    test::TempOrdner temp;
    auto port = lokal_freien_port_suchen();
    ASSERT_TRUE(port);
    Befehl b{fs_php(),
             {"-n", "-S", "127.0.0.1:" + std::to_string(*port), "-t", temp.pfad().string()},
             temp.pfad(),
             {{"PHP_CLI_SERVER_WORKERS", "2"}, {"PHP_INI_SCAN_DIR", ""}}};
    auto server = ServerProzess::starten(b, test::server_waechter);
    ASSERT_TRUE(server) << server.error();
    for (int i = 0; i < 100 && !antwortet(*port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(antwortet(*port));
    EXPECT_EQ((*server)->laeuft(), true);

    // PHP and its two workers, below the supervisor.
    std::vector<pid_t> arbeiter;
    // Walks the process tree with `offen` as a stack, starting at the supervisor, whose own pid is
    // not recorded. It yields PHP and then its two workers, hence at least 3. This has to happen
    // before the server is ended, since the parent links in /proc vanish with the processes.
    for (std::vector<pid_t> offen{(*server)->pid()}; !offen.empty();) {
        auto p = offen.back();
        offen.pop_back();
        std::ifstream kinder("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children");
        for (pid_t k; kinder >> k;) {
            arbeiter.push_back(k);
            offen.push_back(k);
        }
    }
    EXPECT_GE(arbeiter.size(), 3u);

    (*server)->beenden();
    EXPECT_EQ((*server)->laeuft(), false);
    for (pid_t p : arbeiter) {
        for (int i = 0; i < 50 && lebt(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(lebt(p)) << p;
    }
    EXPECT_FALSE(antwortet(*port));
}

// Runs the build's PHP on a small script that each test writes in place of the real `artisan`, in
// a data folder of its own.
class LokalArtisan : public ::testing::Test {
protected:
    void SetUp() override {
        host_.ressourcen = KLUBWERK_BAU;
        host_.daten = temp_.pfad();
        std::filesystem::create_directories(temp_.pfad() / "lokal");
    }
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before PHP reads it.
    void artisan(const std::string& php) { std::ofstream(temp_.pfad() / "lokal" / "artisan") << "<?php\n" << php; }
    test::TempOrdner temp_;
    test::AufzeichnenderHost host_;
};

TEST_F(LokalArtisan, ExitcodeEinsGibtBefehlUndBeideAusgabenGetrimmt) {
    artisan("fwrite(STDOUT, \"  Migration fehlgeschlagen  \\n\"); fwrite(STDERR, \"SQLSTATE[HY000]\\n\"); exit(1);");
    auto r = lokal_artisan(host_, {"migrate", "--force"});
    ASSERT_FALSE(r);
    // Each output is trimmed by itself and the two are joined without a separator, stdout first;
    // trimming only the joined text would leave the blanks after "fehlgeschlagen".
    EXPECT_EQ(r.error(), "Befehl \u201Emigrate --force\u201C fehlgeschlagen: Migration fehlgeschlagenSQLSTATE[HY000]");
}

TEST_F(LokalArtisan, FehlertextAuf600ZeichenGekuerzt) {
    artisan("echo str_repeat('ü', 1000); exit(2);");
    auto r = lokal_artisan(host_, {"schedule:run"});
    ASSERT_FALSE(r);
    const std::string anfang = "Befehl \u201Eschedule:run\u201C fehlgeschlagen: ";
    std::string erwartet = anfang;
    // The limit covers the whole message, so 562 of the 1000 "ü" remain. They take two bytes each
    // in UTF-8, which shows that characters are counted and not bytes.
    for (int i = 0; i < 600 - 38; ++i) erwartet += "ü";  // the beginning has 38 characters
    EXPECT_EQ(r.error(), erwartet);
}

TEST_F(LokalArtisan, ErfolgGibtAusgabeUngetrimmtImSiteOrdner) {
    // getenv gives false for an unset variable, so "leer" proves that it is set and empty.
    artisan(
        "echo \"  \", $argv[1], ' ', getcwd(), ' ', getenv('PHP_INI_SCAN_DIR') === '' ? 'leer' : 'gesetzt', \"\\n\\n\";");
    auto r = lokal_artisan(host_, {"lokal:export"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "  lokal:export " + (temp_.pfad() / "lokal").string() + " leer\n\n");
}

TEST_F(LokalArtisan, OhnePhpDerFehlendePhpText) {
    // This folder holds no PHP, and no script was written either; the missing PHP is what must be
    // reported.
    host_.ressourcen = temp_.pfad();
    auto r = lokal_artisan(host_, {"migrate"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Dieses Setup enthält kein PHP für die lokale Vorbereitung. Bitte das vollständige Setup verwenden.");
}

}  // namespace
}  // namespace klubwerk::lokal

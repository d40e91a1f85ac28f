// The child processes on POSIX: posix_spawn with a new process group, the pipes drained by
// poll, the group killed and reaped with waitid and killpg, and the server's lifeline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "base/fd.hpp"
#include "base/fd_io.hpp"
#include "base/system_error.hpp"
#include "prozess_plattform.hpp"

extern char** environ;

namespace klubwerk::lokal {

namespace {

using Uhr = std::chrono::steady_clock;

struct Rohr {
    base::Fd lesen, schreiben;
};

std::expected<Rohr, base::SystemError> rohr_oeffnen() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(base::last_system_error());
    Rohr r{base::Fd(fds[0]), base::Fd(fds[1])};
    int flags = ::fcntl(fds[0], F_GETFL);
    if (flags < 0 || ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(base::last_system_error());
    return r;
}

// A posix_spawn argument object: made by its init function, given back by its destroy one.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObjekt {
public:
    SpawnObjekt() { ok_ = Init(&a_) == 0; }
    SpawnObjekt(const SpawnObjekt&) = delete;
    SpawnObjekt& operator=(const SpawnObjekt&) = delete;
    ~SpawnObjekt() {
        if (ok_) Destroy(&a_);
    }
    T* get() { return &a_; }
    bool ok() const { return ok_; }

private:
    T a_;
    bool ok_;
};

using Aktionen =
    SpawnObjekt<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using Attribute = SpawnObjekt<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

std::vector<std::string> umgebung_bauen(const std::vector<std::pair<std::string, std::string>>& zusatz) {
    std::vector<std::string> ergebnis;
    for (char** e = environ; e && *e; ++e) {
        std::string_view eintrag(*e);
        auto name = eintrag.substr(0, eintrag.find('='));
        bool ersetzt = false;
        for (const auto& [n, w] : zusatz) ersetzt = ersetzt || n == name;
        if (!ersetzt) ergebnis.emplace_back(eintrag);
    }
    for (const auto& [n, w] : zusatz) ergebnis.push_back(n + "=" + w);
    return ergebnis;
}

// The child's standard descriptors (-1: /dev/null) and one more that it gets as 3 (-1: none).
struct Kanaele {
    int ein = -1, aus = -1, fehler = -1, drei = -1;
};

// Starts the child as the leader of its own process group, with default signal handling and
// an empty signal mask, and with no descriptor of ours beyond 0, 1 and 2 (and 3 when given).
// Gives the pid or an errno value.
std::expected<pid_t, base::SystemError> kind_starten(const Befehl& befehl, Kanaele k) {
    Aktionen aktionen;
    Attribute attribute;
    if (!aktionen.ok() || !attribute.ok()) return std::unexpected(base::SystemError{ENOMEM});
    // A copy above 3, so that its dup2 onto 3 always clears close-on-exec.
    base::Fd drei(k.drei >= 0 ? ::fcntl(k.drei, F_DUPFD_CLOEXEC, 4) : -1);
    if (k.drei >= 0 && !drei) return std::unexpected(base::last_system_error());
    auto* a = aktionen.get();
    int r = k.ein >= 0 ? ::posix_spawn_file_actions_adddup2(a, k.ein, 0)
                       : ::posix_spawn_file_actions_addopen(a, 0, "/dev/null", O_RDONLY, 0);
    if (r == 0)
        r = k.aus >= 0 ? ::posix_spawn_file_actions_adddup2(a, k.aus, 1)
                       : ::posix_spawn_file_actions_addopen(a, 1, "/dev/null", O_WRONLY, 0);
    if (r == 0)
        r = k.fehler >= 0 ? ::posix_spawn_file_actions_adddup2(a, k.fehler, 2)
                          : ::posix_spawn_file_actions_addopen(a, 2, "/dev/null", O_WRONLY, 0);
    if (r == 0 && drei) r = ::posix_spawn_file_actions_adddup2(a, drei.get(), 3);
    if (r == 0) r = ::posix_spawn_file_actions_addclosefrom_np(a, drei ? 4 : 3);
    if (r == 0 && befehl.arbeitsordner) r = ::posix_spawn_file_actions_addchdir_np(a, befehl.arbeitsordner->c_str());
    if (r != 0) return std::unexpected(base::SystemError{r});

    sigset_t leer, standard;
    sigemptyset(&leer);
    sigfillset(&standard);
    sigdelset(&standard, SIGKILL);
    sigdelset(&standard, SIGSTOP);
    auto* at = attribute.get();
    r = ::posix_spawnattr_setflags(at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (r == 0) r = ::posix_spawnattr_setpgroup(at, 0);
    if (r == 0) r = ::posix_spawnattr_setsigmask(at, &leer);
    if (r == 0) r = ::posix_spawnattr_setsigdefault(at, &standard);
    if (r != 0) return std::unexpected(base::SystemError{r});

    std::vector<std::string> argumente;
    argumente.push_back(befehl.programm.string());
    argumente.insert(argumente.end(), befehl.argumente.begin(), befehl.argumente.end());
    std::vector<char*> argv;
    for (auto& s : argumente) argv.push_back(s.data());
    argv.push_back(nullptr);
    auto umgebung = umgebung_bauen(befehl.umgebung);
    std::vector<char*> envp;
    for (auto& s : umgebung) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    r = ::posix_spawn(&pid, befehl.programm.c_str(), a, at, argv.data(), envp.data());
    if (r != 0) return std::unexpected(base::SystemError{r});
    return pid;
}

// Has the child ended? Asked without reaping it, so that its pid (and with it its process
// group id) stays reserved until the group is ended.
std::expected<bool, base::SystemError> beendet(pid_t pid) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
        if (errno != EINTR) return std::unexpected(base::last_system_error());
    }
}

int leiter_ernten(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Kills the whole group (the leader is not reaped yet, so its id still names the group), then
// reaps the leader.
int gruppe_beenden_und_ernten(pid_t pid) {
    ::killpg(pid, SIGKILL);
    return leiter_ernten(pid);
}

Rueckgabecode code_aus_status(int status) {
    if (WIFSIGNALED(status)) return {static_cast<std::uint32_t>(128 + WTERMSIG(status)), WTERMSIG(status)};
    return {static_cast<std::uint32_t>(WEXITSTATUS(status)), 0};
}

// A child that is given up (time-out, early return) is killed with its group and reaped. One
// that ended by itself is only reaped: what it started in the background (a scheduler's
// tasks) may go on.
class Kind {
public:
    explicit Kind(pid_t pid) : pid_(pid) {}
    Kind(const Kind&) = delete;
    Kind& operator=(const Kind&) = delete;
    ~Kind() {
        if (!geerntet_) gruppe_beenden_und_ernten(pid_);
    }
    pid_t pid() const { return pid_; }
    int ernten() {
        geerntet_ = true;
        return leiter_ernten(pid_);
    }
    void abbrechen() {
        geerntet_ = true;
        gruppe_beenden_und_ernten(pid_);
    }

private:
    pid_t pid_;
    bool geerntet_ = false;
};

// Reads what is there without blocking; false on end of file. Gives an errno value on failure.
std::expected<bool, base::SystemError> lesen(int fd, std::string& ziel) {
    char puffer[65536];
    for (;;) {
        auto n = base::fd_read(fd, puffer);
        if (!n) {
            if (n.error().code == EAGAIN || n.error().code == EWOULDBLOCK) return true;
            return std::unexpected(n.error());
        }
        if (*n == 0) return false;
        ziel.append(puffer, *n);
    }
}

}  // namespace

// Both pipes are drained while the child runs, so a child that prints more than a pipe holds
// is never blocked by us.
std::expected<ProzessAusgabe, std::string> prozess_ausfuehren(const Befehl& befehl, std::optional<unsigned> frist) {
    auto aus = rohr_oeffnen();
    if (!aus) return std::unexpected(aus.error().text());
    auto fehler = rohr_oeffnen();
    if (!fehler) return std::unexpected(fehler.error().text());
    auto pid = kind_starten(befehl, {.aus = aus->schreiben.get(), .fehler = fehler->schreiben.get()});
    aus->schreiben.reset();
    fehler->schreiben.reset();
    if (!pid) return std::unexpected(pid.error().text());
    Kind kind(*pid);
    auto start = Uhr::now();

    ProzessAusgabe ergebnis;
    base::Fd* rohre[2] = {&aus->lesen, &fehler->lesen};
    std::string* ziele[2] = {&ergebnis.ausgabe, &ergebnis.fehlerausgabe};
    auto alles_lesen = [&]() -> std::expected<void, base::SystemError> {
        for (int k = 0; k < 2; ++k) {
            if (rohre[k]->get() < 0) continue;
            auto offen = lesen(rohre[k]->get(), *ziele[k]);
            if (!offen) return std::unexpected(offen.error());
            if (!*offen) rohre[k]->reset();
        }
        return {};
    };

    for (;;) {
        auto ende = beendet(kind.pid());
        if (!ende) return std::unexpected(ende.error().text());
        if (*ende) {
            // Everything the child wrote is in the pipes now; a grandchild that still holds
            // them open is not waited for.
            ergebnis.rueckgabecode = code_aus_status(kind.ernten());
            if (auto r = alles_lesen(); !r) return std::unexpected(r.error().text());
            return ergebnis;
        }
        auto sekunden = std::chrono::duration_cast<std::chrono::seconds>(Uhr::now() - start).count();
        if (frist && sekunden >= static_cast<long long>(*frist)) {
            kind.abbrechen();
            return std::unexpected(zeitueberschreitung_text(*frist));
        }

        auto schritt_ende = Uhr::now() + std::chrono::milliseconds(100);
        for (auto jetzt = Uhr::now(); jetzt < schritt_ende; jetzt = Uhr::now()) {
            auto rest = std::chrono::ceil<std::chrono::milliseconds>(schritt_ende - jetzt);
            pollfd fds[2];
            nfds_t anzahl = 0;
            for (auto* r : rohre)
                if (r->get() >= 0) fds[anzahl++] = {r->get(), POLLIN, 0};
            if (anzahl == 0) {
                std::this_thread::sleep_for(rest);
                break;
            }
            if (::poll(fds, anzahl, static_cast<int>(rest.count())) < 0 && errno != EINTR)
                return std::unexpected(base::system_error_text(errno));
            if (auto r = alles_lesen(); !r) return std::unexpected(r.error().text());
        }
    }
}

struct ServerProzess::Zustand {
    Zustand(pid_t p, base::Fd l) : pid(p), lebenslinie(std::move(l)) {}
    std::mutex mutex;
    pid_t pid;
    base::Fd lebenslinie;
    bool geerntet = false;
};

// The server runs below the supervisor, which ends the group when the lifeline's write end
// (kept here, close-on-exec, so no other child inherits it) closes with this process. The
// supervisor's report is read at once: the server's program runs, or the errno of its start.
std::expected<std::shared_ptr<ServerProzess>, std::string> ServerProzess::starten(const Befehl& befehl,
                                                                                  const std::filesystem::path& waechter,
                                                                                  int halten) {
    auto lebenslinie = rohr_oeffnen();
    if (!lebenslinie) return std::unexpected(lebenslinie.error().text());
    auto bericht = rohr_oeffnen();
    if (!bericht) return std::unexpected(bericht.error().text());
    Befehl ueber{waechter, {befehl.programm.string()}, befehl.arbeitsordner, befehl.umgebung};
    ueber.argumente.insert(ueber.argumente.end(), befehl.argumente.begin(), befehl.argumente.end());
    auto pid = kind_starten(
        ueber, {.ein = lebenslinie->lesen.get(), .aus = bericht->schreiben.get(), .fehler = -1, .drei = halten});
    lebenslinie->lesen.reset();
    bericht->schreiben.reset();
    if (!pid) return std::unexpected(pid.error().text());
    std::shared_ptr<ServerProzess> server(
        new ServerProzess(std::make_unique<Zustand>(*pid, std::move(lebenslinie->schreiben))));

    std::string gelesen;
    for (;;) {
        pollfd fd{bericht->lesen.get(), POLLIN, 0};
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR) return std::unexpected(base::system_error_text(errno));
        auto offen = lesen(bericht->lesen.get(), gelesen);
        if (!offen) return std::unexpected(offen.error().text());
        if (!*offen) break;
    }
    if (gelesen.size() >= sizeof(int)) {
        int fehler = 0;
        std::memcpy(&fehler, gelesen.data(), sizeof fehler);
        return std::unexpected(base::system_error_text(fehler));
    }
    return server;
}

ServerProzess::ServerProzess(std::unique_ptr<Zustand> zustand) : zustand_(std::move(zustand)) {}

ServerProzess::~ServerProzess() { beenden(); }

int ServerProzess::pid() const { return zustand_->pid; }

std::expected<bool, std::string> ServerProzess::laeuft() {
    Zustand& z = *zustand_;
    std::lock_guard lock(z.mutex);
    if (z.geerntet) return false;
    auto ende = beendet(z.pid);
    if (!ende) return std::unexpected(ende.error().text());
    if (!*ende) return true;
    gruppe_beenden_und_ernten(z.pid);
    z.geerntet = true;
    z.lebenslinie.reset();
    return false;
}

void ServerProzess::beenden() {
    Zustand& z = *zustand_;
    std::lock_guard lock(z.mutex);
    if (z.geerntet) return;
    gruppe_beenden_und_ernten(z.pid);
    z.geerntet = true;
    z.lebenslinie.reset();
}

}  // namespace klubwerk::lokal

// Child processes of the local website: the shipped PHP, the time-limited runner, the CMS's
// `artisan` commands and the PHP web server. Children get an explicit argument list (no
// shell), standard input from /dev/null and no descriptor of ours but their pipes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.hpp"

namespace klubwerk::lokal {

// A prepared command. `umgebung` adds to (or replaces in) the program's own environment.
struct Befehl {
    std::filesystem::path programm;
    std::vector<std::string> argumente;
    std::optional<std::filesystem::path> arbeitsordner;
    std::vector<std::pair<std::string, std::string>> umgebung;
};

// How a child ended. On Linux either an exit code or the signal that ended it (signal != 0);
// on Windows `code` is the process's 32-bit exit status.
struct Rueckgabecode {
    std::uint32_t code = 0;
    int signal = 0;
    bool operator==(const Rueckgabecode&) const = default;
};

struct ProzessAusgabe {
    std::string ausgabe;        // standard output, bytes
    std::string fehlerausgabe;  // error output, bytes
    Rueckgabecode rueckgabecode;
};

// Runs the command to its end, reading both pipes while it runs, and checks every 100 ms
// whether it has ended. At `frist_sekunden` whole seconds its process group is killed and
// reaped, and the time-out text is given. Other failures give the system error text.
std::expected<ProzessAusgabe, std::string> lokal_prozess_mit_frist(const Befehl& befehl, unsigned frist_sekunden);

// The first non-blank line of error output, then standard output, trimmed and cut to 300
// characters; "keine Ausgabe" when there is none.
std::string lokal_ausgabe_text(const ProzessAusgabe& ausgabe);
// "Rückgabecode {n}" or "abgestürzt (Signal {n})" on Linux; Windows' status table there.
std::string lokal_rueckgabecode_text(Rueckgabecode code);

// The shipped PHP with our php.ini and the extension, certificate settings; PHP_INI_SCAN_DIR
// is set empty so that only our ini counts. Callers append their own arguments.
std::expected<Befehl, std::string> lokal_php_befehl(host::Host& host);

// PHP of `php_ordner` with "-n", `extra`, "-r" "echo 'ok';" and a 30-second limit; nothing
// when the run fails.
std::optional<ProzessAusgabe> lokal_php_ohne_ini_testen(const std::filesystem::path& php_ordner,
                                                        const std::vector<std::string>& extra);

// `artisan` with `argumente` in the site folder, no time limit. Gives the standard output, or
// the start-failure or "Befehl „…“ fehlgeschlagen: …" text.
std::expected<std::string, std::string> lokal_artisan(host::Host& host, const std::vector<std::string>& argumente);

// The PHP web server: started without waiting, with standard input, output and error output
// on /dev/null, below a supervisor (the program `waechter`, resources/server-waechter) that
// leads the server's own process group and ends the whole group when this process ends,
// however it ends, or when the server has ended. PHP_CLI_SERVER_WORKERS forks workers that
// outlive a signal to the parent, so it is always the group that is ended. Safe from any thread.
class ServerProzess {
public:
    // `halten`, when not -1, is a descriptor that every process of the group holds (as 3) for
    // its life. Fails with the system error text (also when the server's program cannot run).
    static std::expected<std::shared_ptr<ServerProzess>, std::string> starten(const Befehl& befehl,
                                                                              const std::filesystem::path& waechter,
                                                                              int halten = -1);

    ServerProzess(const ServerProzess&) = delete;
    ServerProzess& operator=(const ServerProzess&) = delete;
    ~ServerProzess();  // beenden()

    // The supervisor's: the id of the server's process group.
    int pid() const;
    // Without waiting: true while the server runs. A server found ended is reaped, and what
    // is left of its group is killed. Fails with the system error text.
    std::expected<bool, std::string> laeuft();
    // Kills the group and reaps the server; failures are ignored; a second call does nothing.
    void beenden();

private:
    // The platform's process and its lifeline (prozess_posix.cpp).
    struct Zustand;
    explicit ServerProzess(std::unique_ptr<Zustand> zustand);
    std::unique_ptr<Zustand> zustand_;
};

}  // namespace klubwerk::lokal

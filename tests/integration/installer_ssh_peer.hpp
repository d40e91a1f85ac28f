// A test sshd (scripts/peers/sshd-start) and the host and SetupState the setup commands take.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "installer/befehle.hpp"
#include "installer/zustand.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::test {

// Runs a command line of our own (no outside input) and gives its standard output.
inline std::expected<std::string, std::string> ausfuehren(const std::string& befehl) {
    FILE* f = ::popen(befehl.c_str(), "r");
    if (!f) return std::unexpected(std::string("popen failed"));
    std::string out;
    char puffer[4096];
    while (std::size_t n = std::fread(puffer, 1, sizeof puffer, f)) out.append(puffer, n);
    int status = ::pclose(f);
    if (status != 0) return std::unexpected("exit " + std::to_string(WEXITSTATUS(status)) + ": " + out);
    return out;
}

inline std::string shell_wort(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

inline std::string datei_lesen(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct SetupUmgebung {
    AufzeichnenderHost host;
    installer::SetupState zustand;
};

class SshdPeer {
public:
    std::uint16_t port = 0;
    int pid = 0;
    std::filesystem::path log, ordner, schluessel, home;
    std::string benutzer, passwort;

    static std::string skript(const std::string& name) {
        return std::string(KLUBWERK_QUELLEN) + "/scripts/peers/" + name;
    }

    // Empty reason and a started peer, or the reason why not (not root).
    static std::expected<SshdPeer, std::string> starten(const std::vector<std::string>& optionen = {}) {
        if (::geteuid() != 0) return std::unexpected(std::string("the test sshd needs root (useradd, sshd)"));
        std::string befehl = shell_wort(skript("sshd-start"));
        for (const auto& o : optionen) befehl += " " + shell_wort(o);
        auto out = ausfuehren(befehl);
        if (!out) throw std::runtime_error("sshd-start failed: " + out.error());
        std::map<std::string, std::string> werte;
        std::istringstream zeilen(*out);
        for (std::string z; std::getline(zeilen, z);)
            if (auto i = z.find('='); i != std::string::npos) werte[z.substr(0, i)] = z.substr(i + 1);
        SshdPeer p;
        p.port = static_cast<std::uint16_t>(std::stoi(werte.at("port")));
        p.pid = std::stoi(werte.at("pid"));
        p.log = werte.at("log");
        p.ordner = werte.at("ordner");
        p.schluessel = werte.at("schluessel");
        p.home = werte.at("home");
        p.benutzer = werte.at("benutzer");
        p.passwort = werte.at("passwort");
        return p;
    }

    SshdPeer() = default;
    SshdPeer(SshdPeer&& o) noexcept { *this = std::move(o); }
    SshdPeer& operator=(SshdPeer&& o) noexcept {
        std::swap(port, o.port), std::swap(pid, o.pid), std::swap(log, o.log), std::swap(ordner, o.ordner);
        std::swap(schluessel, o.schluessel), std::swap(home, o.home), std::swap(benutzer, o.benutzer);
        std::swap(passwort, o.passwort);
        return *this;
    }
    ~SshdPeer() { stoppen(); }

    void stoppen() {
        if (pid > 0) (void)ausfuehren(shell_wort(skript("sshd-stop")) + " " + std::to_string(pid));
        pid = 0;
    }
    // Cuts every client off; the listener keeps accepting.
    void sitzungen_trennen() const {
        (void)ausfuehren(shell_wort(skript("sshd-stop")) + " --sitzungen " + std::to_string(pid));
    }
    // Stops (or continues) every session process, so the server goes silent mid-session.
    void sitzungen_signal(const char* signal) const {
        (void)ausfuehren("nk() { for p in $(pgrep -P \"$1\"); do nk \"$p\"; echo \"$p\"; done; }; for p in $(nk " +
                         std::to_string(pid) + "); do kill -" + signal + " \"$p\"; done");
    }
    std::string log_text() const { return datei_lesen(log); }

    // `ssh-keygen -l -E sha256` of the host key: "SHA256:…".
    std::string fingerabdruck() const {
        auto out = ausfuehren("ssh-keygen -l -E sha256 -f " + shell_wort(schluessel.string()));
        if (!out) throw std::runtime_error("ssh-keygen failed");
        std::istringstream ss(*out);
        std::string bits, fp;
        ss >> bits >> fp;
        return fp;
    }

    // Both calls of setup_verbinden as the page makes them; the connection is then stored.
    // `ueber`: the port of a relay in front of the server.
    installer::Ergebnis verbinden(installer::SetupState& zustand, std::uint16_t ueber = 0) const {
        const std::uint16_t ziel = ueber ? ueber : port;
        auto erst = installer::setup_verbinden(zustand, "127.0.0.1", ziel, benutzer, passwort, std::nullopt);
        if (!erst) return erst;
        return installer::setup_verbinden(zustand, "127.0.0.1", ziel, benutzer, passwort,
                                          (*erst)["fingerabdruck"].get<std::string>());
    }
};

// A fresh folder in the test user's home, owned by the user, removed with the object.
class BenutzerOrdner {
public:
    BenutzerOrdner(const SshdPeer& peer, const std::string& name) : benutzer_(peer.benutzer) {
        pfad_ = peer.home / (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(zaehler()++));
        std::filesystem::create_directories(pfad_);
        (void)ausfuehren("chown " + shell_wort(peer.benutzer) + ": " + shell_wort(pfad_.string()));
    }
    ~BenutzerOrdner() {
        std::error_code ec;
        std::filesystem::remove_all(pfad_, ec);
    }
    // Files a test put there are then the user's, as if uploaded.
    void besitz_geben() const {
        (void)ausfuehren("chown -R " + shell_wort(benutzer_) + ": " + shell_wort(pfad_.string()));
    }
    BenutzerOrdner(const BenutzerOrdner&) = delete;
    BenutzerOrdner& operator=(const BenutzerOrdner&) = delete;
    const std::filesystem::path& pfad() const { return pfad_; }

private:
    static int& zaehler() {
        static int z = 0;
        return z;
    }
    std::string benutzer_;
    std::filesystem::path pfad_;
};

// One sshd for all tests of a suite. `Suite::sshd_optionen()` gives its start options; without
// a peer (not root, …) `grund` says why, for GTEST_SKIP.
template <class Suite>
class MitSshdPeer : public ::testing::Test {
protected:
    static inline std::optional<SshdPeer> peer;
    static inline std::string grund;

    static void SetUpTestSuite() {
        auto p = SshdPeer::starten(Suite::sshd_optionen());
        if (p)
            peer.emplace(std::move(*p));
        else
            grund = p.error();
    }
    static void TearDownTestSuite() { peer.reset(); }
};

}  // namespace klubwerk::test

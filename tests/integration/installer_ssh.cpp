// setup_verbinden against OpenSSH's sshd: the two calls, the failure texts, what the server
// saw of the password, and what stays stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>

#include "installer_ssh_peer.hpp"
#include "ssh.hpp"

namespace klubwerk::test {
namespace {

using installer::setup_ordner_liste;
using installer::setup_verbinden;

// Drives setup_verbinden against real sshd processes and small loopback listeners, in two steps: a
// call without a fingerprint answers the host key's fingerprint, and a call that hands it back
// logs in and stores the connection in the SetupState. Three views judge the outcome: the returned
// text, sshd's log, and setup_ordner_liste, which answers kein_server as long as nothing is
// stored. The timing tests measure how long a dead or silent server can hold a caller. The order
// of calls matters, since a stored connection outlives later failed attempts and is replaced by a
// later success.
const std::string kein_server = "Keine Verbindung zum Server. Bitte zurück zu Schritt 2.";
// A wrong password, an unknown user and a password with a NUL byte share this text, so the answer
// does not tell which part was wrong.
const std::string anmeldung_abgelehnt = "Anmeldung abgelehnt. Bitte Benutzername und Passwort prüfen.";

// A macro because GTEST_SKIP returns from the enclosing function; inside a helper it would leave
// just the helper. PEER_ODER_UEBERSPRINGEN(a) declares a_start, which owns the peer until the
// scope ends, and the reference a. It expands to several statements, so it needs a block of its
// own, and a skip inside a loop ends the whole test.
#define PEER_ODER_UEBERSPRINGEN(name, ...)                   \
    auto name##_start = SshdPeer::starten({__VA_ARGS__});    \
    if (!name##_start) GTEST_SKIP() << name##_start.error(); \
    SshdPeer& name = *name##_start

// A loopback port on which nothing listens.
std::uint16_t geschlossener_port() {
    // The socket is bound but never listens. Closing it releases the number, and a connect to it
    // is then refused at once instead of running into a time limit.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so sin_port is 0 and the kernel picks a free port; getsockname reads back
    // which one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Must hold the buffer's size on entry, because getsockname reads it before overwriting it.
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A loopback listener that accepts and then either answers `antwort` and closes, or, with an
// empty `antwort`, stays silent for as long as it lives.
class FremderServer {
public:
    // Listens before the thread starts, so `port` is valid and clients can connect as soon as the
    // constructor returns, even if accept has not run yet. The thread serves a single client.
    explicit FremderServer(std::string antwort) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t l = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
        port = ntohs(a.sin_port);
        // `antwort` is captured by copy because the thread outlives the constructor's parameter.
        faden_ = std::thread([this, antwort] {
            // Blocks until a client comes or the destructor shuts the listener down; in the latter
            // case accept fails and the thread ends without a client.
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // MSG_NOSIGNAL turns a client that has already hung up into an ignored error;
            // otherwise SIGPIPE could end the whole test program.
            if (!antwort.empty()) {
                (void)::send(c, antwort.data(), antwort.size(), MSG_NOSIGNAL);
                ::close(c);
                return;
            }
            std::unique_lock lock(m_);
            // Keeps the client's socket open without writing to it. The predicate also covers a
            // destructor that set ende_ before this wait began, where the notification alone would
            // be missed.
            cv_.wait(lock, [this] { return ende_; });
            ::close(c);
        });
    }
    // The order matters: wake a silent thread, break a pending accept, join, and close the
    // listener last. Closed before the join, its descriptor number could be reused while the
    // thread still works with it.
    ~FremderServer() {
        {
            // Setting the flag under the mutex keeps it from falling between the waiter's check
            // and its sleep.
            std::lock_guard lock(m_);
            ende_ = true;
        }
        cv_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        faden_.join();
        ::close(fd_);
    }
    std::uint16_t port = 0;

private:
    int fd_;
    // Started in the constructor's body rather than the initialiser list, because the mutex,
    // condition variable and flag declared below must exist before the thread touches them.
    std::thread faden_;
    std::mutex m_;
    std::condition_variable cv_;
    // Guarded by m_.
    bool ende_ = false;
};

// Matches "Accepted password for" as well as "Failed password for". It searches the log from its
// start, so it suits a peer that has seen no login yet.
bool passwort_gesendet(const SshdPeer& peer) { return peer.log_text().find("password for") != std::string::npos; }

// sshd writes its line about a login attempt just after it answered the client, so a slow
// machine may show it late; waiting for it also keeps it out of the next case's part.
bool im_log(const SshdPeer& peer, std::size_t ab, const std::string& text) {
    // 100 rounds of 50 ms wait about 5 seconds at most; a line that is already there costs no
    // wait.
    for (int i = 0; i < 100; ++i) {
        // `ab` is a byte offset into the log, so lines written by earlier cases do not count.
        if (peer.log_text().find(text, ab) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Runs once per host key type with a fresh sshd, which stops at the end of its loop pass.
TEST(SetupVerbinden, ErsterAufrufNenntFingerabdruckUndSchluesseltypOhneAnmeldung) {
    struct Fall {
        const char* schluessel;
        const char* typ;
    };
    for (const Fall& fall : {Fall{"ed25519", "ED25519"}, Fall{"ecdsa", "ECDSA (nistp256)"}, Fall{"rsa", "RSA"}}) {
        SCOPED_TRACE(fall.schluessel);
        PEER_ODER_UEBERSPRINGEN(peer, "--schluessel", fall.schluessel);
        SetupUmgebung s;
        auto r = setup_verbinden(s.zustand, "127.0.0.1", peer.port, peer.benutzer, peer.passwort, std::nullopt);
        ASSERT_TRUE(r) << r.error();
        std::string fp = (*r)["fingerabdruck"];
        EXPECT_EQ(fp, peer.fingerabdruck());
        // "SHA256:" has 7 characters, and 32 hash bytes make 44 in base64 with one "=" of padding.
        // Without the padding 43 remain, and 7 + 43 = 50.
        EXPECT_EQ(fp.size(), 50u);
        // Rules out padding and the URL-safe base64 alphabet; ssh-keygen prints the standard one
        // with "+" and "/".
        EXPECT_EQ(fp.find_first_of("=-_"), std::string::npos);
        EXPECT_EQ((*r)["schluesseltyp"], fall.typ);
        // Comparing the whole text also fixes the order of the keys and rules out a further one.
        EXPECT_EQ(r->dump(), R"({"fingerabdruck":")" + fp + R"(","schluesseltyp":")" + fall.typ + R"("})");

        // Nothing about the user reached the server, and nothing was stored.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The absence of a line cannot be polled for, hence the fixed pause before this check
        // instead of im_log.
        EXPECT_FALSE(passwort_gesendet(peer)) << peer.log_text();
        EXPECT_EQ(peer.log_text().find(peer.benutzer), std::string::npos) << peer.log_text();
        EXPECT_EQ(setup_ordner_liste(s.zustand, "").error(), kein_server);
    }
}

TEST(SetupVerbinden, ZweiterAufrufMeldetMitGetrimmtemHostUndBenutzerAnUndSpeichert) {
    PEER_ODER_UEBERSPRINGEN(peer);
    SetupUmgebung s;
    // The host carries a tab and blanks, the user name a trailing no-break space (U+00A0), so
    // trimming has to go beyond ASCII blanks.
    auto erst = setup_verbinden(s.zustand, " \t127.0.0.1  ", peer.port, "  " + peer.benutzer + "\u00a0", peer.passwort,
                                std::nullopt);
    ASSERT_TRUE(erst) << erst.error();
    // The password keeps its blanks at both ends (the peer's password has them).
    ASSERT_TRUE(peer.passwort.front() == ' ' && peer.passwort.back() == ' ');
    auto zweit = setup_verbinden(s.zustand, " \t127.0.0.1  ", peer.port, "  " + peer.benutzer + "\u00a0", peer.passwort,
                                 (*erst)["fingerabdruck"].get<std::string>());
    ASSERT_TRUE(zweit) << zweit.error();
    // The second call answers the same object as the first, so a caller can treat both alike.
    EXPECT_EQ(*zweit, *erst);
    EXPECT_NE(peer.log_text().find("Accepted password for " + peer.benutzer), std::string::npos);

    // An empty path means the user's start folder. Getting the home back proves that the
    // connection was stored and carries SFTP.
    auto liste = setup_ordner_liste(s.zustand, "");
    ASSERT_TRUE(liste) << liste.error();
    EXPECT_EQ((*liste)["pfad"], peer.home.string());

    // The stored connection's socket sends each SSH packet at once, as OpenSSH does: Nagle
    // would hold small packets back for a round trip.
    int nodelay = 0;
    socklen_t laenge = sizeof nodelay;
    // The guard that lock() returns is a temporary that lives to the end of this statement, so the
    // socket is queried while the state is held.
    ASSERT_EQ(::getsockopt(s.zustand.lock()->sitzung->socket(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &laenge), 0);
    EXPECT_NE(nodelay, 0);
}

// The rows share one SetupUmgebung, so a row that stored a connection by mistake would also show
// in the rows after it.
TEST(SetupVerbinden, AblehnungenLassenDenZustandLeer) {
    PEER_ODER_UEBERSPRINGEN(peer);
    const std::string fp = peer.fingerabdruck();
    const std::uint16_t zu = geschlossener_port();
    // Serves a single client, which is enough because one row alone connects to it.
    FremderServer kein_ssh("HTTP/1.1 400 Bad Request\r\n\r\n");

    struct Fall {
        const char* name;
        std::string host;
        std::uint16_t port;
        std::string benutzer, passwort;
        std::optional<std::string> fingerabdruck;
        std::string antwort;  // whole text, or a beginning when it ends in "…"
        // Whether sshd must log a failed password for this row. Where it is false, the attempt has
        // to end before the password goes out.
        bool passwort_beim_server;
    };
    // Cuts one character off each end, which are the blanks the peer's password carries.
    std::string getrimmt = peer.passwort.substr(1, peer.passwort.size() - 2);
    // The NUL row gives the length 3 explicitly, since a plain literal would end at the NUL. The
    // forged fingerprint has the right form, 7 + 43 characters, so just its value differs. The row
    // with a trailing blank shows that the fingerprint is compared as given, untrimmed, unlike
    // host and user name.
    const Fall faelle[] = {
        {"falsches Passwort", "127.0.0.1", peer.port, peer.benutzer, "falsch", fp, anmeldung_abgelehnt, true},
        {"Passwort ohne seine Leerzeichen", "127.0.0.1", peer.port, peer.benutzer, getrimmt, fp, anmeldung_abgelehnt,
         true},
        {"unbekannter Benutzer", "127.0.0.1", peer.port, "niemand-hier", peer.passwort, fp, anmeldung_abgelehnt, true},
        {"NUL im Passwort", "127.0.0.1", peer.port, peer.benutzer, std::string("a\0b", 3), fp, anmeldung_abgelehnt,
         false},
        {"geänderter Fingerabdruck", "127.0.0.1", peer.port, peer.benutzer, peer.passwort,
         "SHA256:" + std::string(43, 'A'),
         "Der Fingerabdruck des Servers hat sich geändert. Bitte noch einmal verbinden und den neuen Fingerabdruck "
         "prüfen.",
         false},
        {"Fingerabdruck mit Leerzeichen", "127.0.0.1", peer.port, peer.benutzer, peer.passwort, fp + " ",
         "Der Fingerabdruck des Servers hat sich geändert. Bitte noch einmal verbinden und den neuen Fingerabdruck "
         "prüfen.",
         false},
        {"geschlossener Port", "127.0.0.1", zu, peer.benutzer, peer.passwort, fp,
         "Keine Verbindung zum Server (Port " + std::to_string(zu) + "). Bitte Servername und Port prüfen.", false},
        {"leerer Servername", "   ", peer.port, peer.benutzer, peer.passwort, fp,
         "Server nicht gefunden. Bitte den Servernamen prüfen.", false},
        {"kein SSH-Server", "127.0.0.1", kein_ssh.port, peer.benutzer, peer.passwort, fp,
         "Verbindungsaufbau fehlgeschlagen: [Session(-…", false},
    };
    SetupUmgebung s;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        // The log's size before the call; what lies beyond it belongs to this row.
        auto vorher = peer.log_text().size();
        auto r = setup_verbinden(s.zustand, f.host, f.port, f.benutzer, f.passwort, f.fingerabdruck);
        ASSERT_FALSE(r);
        // "…" takes three bytes in UTF-8, hence the 3 cut off below. "[Session(-…" thus accepts
        // any text that continues from "[Session(-", whatever the code.
        if (f.antwort.ends_with("…"))
            EXPECT_TRUE(r.error().starts_with(f.antwort.substr(0, f.antwort.size() - 3))) << r.error();
        else
            EXPECT_EQ(r.error(), f.antwort);
        // An expected line is polled for; an unexpected one can only be given time to appear and
        // then be found missing.
        if (f.passwort_beim_server) {
            EXPECT_TRUE(im_log(peer, vorher, "Failed password for")) << peer.log_text().substr(vorher);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::string neu = peer.log_text().substr(vorher);
            EXPECT_EQ(neu.find("password for"), std::string::npos) << neu;
        }
        EXPECT_EQ(setup_ordner_liste(s.zustand, "").error(), kein_server);
    }
}

// The login succeeds and the SFTP check after it fails, so a successful login alone must not store
// the connection.
TEST(SetupVerbinden, ServerOhneSftpWirdNachDerAnmeldungAbgelehnt) {
    PEER_ODER_UEBERSPRINGEN(peer, "--ohne-sftp");
    SetupUmgebung s;
    auto r = peer.verbinden(s.zustand);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Der Server erlaubt kein SFTP. Bitte beim Hoster SFTP freischalten.");
    EXPECT_NE(peer.log_text().find("Accepted password for"), std::string::npos);
    EXPECT_EQ(setup_ordner_liste(s.zustand, "").error(), kein_server);
}

// The attempts fail at three different stages: after the login, at the login, and at the TCP
// connect. None may touch the connection stored before.
TEST(SetupVerbinden, FehlgeschlagenerNeuerVersuchLaesstDieGespeicherteVerbindungStehen) {
    PEER_ODER_UEBERSPRINGEN(a);
    PEER_ODER_UEBERSPRINGEN(ohne_sftp, "--ohne-sftp");
    SetupUmgebung s;
    ASSERT_TRUE(a.verbinden(s.zustand));

    EXPECT_FALSE(ohne_sftp.verbinden(s.zustand));  // logs in, then fails its SFTP check
    EXPECT_FALSE(setup_verbinden(s.zustand, "127.0.0.1", a.port, a.benutzer, "falsch", a.fingerabdruck()));
    EXPECT_FALSE(
        setup_verbinden(s.zustand, "127.0.0.1", geschlossener_port(), a.benutzer, a.passwort, a.fingerabdruck()));

    auto liste = setup_ordner_liste(s.zustand, "");
    ASSERT_TRUE(liste) << liste.error();
    EXPECT_EQ((*liste)["pfad"], a.home.string());
}

TEST(SetupVerbinden, ErsetzteVerbindungDientLaufendenBefehlenBisZuletzt) {
    PEER_ODER_UEBERSPRINGEN(peer);
    SetupUmgebung s;
    ASSERT_TRUE(peer.verbinden(s.zustand));
    // A weak pointer observes the old connection without keeping it alive, so expired() tells when
    // its last owner is gone.
    std::weak_ptr<installer::SshVerbindung> beobachter;
    {
        auto alt = installer::setup_sitzung_holen(s.zustand);
        ASSERT_TRUE(alt);
        beobachter = *alt;
        // Moving hands this block's reference to the channel; from here the state and the channel
        // are what keep the connection alive.
        auto kanal = installer::SftpKanal::oeffnen(std::move(*alt));
        ASSERT_TRUE(kanal);

        // Replaces the connection in the state, which drops its reference, so the channel alone
        // now holds the old one.
        ASSERT_TRUE(peer.verbinden(s.zustand));
        auto neu = installer::setup_sitzung_holen(s.zustand);
        ASSERT_TRUE(neu);
        EXPECT_NE(beobachter.lock(), *neu);
        // The command that took the old connection still finishes on it.
        auto pfad = kanal->realpath(".");
        ASSERT_TRUE(pfad) << pfad.error().text();
        EXPECT_EQ(*pfad, peer.home.string());
        EXPECT_FALSE(beobachter.expired());
    }
    // Leaving the block destroyed the channel and with it the old connection; a reference kept
    // anywhere else would fail this check.
    EXPECT_TRUE(beobachter.expired());
}

TEST(SetupVerbinden, VergifteterZustandMeldetErstNachDerAnmeldungInternenFehler) {
    PEER_ODER_UEBERSPRINGEN(peer);
    SetupUmgebung s;
    try {
        // The exception unwinds through this guard while it holds the state, and that leaves the
        // state poisoned for later calls.
        auto guard = s.zustand.lock();
        throw std::runtime_error("abandoned");
    } catch (const std::runtime_error&) {}
    auto r = peer.verbinden(s.zustand);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Interner Fehler");
    // The login went through although the state was already poisoned, so the state is not needed
    // until the connection is to be stored.
    EXPECT_NE(peer.log_text().find("Accepted password for"), std::string::npos);
    EXPECT_EQ(setup_ordner_liste(s.zustand, "").error(), "Interner Fehler");
}

// A listener whose queue is full drops further connection attempts, like a server behind a
// firewall that discards them: the attempt ends at the 15-second limit.
TEST(SetupVerbinden, VerbindungsaufbauEndetNach15Sekunden) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Linux queues one connection more than the backlog, so a backlog of 0 still takes one. Nobody
    // calls accept, so it stays full.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t l = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    std::vector<int> wartend;
    // The first of these fills the queue, the others are spare. They are non-blocking, since a
    // blocking connect to the full queue would hang here.
    for (int i = 0; i < 3; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        wartend.push_back(c);
    }
    // Gives the kernel time to finish the queued handshake before the measured attempt starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Signals that interrupt the wait (here every 4 s) must not start the 15 s again.
    struct sigaction leer {
    }, vorher{};
    // An empty handler instead of SIG_IGN, because an ignored signal interrupts nothing. sa_flags
    // stays 0, so SA_RESTART is off and waiting system calls do return early.
    leer.sa_handler = [](int) {};
    ::sigemptyset(&leer.sa_mask);
    // Installed before the thread starts, since the default action of SIGUSR1 ends the process.
    ASSERT_EQ(::sigaction(SIGUSR1, &leer, &vorher), 0);
    // Taken here because pthread_self() inside the other thread would name that thread.
    const pthread_t wartender = ::pthread_self();
    std::promise<void> fertig;
    std::thread stoerer([&, ende = fertig.get_future()] {
        // Signals fall at about 4, 8 and 12 seconds. As soon as the promise is fulfilled, wait_for
        // returns ready and the loop ends early.
        for (int i = 0; i < 3 && ende.wait_for(std::chrono::seconds(4)) == std::future_status::timeout; ++i)
            ::pthread_kill(wartender, SIGUSR1);
    });

    SetupUmgebung s;
    auto start = std::chrono::steady_clock::now();
    auto r = setup_verbinden(s.zustand, "127.0.0.1", ntohs(a.sin_port), "x", "y", std::nullopt);
    auto gewartet = std::chrono::steady_clock::now() - start;
    // Wakes the other thread before the join. The old signal action comes back only after the
    // join, so no late signal can meet it.
    fertig.set_value();
    stoerer.join();
    ::sigaction(SIGUSR1, &vorher, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Keine Verbindung zum Server (Port " + std::to_string(ntohs(a.sin_port)) +
                             "). Bitte Servername und Port prüfen.");
    EXPECT_GE(gewartet, std::chrono::seconds(14));
    EXPECT_LT(gewartet, std::chrono::seconds(40));
    // A limit restarted by the signal at 12 seconds would run to about 27 and break this bound.
    EXPECT_LT(gewartet, std::chrono::seconds(20));
    for (int c : wartend) ::close(c);
    ::close(fd);
}

// The session timeout of 60 s holds before the handshake and on a logged-in connection; after
// it the connection fails at once and goes without waiting again. Takes about a minute.
TEST(SetupVerbinden, SchweigenderServerEndetNachDerSitzungsfrist) {
    PEER_ODER_UEBERSPRINGEN(peer);
    SetupUmgebung s;
    ASSERT_TRUE(peer.verbinden(s.zustand));
    // pgrep fails when the sshd has no child, so this makes sure there is a session process to
    // stop.
    auto sitzungen = ausfuehren("pgrep -P " + std::to_string(peer.pid));
    ASSERT_TRUE(sitzungen && !sitzungen->empty());
    // A stopped process keeps its TCP connection open, so the client meets silence instead of a
    // closed connection.
    peer.sitzungen_signal("STOP");

    FremderServer still("");
    // Runs beside the listing so that both 60-second waits overlap. launch::async forces a thread;
    // a deferred task would start at get() and add a second minute.
    auto handschlag = std::async(std::launch::async, [&] {
        SetupUmgebung andere;
        return setup_verbinden(andere.zustand, "127.0.0.1", still.port, "x", "y", std::nullopt);
    });
    auto start = std::chrono::steady_clock::now();
    auto liste = setup_ordner_liste(s.zustand, "");
    auto gewartet = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(liste);
    EXPECT_NE(liste.error().find("[Session(-9)]"), std::string::npos) << liste.error();
    // Leaves 5 seconds of slack below the 60-second limit.
    EXPECT_GE(gewartet, std::chrono::seconds(55));

    auto h = handschlag.get();
    ASSERT_FALSE(h);
    EXPECT_TRUE(h.error().starts_with("Verbindungsaufbau fehlgeschlagen: [Session(-")) << h.error();

    // Broken now: the next command fails at once, and replacing the connection frees it
    // without a graceful call that would wait for the server again.
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(setup_ordner_liste(s.zustand, ""));
    // Continued before the cut, because a stopped process handles no catchable signal until it
    // runs again.
    peer.sitzungen_signal("CONT");
    peer.sitzungen_trennen();
    ASSERT_TRUE(peer.verbinden(s.zustand));
    // The span covers the failed listing, the cut and the new login; one more 60-second wait among
    // them would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(setup_ordner_liste(s.zustand, ""));
}

}  // namespace
}  // namespace klubwerk::test

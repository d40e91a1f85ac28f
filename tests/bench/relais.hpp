// A TCP relay on 127.0.0.1 that holds every chunk for half a round trip in each direction, so
// that a loopback connection has the round trip of a real line. Towards the target it can
// limit the bandwidth too, as a club's uplink is. Bounded in time: after `frist` (and at
// destruction) every connection is shut down. It counts the bytes it passed on to the target
// and can cut the line once a number of them went there.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace klubwerk::bench {

class VerzoegerndesRelais {
public:
    using Uhr = std::chrono::steady_clock;

    VerzoegerndesRelais(std::uint16_t ziel_port, std::chrono::microseconds rundlauf, std::chrono::seconds frist)
        : ziel_port_(ziel_port), halb_(rundlauf / 2), ende_(Uhr::now() + frist) {
        hoerer_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = adresse(0);
        socklen_t laenge = sizeof a;
        if (hoerer_ < 0 || bind(hoerer_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(hoerer_, 16) != 0 ||
            getsockname(hoerer_, reinterpret_cast<sockaddr*>(&a), &laenge) != 0)
            throw std::runtime_error("relay: cannot listen on 127.0.0.1");
        port_ = ntohs(a.sin_port);
        annehmen_ = std::thread([this] { annehmen(); });
        waechter_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            cv_.wait_until(lock, ende_, [this] { return stopp_; });
            stopp_ = true;
            alles_schliessen();
        });
    }

    ~VerzoegerndesRelais() {
        {
            std::lock_guard lock(mutex_);
            stopp_ = true;
            alles_schliessen();
        }
        cv_.notify_all();
        waechter_.join();
        annehmen_.join();
        for (auto& t : pumpen_) t.join();
        for (int s : sockets_) close(s);
    }

    std::uint16_t port() const { return port_; }

    // Bytes passed on to the target so far, over all connections.
    std::uint64_t zum_ziel() const { return zum_ziel_.load(); }
    // Once `bytes` more have gone to the target, the line breaks: the clients' side of every
    // connection is shut down and nothing more reaches the target, which sees no end and so
    // keeps what it received (the listener keeps accepting).
    void abschneiden_nach(std::uint64_t bytes) { grenze_ = zum_ziel_.load() + bytes; }
    // At most this many bytes a second go to the target; 0: as fast as loopback goes.
    void zum_ziel_begrenzen(std::uint64_t bytes_pro_sekunde) { rate_ = bytes_pro_sekunde; }

private:
    struct Stueck {
        Uhr::time_point faellig;
        std::vector<char> daten;  // empty: the sender closed its side
    };
    struct Richtung {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Stueck> warteschlange;
    };

    static sockaddr_in adresse(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    void alles_schliessen() {  // under mutex_
        shutdown(hoerer_, SHUT_RDWR);
        for (int s : sockets_) shutdown(s, SHUT_RDWR);
    }

    void annehmen() {
        for (;;) {
            int kunde = accept4(hoerer_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard lock(mutex_);
            if (kunde < 0 || stopp_) {
                if (kunde >= 0) close(kunde);
                close(hoerer_);
                return;
            }
            int ziel = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = adresse(ziel_port_);
            if (ziel < 0 || connect(ziel, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(kunde);
                if (ziel >= 0) close(ziel);
                continue;
            }
            int eins = 1;
            for (int s : {kunde, ziel}) setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &eins, sizeof eins);
            sockets_.push_back(kunde);
            sockets_.push_back(ziel);
            kunden_.push_back(kunde);
            pumpe(kunde, ziel, true);
            pumpe(ziel, kunde, false);
        }
    }

    // One direction: a reader that stamps each chunk with its due time, a writer that sends
    // it then. Under mutex_.
    void pumpe(int von, int nach, bool zum_ziel) {
        auto& r = richtungen_.emplace_back();
        pumpen_.emplace_back([this, von, &r] {
            std::vector<char> puffer(256 * 1024);
            for (;;) {
                ssize_t n = read(von, puffer.data(), puffer.size());
                std::lock_guard lock(r.mutex);
                r.warteschlange.push_back(
                    {Uhr::now() + halb_,
                     n > 0 ? std::vector<char>(puffer.begin(), puffer.begin() + n) : std::vector<char>{}});
                r.cv.notify_one();
                if (n <= 0) return;
            }
        });
        pumpen_.emplace_back([this, nach, zum_ziel, &r] {
            Uhr::time_point frei = Uhr::now();  // when the limited line has sent what it took
            for (;;) {
                Stueck s;
                {
                    std::unique_lock lock(r.mutex);
                    r.cv.wait(lock, [&] { return !r.warteschlange.empty(); });
                    s = std::move(r.warteschlange.front());
                    r.warteschlange.pop_front();
                }
                std::this_thread::sleep_until(s.faellig);
                if (const std::uint64_t rate = rate_.load(); zum_ziel && rate > 0 && !s.daten.empty()) {
                    frei = std::max(frei, Uhr::now()) +
                           std::chrono::duration_cast<Uhr::duration>(std::chrono::duration<double>(
                               static_cast<double>(s.daten.size()) / static_cast<double>(rate)));
                    std::this_thread::sleep_until(frei);
                }
                if (s.daten.empty()) {
                    shutdown(nach, SHUT_WR);
                    return;
                }
                std::size_t laenge = s.daten.size();
                bool abschneiden = false;
                if (zum_ziel) {
                    const std::uint64_t bisher = zum_ziel_.fetch_add(laenge);
                    const std::uint64_t grenze = grenze_.load();
                    if (bisher + laenge >= grenze) {
                        laenge = bisher < grenze ? static_cast<std::size_t>(grenze - bisher) : 0;
                        abschneiden = true;
                    }
                }
                for (std::size_t gesendet = 0; gesendet < laenge;) {
                    ssize_t n = send(nach, s.daten.data() + gesendet, laenge - gesendet, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    gesendet += static_cast<std::size_t>(n);
                }
                if (abschneiden) {
                    zum_ziel_ -= s.daten.size() - laenge;
                    grenze_ = UINT64_MAX;
                    std::lock_guard lock(mutex_);
                    for (int k : kunden_) shutdown(k, SHUT_RDWR);
                    return;
                }
            }
        });
    }

    std::uint16_t ziel_port_;
    std::chrono::microseconds halb_;
    Uhr::time_point ende_;
    int hoerer_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopp_ = false;
    std::vector<int> sockets_;
    std::vector<int> kunden_;
    std::atomic<std::uint64_t> zum_ziel_ = 0;
    std::atomic<std::uint64_t> grenze_ = UINT64_MAX;
    std::atomic<std::uint64_t> rate_ = 0;
    std::list<Richtung> richtungen_;
    std::list<std::thread> pumpen_;
    std::thread annehmen_;
    std::thread waechter_;
};

}  // namespace klubwerk::bench

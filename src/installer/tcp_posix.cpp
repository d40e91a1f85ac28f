#include "tcp.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/handle.hpp"

namespace klubwerk::installer {
namespace {

using AdressListe = base::handle<addrinfo, ::freeaddrinfo>;

// Connects with a time limit: non-blocking connect, wait, then back to blocking for libssh2.
bool verbinden_mit_frist(int fd, const addrinfo& adresse, std::chrono::milliseconds frist_ms) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
    if (::connect(fd, adresse.ai_addr, adresse.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return false;
        // One deadline for the whole wait: a signal that interrupts poll must not restart it.
        const auto frist = std::chrono::steady_clock::now() + frist_ms;
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            auto rest = std::chrono::ceil<std::chrono::milliseconds>(frist - std::chrono::steady_clock::now()).count();
            r = ::poll(&p, 1, static_cast<int>(std::max<decltype(rest)>(rest, 0)));
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return false;
        int fehler = 0;
        socklen_t laenge = sizeof fehler;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &fehler, &laenge) != 0 || fehler != 0) return false;
    }
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

std::expected<base::Fd, TcpFehler> tcp_verbinden(const std::string& name, std::uint16_t port,
                                                 std::chrono::milliseconds frist) {
    addrinfo hinweis{};
    hinweis.ai_family = AF_UNSPEC;
    hinweis.ai_socktype = SOCK_STREAM;
    hinweis.ai_flags = AI_NUMERICSERV;
    addrinfo* liste = nullptr;
    int gefunden = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hinweis, &liste);
    AdressListe adressen(liste);
    if (gefunden != 0) return std::unexpected(TcpFehler::name_unbekannt);
    if (!adressen) return std::unexpected(TcpFehler::keine_adresse);

    // Only the first address is tried.
    const addrinfo& erste = *adressen.get();
    base::Fd socket(::socket(erste.ai_family, erste.ai_socktype | SOCK_CLOEXEC, erste.ai_protocol));
    if (socket.get() < 0 || !verbinden_mit_frist(socket.get(), erste, frist))
        return std::unexpected(TcpFehler::keine_verbindung);
    // SSH sends small packets and waits for their answers; Nagle would hold each one back
    // for a round trip. A failure only costs speed.
    int an = 1;
    (void)::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &an, sizeof an);
    return socket;
}

void tcp_abbrechen(int socket) { ::shutdown(socket, SHUT_RDWR); }

}  // namespace klubwerk::installer

#include "server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/fd.hpp"
#include "lokal/zustand.hpp"
#include "prozess.hpp"

namespace klubwerk::lokal {

namespace {

// Opens a listening socket on 127.0.0.1:port (0: the system picks), closes it again and gives
// the port it had.
std::optional<std::uint16_t> probieren(std::uint16_t port) {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    // PHP's server binds with SO_REUSEADDR too, so a port left in TIME_WAIT counts as free.
    int ja = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(port);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<std::uint16_t> ergebnis;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0 && ::listen(fd.get(), 128) == 0) {
        sockaddr_in gebunden{};
        socklen_t laenge = sizeof gebunden;
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&gebunden), &laenge) == 0 && ntohs(gebunden.sin_port) != 0)
            ergebnis = ntohs(gebunden.sin_port);
    }
    return ergebnis;
}

}  // namespace

std::optional<std::uint16_t> lokal_freien_port_suchen(std::span<const std::uint16_t> bevorzugt) {
    for (auto port : bevorzugt)
        if (auto frei = probieren(port)) return frei;
    return probieren(0);
}

std::optional<std::uint16_t> lokal_freien_port_suchen() { return lokal_freien_port_suchen(lokal_bevorzugte_ports); }

std::optional<std::uint16_t> lokal_server_port(LokalState& zustand) {
    auto gesperrt = zustand.lock();
    if (gesperrt.poisoned() || !gesperrt->prozess) return std::nullopt;
    auto laeuft = gesperrt->prozess->laeuft();
    if (!laeuft || !*laeuft) return std::nullopt;
    return gesperrt->port;
}

void lokal_server_beenden(LokalState& zustand) {
    auto gesperrt = zustand.lock();
    if (auto prozess = std::move(gesperrt->prozess)) prozess->beenden();
    gesperrt->prozess.reset();
    gesperrt->port.reset();
    gesperrt->geschlossen = true;
}

void lokal_fortschritt_melden(host::Host& host, const std::string& text) {
    (void)host.emit("lokal-fortschritt", host::Json(text));
}

}  // namespace klubwerk::lokal

// What the local server's checks ask of the system's network: loopback sockets and whose a
// listening socket is. netz_linux.cpp answers with BSD sockets and /proc.
#pragma once

#include <cstdint>
#include <optional>

namespace klubwerk::lokal {

// Opens a listening socket on 127.0.0.1:port (0: the system picks), closes it again and gives
// the port it had; none when it cannot be had.
std::optional<std::uint16_t> port_probieren(std::uint16_t port);

// Whether a connection to 127.0.0.1:port is accepted.
bool port_verbindet(std::uint16_t port);

// Whether a socket listening on 127.0.0.1:port belongs to a process of the process group
// `gruppe`; none when the system does not tell.
std::optional<bool> port_lauscht_fuer(int gruppe, std::uint16_t port);

}  // namespace klubwerk::lokal

// The TCP side of the SSH connection, the part only the operating system knows; tcp_posix.cpp
// answers with BSD sockets. The texts the page shows stay with the callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "base/fd.hpp"

namespace klubwerk::installer {

enum class TcpFehler {
    name_unbekannt,    // the resolver knows no such name
    keine_adresse,     // the name resolved to no address
    keine_verbindung,  // no socket, refused, unreachable, or the time limit passed
};

// Resolves `name` and connects to its first address within `frist`; the socket comes back in
// blocking mode, as libssh2 wants it.
std::expected<base::Fd, TcpFehler> tcp_verbinden(const std::string& name, std::uint16_t port,
                                                 std::chrono::milliseconds frist);

// Shuts the connection down in both directions, so every later call on it fails at once.
void tcp_abbrechen(int socket);

}  // namespace klubwerk::installer

// The login of wizard step 2, in two calls of setup_verbinden:
//   1. without `fingerabdruck`: resolve, connect, handshake, read the host key's fingerprint;
//      no user name or password is sent, nothing is stored. Answers SetupVerbindung.
//   2. with `fingerabdruck` (what the user confirmed): the whole login on a new connection;
//      the server's fingerprint must equal it byte for byte before the password is sent.
//      On success the connection replaces the stored one in SetupState.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "host/host.hpp"
#include "ssh.hpp"

namespace klubwerk::installer {

struct SetupVerbindung {
    std::string fingerabdruck;  // "SHA256:" + 43 Base64 characters, or "unbekannt"
    std::string schluesseltyp;  // "ED25519", "ECDSA (nistp256)", "RSA" …
};

host::Json SetupVerbindung_schreiben(const SetupVerbindung& verbindung);

std::expected<SetupVerbindung, std::string> setup_verbinden_ablauf(SetupState& zustand, const std::string& host,
                                                                   std::uint16_t port, const std::string& benutzer,
                                                                   const std::string& passwort,
                                                                   const std::optional<std::string>& fingerabdruck);

std::string setup_fingerabdruck_unbekannt();
std::string setup_fehler_anmeldung(const SshFehler& verworfen);
std::string setup_fehler_kein_sftp(const SshFehler& verworfen);

}  // namespace klubwerk::installer

// The login of wizard step 2, in two calls of setup_verbinden:
//   1. without `fingerabdruck`: resolve, connect, handshake, read the host key's fingerprint;
//      no user name or password is sent, nothing is stored. Answers SetupVerbindung.
//   2. with `fingerabdruck` (what the user confirmed): the whole login on a new connection;
//      the server's fingerprint must equal it byte for byte before the password is sent.
//      On success the connection replaces the stored one in SetupState.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "ssh.hpp"

namespace klubwerk::installer {

struct SetupVerbindung {
    std::string fingerabdruck;  // "SHA256:" + 43 Base64 characters, or "unbekannt"
    std::string schluesseltyp;  // "ED25519", "ECDSA (nistp256)", "RSA" …
};

host::Json SetupVerbindung_schreiben(const SetupVerbindung& verbindung);

// What the handshake gives: the connection, not yet logged in, and what the server showed.
struct SetupHandschlag {
    SshSitzung verbindung;
    SetupVerbindung ergebnis;
};

// The steps that talk to the server; the flow between them (which decides whether the
// password may be sent) is setup_verbinden_ablauf's. Tests put fakes in.
struct SetupVerbindenSchritte {
    // Resolve, connect, SSH handshake, read the host key's hash and type; sends nothing about
    // the user. Answers the page's text on failure.
    std::function<std::expected<SetupHandschlag, std::string>(const std::string& host, std::uint16_t port)> handschlag;
    // The password login; true when the session is authenticated after it.
    std::function<SshErgebnis<bool>(const SshSitzung&, std::string_view benutzer, std::string_view passwort)> anmelden;
    std::function<SshErgebnis<void>(const SshSitzung&)> sftp_pruefen;
};

// The steps over libssh2 and the network.
const SetupVerbindenSchritte& setup_verbinden_schritte();

std::expected<SetupVerbindung, std::string> setup_verbinden_ablauf(
    SetupState& zustand, const std::string& host, std::uint16_t port, const std::string& benutzer,
    const std::string& passwort, const std::optional<std::string>& fingerabdruck,
    const SetupVerbindenSchritte& schritte = setup_verbinden_schritte());

// "SHA256:" and the Base64 of the host key's 32-byte SHA-256 hash without padding, or
// "unbekannt" when the server named none (a null hash).
std::string setup_fingerabdruck_text(const unsigned char* sha256);

std::string setup_fingerabdruck_unbekannt();
std::string setup_fehler_anmeldung(const SshFehler& verworfen);
std::string setup_fehler_kein_sftp(const SshFehler& verworfen);

}  // namespace klubwerk::installer

// The domain check: the one-time key and the unpack script placed over SFTP, then the script
// called through the club's domain, first over HTTPS and then over HTTP.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "http.hpp"
#include "installer/befehle.hpp"
#include "ssh.hpp"

namespace klubwerk::installer {

inline constexpr std::string_view setup_beispiel_domain = "www.tsv-musterstadt.example";

// Writes `inhalt` to `pfad` (write, create, truncate, mode 0644). Failures: "Datei konnte
// nicht angelegt werden: {SSH error text}" or "Datei konnte nicht geschrieben werden:
// {meldung}". The outcome of the close is ignored.
std::expected<void, std::string> setup_datei_ablegen(SftpKanal& kanal, std::string_view pfad, std::string_view inhalt);

// 24 bytes of the system's random source as 48 lower-case hexadecimal characters.
std::expected<std::string, std::string> setup_schluessel_erzeugen();

// What the key file on the server holds: the SHA-256 of the key, 64 lower-case hex digits.
std::string setup_schluessel_pruefwert(std::string_view schluessel);

// The domain as typed: white space around it, leading "https://" and then "http://" and
// trailing "/" removed. What is left must be a host with optional port and path; empty or
// anything else (user information, query, fragment, no valid host) gives "Bitte die Domain
// eintragen, z. B. …".
std::expected<std::string, std::string> setup_domain_lesen(std::string_view domain);

// `setup_domain_pruefen` with the HTTP client's options (tests pass their CA).
Ergebnis setup_domain_pruefen_ablauf(SetupState& zustand, const std::string& ordner, const std::string& domain,
                                     const HttpOptionen& optionen);

}  // namespace klubwerk::installer

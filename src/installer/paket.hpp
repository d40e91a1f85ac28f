// The program package: the one that ships in the resource folder, and the newest one from
// the vendor's web server after its signed version document, size and digest have checked out.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "host/host.hpp"
#include "http.hpp"

namespace klubwerk::installer {

struct SetupPaket {
    std::string version;
    std::string quelle;  // "eingebaut" or "Produktwebseite"
    std::string pfad;
    std::string sha256;  // lower-case hexadecimal
    std::uint64_t groesse = 0;
    std::optional<std::string> hinweis;
};

host::Json SetupPaket_schreiben(const SetupPaket& paket);  // members in this order

// The vendor's web server: base address ("https://host", no trailing "/"), the Ed25519 public
// key of its version document (44 characters of Base64), and the client's options.
struct SetupHersteller {
    std::string basis;
    std::string schluessel;
    HttpOptionen http;
};

// The compiled-in vendor.
SetupHersteller setup_hersteller();

std::expected<SetupPaket, std::string> setup_eingebautes_paket(host::Host& host);

// A newer package, std::nullopt for "no newer package", or the failure text. `domain` is
// already trimmed; `installiert` empty means no comparison.
std::expected<std::optional<SetupPaket>, std::string> setup_neuestes_paket_laden(host::Host& host,
                                                                                 const SetupHersteller& hersteller,
                                                                                 const std::string& domain,
                                                                                 const std::string& installiert);

std::expected<SetupPaket, std::string> setup_paket_holen_ablauf(host::Host& host, const SetupHersteller& hersteller,
                                                                const std::string& domain);

}  // namespace klubwerk::installer

// The program package: the one that ships in the resource folder, and the newest one from
// the vendor's web server after its signed version document, size and digest have checked out.
#pragma once

#include <chrono>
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
// key of its version document (44 characters of Base64), and the client's options. A vendor
// that sends a byte now and then never trips the client's wait: the version document has a
// deadline of its own, and the package a lowest speed kept up over the same time; reaching
// either counts as a vendor that cannot be reached.
struct SetupHersteller {
    std::string basis;
    std::string schluessel;
    HttpOptionen http;
    std::chrono::milliseconds dokument_frist{std::chrono::seconds(600)};
    std::uint32_t paket_mindestens_bytes_pro_sekunde = 4096;
    std::chrono::seconds paket_mindestens_zeit{600};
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

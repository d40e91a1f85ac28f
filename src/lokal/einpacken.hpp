// Packing the local site: the CMS's own export into the program's private temporary folder.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace klubwerk::lokal {

struct LokalExport {
    std::string pfad;
    std::uint64_t groesse = 0;
    std::uint64_t news = 0;
    std::uint64_t seiten = 0;
    std::uint64_t dateien = 0;
    std::string version = "?";
};

inline constexpr std::string_view lokal_export_name = "klubwerk-vorbereitet.zip";

// {"pfad","groesse","news","seiten","dateien","version"} in this order.
host::Json LokalExport_schreiben(const LokalExport& export_);

// The answer in what `lokal:export` printed: the last line that is a JSON text of its own.
// Fails with "Unerwartete Antwort beim Einpacken", the CMS's `fehler` or "Einpacken
// fehlgeschlagen".
std::expected<LokalExport, std::string> lokal_export_antwort_lesen(std::string_view ausgabe);

// Removes an export left by an earlier run, then has the CMS write the new one.
std::expected<LokalExport, std::string> lokal_einpacken_ablauf(host::Host& host);

}  // namespace klubwerk::lokal

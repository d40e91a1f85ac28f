/*
 * Collects the state of the local site from files in its folder, the shipped package and the
 * stored server, and writes it as JSON. Without a folder path there is no status, only the error.
 */
#include "status.hpp"

#include <filesystem>

#include "base/utf8.hpp"
#include "lokal/befehle.hpp"
#include "ordner.hpp"
#include "pfade.hpp"
#include "server.hpp"

namespace klubwerk::lokal {

host::Json LokalStatus_schreiben(const LokalStatus& status) {
    host::Json json = host::Json::object();
    json["vorhanden"] = status.vorhanden;
    json["eingerichtet"] = status.eingerichtet;
    json["version"] = status.version;
    json["paket_version"] = status.paket_version;
    json["laeuft"] = status.laeuft;
    json["ordner"] = status.ordner;
    return json;
}

Ergebnis lokal_status(host::Host& host, LokalState& zustand) {
    auto ordner = lokal_ordner(host);
    if (!ordner) return std::unexpected(ordner.error());
    // With an error code, a missing or unreadable path counts as false instead of throwing, so its
    // value is not looked at.
    std::error_code ec;
    LokalStatus status;
    status.vorhanden = std::filesystem::is_regular_file(*ordner / "artisan", ec);
    status.eingerichtet = std::filesystem::is_regular_file(*ordner / "storage" / "installed", ec);
    status.version = lokal_textdatei_lesen(*ordner / "VERSION");
    status.paket_version = lokal_paket_version(host);
    status.laeuft = lokal_server_port(zustand).has_value();
    // A Linux path may hold any bytes, while JSON text must be UTF-8.
    status.ordner = base::utf8_repair(ordner->string());
    return LokalStatus_schreiben(status);
}

}  // namespace klubwerk::lokal

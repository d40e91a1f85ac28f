// The remote setup's page commands. Each body returns its JSON result (null when it has
// none) or the one text the page shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/command_result.hpp"
#include "host/host.hpp"

namespace klubwerk::installer {

using base::Ergebnis;

Ergebnis setup_verbinden(host::App& app, const std::string& host, std::uint16_t port, const std::string& benutzer,
                         const std::string& passwort, const std::optional<std::string>& fingerabdruck);
Ergebnis setup_ordner_liste(host::App& app, const std::string& pfad);
Ergebnis setup_ordner_anlegen(host::App& app, const std::string& eltern, const std::string& name);
Ergebnis setup_paket_holen(host::App& app, const std::string& domain);
Ergebnis setup_hochladen(host::App& app, const std::string& ordner, const std::string& pfad);
Ergebnis setup_vorbereitet_hochladen(host::App& app, const std::string& ordner, const std::string& pfad);
Ergebnis setup_domain_pruefen(host::App& app, const std::string& ordner, const std::string& domain);
Ergebnis setup_entpacken(host::App& app, const std::string& sha256);
Ergebnis setup_einrichtung_url(host::App& app);
Ergebnis setup_aufraeumen(host::App& app, const std::string& ordner);

}  // namespace klubwerk::installer

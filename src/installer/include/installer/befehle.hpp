// The remote setup's page commands. Each body returns its JSON result (null when it has
// none) or the one text the page shows. They take the wizard's state, and the host where
// they report progress (`setup-fortschritt`) or use its folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/command_result.hpp"
#include "host/host.hpp"
#include "installer/zustand.hpp"

namespace klubwerk::installer {

using base::Ergebnis;

Ergebnis setup_verbinden(SetupState& zustand, const std::string& host, std::uint16_t port, const std::string& benutzer,
                         const std::string& passwort, const std::optional<std::string>& fingerabdruck);
Ergebnis setup_ordner_liste(SetupState& zustand, const std::string& pfad);
Ergebnis setup_ordner_anlegen(SetupState& zustand, const std::string& eltern, const std::string& name);
Ergebnis setup_paket_holen(host::Host& host, const std::string& domain);
Ergebnis setup_hochladen(host::Host& host, SetupState& zustand, const std::string& ordner, const std::string& pfad);
Ergebnis setup_vorbereitet_hochladen(host::Host& host, SetupState& zustand, const std::string& ordner,
                                     const std::string& pfad);
Ergebnis setup_domain_pruefen(SetupState& zustand, const std::string& ordner, const std::string& domain);
Ergebnis setup_entpacken(host::Host& host, SetupState& zustand, const std::string& sha256);
Ergebnis setup_einrichtung_url(SetupState& zustand);
Ergebnis setup_aufraeumen(SetupState& zustand, const std::string& ordner);

}  // namespace klubwerk::installer

// The local website's page commands and the stop at exit.
#pragma once

#include <string>

#include "base/command_result.hpp"
#include "host/host.hpp"

namespace klubwerk::lokal {

using base::Ergebnis;

Ergebnis lokal_status(host::App& app);
Ergebnis lokal_direkt(host::App& app);
Ergebnis lokal_pruefen(host::App& app);
Ergebnis lokal_starten(host::App& app);
Ergebnis lokal_oeffnen(host::App& app, const std::string& url);
Ergebnis lokal_browser(host::App& app, const std::string& url);
Ergebnis lokal_einpacken(host::App& app);

// Called once by the exit hook: kills and reaps a stored server, clears the port.
void lokal_server_beenden(host::App& app);

}  // namespace klubwerk::lokal

// The local website's page commands and the stop at exit. They take the host (its folders,
// windows, events and arguments) and the local server's state, as far as they use them.
#pragma once

#include <string>

#include "base/command_result.hpp"
#include "host/host.hpp"
#include "lokal/zustand.hpp"

namespace klubwerk::lokal {

using base::Ergebnis;

Ergebnis lokal_status(host::Host& host, LokalState& zustand);
Ergebnis lokal_direkt(host::Host& host);
Ergebnis lokal_pruefen(host::Host& host, LokalState& zustand);
Ergebnis lokal_starten(host::Host& host, LokalState& zustand);
Ergebnis lokal_oeffnen(host::Host& host, const std::string& url);
Ergebnis lokal_browser(host::Host& host, const std::string& url);
Ergebnis lokal_einpacken(host::Host& host);

// Called once by the exit hook: kills and reaps a stored server, clears the port.
void lokal_server_beenden(LokalState& zustand);

}  // namespace klubwerk::lokal

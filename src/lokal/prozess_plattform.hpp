// What the child processes ask of the operating system: running a command to its end and the
// server child (ServerProzess). prozess_posix.cpp answers with posix_spawn and process groups.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "prozess.hpp"

namespace klubwerk::lokal {

// Runs the command to its end and checks every 100 ms whether it has ended. At `frist` whole
// seconds its process group is killed and reaped and the answer is zeitueberschreitung_text;
// without `frist` it may run for ever. Other failures give the system error text.
std::expected<ProzessAusgabe, std::string> prozess_ausfuehren(const Befehl& befehl, std::optional<unsigned> frist);

// "reagiert nicht innerhalb von {frist} Sekunden – …" (prozess.cpp).
std::string zeitueberschreitung_text(unsigned frist);

}  // namespace klubwerk::lokal

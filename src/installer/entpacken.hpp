// Unpacking on the server in batches through the unpack script, the install address and
// the clean-up at the end of the wizard.
#pragma once

#include "http.hpp"
#include "installer/befehle.hpp"

namespace klubwerk::installer {

// `setup_entpacken` with the HTTP client's options (tests pass their CA).
Ergebnis setup_entpacken_ablauf(host::Host& host, SetupState& zustand, const std::string& sha256,
                                const HttpOptionen& optionen);

}  // namespace klubwerk::installer

// Progress of the wizard's long steps, reported only as the event `setup-fortschritt`.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.hpp"

namespace klubwerk::installer {

// `schritt`: "laden", "hochladen", "vorbereitet" or "entpacken"; `gesamt` 0 when the step
// has no total. Never emitted with `aktuell` 0.
struct SetupFortschritt {
    std::string schritt;
    std::uint64_t aktuell = 0;
    std::uint64_t gesamt = 0;
};

host::Json SetupFortschritt_schreiben(const SetupFortschritt& fortschritt);  // members in this order

// Emits `setup-fortschritt`; a failed emission is ignored.
void setup_fortschritt_melden(host::Host& host, const SetupFortschritt& fortschritt);

}  // namespace klubwerk::installer

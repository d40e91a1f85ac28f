#include "fortschritt.hpp"

namespace klubwerk::installer {

host::Json SetupFortschritt_schreiben(const SetupFortschritt& fortschritt) {
    host::Json j = host::Json::object();
    j["schritt"] = fortschritt.schritt;
    j["aktuell"] = fortschritt.aktuell;
    j["gesamt"] = fortschritt.gesamt;
    return j;
}

void setup_fortschritt_melden(host::Host& host, const SetupFortschritt& fortschritt) {
    (void)host.emit("setup-fortschritt", SetupFortschritt_schreiben(fortschritt));
}

}  // namespace klubwerk::installer

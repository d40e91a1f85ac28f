// The run-event hook, apart from the start-up so that it links without the GTK host.
#include "app/start.hpp"
#include "lokal/befehle.hpp"

namespace klubwerk::app {

void app_laufereignis(lokal::LokalState& lokal_zustand, AppLaufereignis ereignis) {
    // Only the exit stops anything; the hook never prevents an exit.
    if (ereignis == AppLaufereignis::beenden) lokal::lokal_server_beenden(lokal_zustand);
}

}  // namespace klubwerk::app

// The program's entry and its outermost frame: start-up, the run loop and the exit.
#pragma once

#include <expected>
#include <string>

#include "host/config.hpp"
#include "host/host.hpp"
#include "lokal/zustand.hpp"

namespace klubwerk::app {

enum class AppLaufereignis { bereit, beenden };

// The platform's host as start-up uses it: the interface of host/, plus what that interface
// leaves to the platform, building the host from its configuration (the compiled-in one with
// the page's command handler, the window-event handler and the run-event hooks) and running
// its loop. The executable makes it for its host (GTK here).
class AppPlattform {
public:
    virtual ~AppPlattform() = default;
    // Any thread.
    virtual host::Host& host() = 0;
    // Main thread. Sets up the host's runtime; fails with the cause (no display, …).
    virtual std::expected<void, std::string> bauen(host::Config konfiguration) = 0;
    // Main thread. Creates the configured windows, runs the loop until the exit, runs the exit
    // hook; gives the exit code.
    virtual int laufen() = 0;
};

// Main thread. `plattform` lives until the process ends.
int app_hauptprogramm(AppPlattform& plattform);

// Main thread. Does not come back: the process ends with the exit code of the application.
[[noreturn]] void app_starten(AppPlattform& plattform);

// The run-event hook: on the exit event it stops the local web server, else nothing.
void app_laufereignis(lokal::LokalState& lokal_zustand, AppLaufereignis ereignis);

}  // namespace klubwerk::app

// The program's entry and its outermost frame: start-up, the run loop and the exit.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/assets.hpp"
#include "host/host.hpp"
#include "lokal/zustand.hpp"

namespace klubwerk::app {

enum class AppLaufereignis { bereit, beenden };

// The compiled-in context with the page's command handler, the window-event handler and the
// run-event hooks: what the platform's host is built from, in the host interface's terms.
struct AppKontext {
    std::string kennung;
    std::string produktname;
    int version[3] = {0, 0, 0};
    std::vector<host::WindowOptions> fenster;  // created when the loop starts
    std::function<std::optional<AppAuslieferung>(const std::string& pfad)> ausliefern;
    host::CommandHandler befehle;
    host::WindowEventHandler fensterereignisse;
    std::function<void()> bereit;   // once, when the configured windows exist
    std::function<void()> beenden;  // once, after the loop has ended
    std::vector<std::string> icon_pngs;
};

// The platform's host as start-up uses it: the interface of host/, plus what that interface
// leaves to the platform, building the host from the context and running its loop. The
// executable makes it for its host (GTK here).
class AppPlattform {
public:
    virtual ~AppPlattform() = default;
    // Any thread.
    virtual host::Host& host() = 0;
    // Main thread. Sets up the host's runtime; fails with the cause (no display, …).
    virtual std::expected<void, std::string> bauen(AppKontext kontext) = 0;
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

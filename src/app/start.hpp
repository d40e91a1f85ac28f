// The program's entry and its outermost frame: start-up, the run loop and the exit.
#pragma once

#include "host/host.hpp"

namespace klubwerk::app {

enum class AppLaufereignis { bereit, beenden };

int app_hauptprogramm(int argc, char** argv);

// Does not come back: the process ends with the exit code of the application.
[[noreturn]] void app_starten(int argc, char** argv);

// The run-event hook: on the exit event it stops the local web server, else nothing.
void app_laufereignis(host::App& app, AppLaufereignis ereignis);

}  // namespace klubwerk::app

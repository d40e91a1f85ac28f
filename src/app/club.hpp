// The club window, the window close rules and external links.
#pragma once

#include <string>

#include "base/command_result.hpp"
#include "host/host.hpp"

namespace klubwerk::app {

using base::Ergebnis;

// What the navigation rule of `club` keeps: the host of the opened address as the URL parser
// gives it ("" for an address without host).
struct AppClubNavigation {
    std::string host;
};

Ergebnis open_club(host::Host& host, const std::string& url, const std::string& title);
Ergebnis extern_oeffnen(host::Host& host, const std::string& url);

// Allow or refuse a navigation of `club`. In the main frame, targets elsewhere with a web, mail
// or telephone scheme go to the system's default handler; an embedded frame may load any web
// address but nothing else.
bool app_club_navigation_pruefen(host::Host& host, const AppClubNavigation& navigation, const std::string& ziel,
                                 bool hauptrahmen = true);

// The window-event handler for all windows.
void app_fensterereignis(host::Host& host, const std::string& label, host::WindowEvent event);

}  // namespace klubwerk::app

// The local site's window, the system browser and the desktop shortcut's start switch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/host.hpp"

namespace klubwerk::lokal {

// What the navigation rule of one `lokal` window knows: the opened address's host as the URL
// parser gives it, and its explicit port (absent for none or the scheme's default).
struct LokalNavigation {
    std::string host;
    std::optional<std::uint16_t> port;
};

// Allow or refuse a navigation of `lokal`. In the main frame, targets elsewhere with a web, mail
// or telephone scheme go to the system's default handler; an embedded frame may load any web
// address but nothing else.
bool lokal_navigation_pruefen(host::Host& host, const LokalNavigation& navigation, const std::string& ziel,
                              bool hauptrahmen = true);

// True iff one element of the process's arguments is exactly "--lokal-browser".
bool lokal_browser_schalter(host::Host& host);

}  // namespace klubwerk::lokal

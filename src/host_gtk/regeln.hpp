// What the site windows' navigation handling decides apart from WebKit: at which stage a
// navigation is judged as the window's own, and when a web process ended too often.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace klubwerk::host_gtk {

// WebKitGTK's navigation action does not say which frame navigates; the response stage does.
enum class Stufe {
    hauptrahmen,  // judge now as the window's own navigation, before the request leaves
    unterrahmen,  // judge now as a frame's load; nothing goes to the system
    bei_antwort,  // a frame's load now, and the main frame's again when its response arrives
};

// `angeklickt`: a link followed or a form sent; `geste`: started by the user in some other way.
Stufe stufe_fuer(std::string_view ziel, bool angeklickt, bool geste);

// A web process that ends again this soon after the last end is not restarted.
inline constexpr std::chrono::seconds absturz_frist{10};

bool zu_oft_beendet(std::optional<std::chrono::steady_clock::time_point> letztes,
                    std::chrono::steady_clock::time_point jetzt);

}  // namespace klubwerk::host_gtk

// What the host's windows decide apart from WebKit: at which stage a navigation is judged as
// the window's own, which failed loads are judged again, when a web process ended too often,
// and how long a title may be.
#pragma once

#include <chrono>
#include <cstddef>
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

// A main-frame load of a web address that failed before any response never reached the
// response stage, where the main frame is judged; it is judged when it fails.
bool scheitern_pruefen(std::string_view ziel);

// A web process that ends again this soon after the last end is not restarted.
inline constexpr std::chrono::seconds absturz_frist{10};

bool zu_oft_beendet(std::optional<std::chrono::steady_clock::time_point> letztes,
                    std::chrono::steady_clock::time_point jetzt);

// A Wayland message holds 4 KiB and an X request without the big-requests extension 256 KiB;
// a longer title can end the program with an error of the window system.
inline constexpr std::size_t titel_hoechstlaenge = 4000;

// At most titel_hoechstlaenge bytes, cut before the character that would not fit whole.
std::string_view fenstertitel(std::string_view titel);

}  // namespace klubwerk::host_gtk

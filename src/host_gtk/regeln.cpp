#include "regeln.hpp"

#include "base/utf8.hpp"
#include "host/url.hpp"

namespace klubwerk::host_gtk {

Stufe stufe_fuer(std::string_view ziel, bool angeklickt, bool geste) {
    auto adresse = host::parse_url(ziel);
    if (!adresse) return Stufe::hauptrahmen;
    const bool web = adresse->scheme == "https" || adresse->scheme == "http";
    // A click is taken as the window's own, so that a foreign link never reaches the network:
    // a click inside an embedded frame then goes to the system as well.
    if (angeklickt) return Stufe::hauptrahmen;
    // Web loads produce a response, where the main frame is known. A consent button that
    // creates an embedded video is a gesture too, so gestures wait for it.
    if (web) return Stufe::bei_antwort;
    // Mail and telephone links have no response: a gesture makes them the window's own.
    return geste ? Stufe::hauptrahmen : Stufe::unterrahmen;
}

bool scheitern_pruefen(std::string_view ziel) {
    auto adresse = host::parse_url(ziel);
    return adresse && (adresse->scheme == "https" || adresse->scheme == "http");
}

std::string_view fenstertitel(std::string_view titel) {
    std::size_t ende = 0;
    while (ende < titel.size()) {
        const std::size_t naechstes = ende + base::utf8_decode(titel, ende).length;
        if (naechstes > titel_hoechstlaenge) break;
        ende = naechstes;
    }
    return titel.substr(0, ende);
}

bool zu_oft_beendet(std::optional<std::chrono::steady_clock::time_point> letztes,
                    std::chrono::steady_clock::time_point jetzt) {
    return letztes && jetzt - *letztes < absturz_frist;
}

}  // namespace klubwerk::host_gtk

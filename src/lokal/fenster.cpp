#include "fenster.hpp"

#include <chrono>
#include <thread>

#include "host/policy.hpp"
#include "host/url.hpp"
#include "lokal/befehle.hpp"

namespace klubwerk::lokal {

namespace {

// The close request lets the old window's close rule run; the host may still hold its label
// for a moment while the window goes.
void warten_bis_frei(host::Host& h, const std::string& label) {
    using namespace std::chrono;
    // A steady clock keeps the limit at three seconds even if the system time is changed;
    // afterwards the caller goes on, and create_window decides.
    auto frist = steady_clock::now() + seconds(3);
    while (h.window_exists(label) && steady_clock::now() < frist) std::this_thread::sleep_for(milliseconds(20));
}

}  // namespace

Ergebnis lokal_oeffnen(host::Host& h, const std::string& url) {
    auto adresse = host::parse_url(url);
    if (!adresse) return std::unexpected(std::string("Ungültige Adresse"));
    if (!adresse->host || *adresse->host != "127.0.0.1") return std::unexpected(std::string("Nur die lokale Website"));

    LokalNavigation navigation{*adresse->host, adresse->port};
    if (h.window_exists("lokal")) {
        (void)h.request_close("lokal");
        warten_bis_frei(h, "lokal");
    }

    host::WindowOptions fenster;
    fenster.label = "lokal";
    fenster.url = adresse->href();
    fenster.title = "Klubwerk CMS – lokale Vorbereitung";
    fenster.width = 1400;
    fenster.height = 920;
    fenster.maximized = true;
    // The rule runs after this function has returned, so it holds its own copy of navigation; the
    // host is held by reference and must outlive the window.
    fenster.navigation = [&h, navigation](const std::string& ziel, bool hauptrahmen) {
        return lokal_navigation_pruefen(h, navigation, ziel, hauptrahmen);
    };
    if (auto erstellt = h.create_window(fenster); !erstellt) return std::unexpected(erstellt.error());
    // Hidden only once the new window exists, so a failed creation leaves the main window as it
    // was.
    if (h.window_exists(host::main_window)) (void)h.hide(host::main_window);
    return nullptr;
}

bool lokal_navigation_pruefen(host::Host& h, const LokalNavigation& navigation, const std::string& ziel,
                              bool hauptrahmen) {
    // Ports compare as optionals: with 8080 opened, a target on 8081 or without an explicit port
    // does not count as the site.
    return host::site_navigation(h, ziel, hauptrahmen, [&navigation](const host::ParsedUrl& adresse) {
        return adresse.host && *adresse.host == navigation.host && adresse.port == navigation.port;
    });
}

Ergebnis lokal_browser(host::Host& h, const std::string& url) {
    auto adresse = host::parse_url(url);
    if (!adresse) return std::unexpected(std::string("Ungültige Adresse"));
    if (!adresse->host || *adresse->host != "127.0.0.1" || adresse->scheme != "http")
        return std::unexpected(std::string("Nur die lokale Website"));
    if (auto r = h.open_default(adresse->href()); !r)
        return std::unexpected("Browser konnte nicht geöffnet werden: " + r.error());
    return nullptr;
}

bool lokal_browser_schalter(host::Host& h) {
    for (const auto& element : h.arguments())
        if (element == "--lokal-browser") return true;
    return false;
}

Ergebnis lokal_direkt(host::Host& h) { return host::Json(lokal_browser_schalter(h)); }

}  // namespace klubwerk::lokal

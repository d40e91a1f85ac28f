/*
 * Opens the club's site in a window of its own in place of the main page and decides what happens
 * when windows navigate or close. open_club checks the address, replaces an existing club window
 * and hides the main page once the new one stands. The new window carries the host of its address
 * with it, and app_club_navigation_pruefen measures later navigations against that. Since the main
 * page is hidden meanwhile, closing the club window ends the program, whereas closing the window
 * "lokal" brings the page back.
 */
#include "club.hpp"

#include "base/utf8.hpp"
#include "host/policy.hpp"
#include "host/url.hpp"

namespace klubwerk::app {

namespace {

// The test before the call makes this do nothing on a page that has not defined the function.
constexpr const char* lokal_rueckruf = "window.lokalZurueck && window.lokalZurueck()";

}  // namespace

Ergebnis open_club(host::Host& h, const std::string& url, const std::string& title) {
    auto adresse = host::parse_url(base::utf8_trim(url));
    if (!adresse) return std::unexpected(std::string("Ungültige Adresse"));

    bool lokal = adresse->host && (*adresse->host == "localhost" || *adresse->host == "127.0.0.1");
    if (!lokal && adresse->scheme != "https")
        return std::unexpected(std::string("Bitte eine Adresse mit https:// angeben."));

    AppClubNavigation navigation{adresse->host.value_or("")};
    // The last check of the address. It comes before the old window is removed, so a wrong address
    // leaves an open club window untouched.
    auto admin = host::resolve_path(*adresse, "/admin");
    if (!admin) return std::unexpected(admin.error());

    bool ersetzt = false;
    if (h.window_exists("club")) {
        // Removed without a close request, so that the club's close rule does not end the
        // program; the host returns once the label is free.
        (void)h.remove_window("club");
        ersetzt = true;
    }

    host::WindowOptions fenster;
    fenster.label = "club";
    fenster.url = admin->href();
    fenster.title = title;
    fenster.width = 1400;
    fenster.height = 920;
    fenster.min_size = std::pair{960.0, 640.0};
    fenster.maximized = true;
    // navigation is captured by value because the rule is called long after this function has
    // returned; h is captured by reference and must outlive the window.
    fenster.navigation = [&h, navigation](const std::string& ziel, bool hauptrahmen) {
        return app_club_navigation_pruefen(h, navigation, ziel, hauptrahmen);
    };
    if (auto erstellt = h.create_window(fenster); !erstellt) {
        // The first club window had hidden the page: bring it back so the error line shows
        // and the program is not left running without a window.
        if (ersetzt) {
            (void)h.show(host::main_window);
            (void)h.focus(host::main_window);
        }
        return std::unexpected(erstellt.error());
    }
    (void)h.hide(host::main_window);
    // Success without a value is JSON null. The main page is hidden only after create_window has
    // succeeded, so an error still has a visible page to appear on.
    return nullptr;
}

bool app_club_navigation_pruefen(host::Host& h, const AppClubNavigation& navigation, const std::string& ziel,
                                 bool hauptrahmen) {
    // The host must match exactly, so a subdomain counts as elsewhere. A target without a host
    // never matches, even when the kept host is empty.
    return host::site_navigation(h, ziel, hauptrahmen, [&navigation](const host::ParsedUrl& adresse) {
        return adresse.host && *adresse.host == navigation.host;
    });
}

// Tests the raw text, without trimming and case-sensitively, so that other schemes such as file:
// never reach the system's default handler.
Ergebnis extern_oeffnen(host::Host& h, const std::string& url) {
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return std::unexpected(std::string("Ungültige Adresse"));
    if (auto r = h.open_default(url); !r) return std::unexpected(r.error());
    return nullptr;
}

void app_fensterereignis(host::Host& h, const std::string& label, host::WindowEvent event) {
    if (event != host::WindowEvent::close_requested) return;
    if (label == "club") {
        h.exit(0);
    } else if (label == "lokal") {
        // Without the main window there is nothing to return to. Otherwise it is shown and focused
        // first, then its page is told that the local window is closing.
        if (!h.window_exists(host::main_window)) return;
        (void)h.show(host::main_window);
        (void)h.focus(host::main_window);
        (void)h.eval(host::main_window, lokal_rueckruf);
    }
}

}  // namespace klubwerk::app

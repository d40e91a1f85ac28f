#include "app/club.hpp"

#include <cstdint>

#include "host/url.hpp"

namespace klubwerk::app {

namespace {

constexpr const char* lokal_rueckruf = "window.lokalZurueck && window.lokalZurueck()";

bool ist_leerraum(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the UTF-8 sequence at `i` and its code point; invalid bytes count as one byte
// that is not white space.
std::pair<std::size_t, std::uint32_t> zeichen_ab(std::string_view t, std::size_t i) {
    auto b = static_cast<unsigned char>(t[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > t.size()) return {1, 0xFFFD};
    std::uint32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        auto f = static_cast<unsigned char>(t[i + k]);
        if ((f & 0xC0) != 0x80) return {1, 0xFFFD};
        c = (c << 6) | (f & 0x3F);
    }
    return {n, c};
}

bool schema_fuer_standardprogramm(const std::string& schema) {
    return schema == "https" || schema == "http" || schema == "mailto" || schema == "tel";
}

}  // namespace

std::string_view app_leerraum_entfernen(std::string_view text) {
    while (!text.empty()) {
        auto [n, c] = zeichen_ab(text, 0);
        if (!ist_leerraum(c)) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        // Step back to the start of the last sequence.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        auto [n, c] = zeichen_ab(text, start);
        if (start + n != text.size() || !ist_leerraum(c)) break;
        text.remove_suffix(n);
    }
    return text;
}

Ergebnis open_club(host::App& app, const std::string& url, const std::string& title) {
    auto adresse = host::parse_url(app_leerraum_entfernen(url));
    if (!adresse) return std::unexpected(std::string("Ungültige Adresse"));

    bool lokal = adresse->host && (*adresse->host == "localhost" || *adresse->host == "127.0.0.1");
    if (!lokal && adresse->scheme != "https") return std::unexpected(std::string("Bitte eine Adresse mit https:// angeben."));

    AppClubNavigation navigation{adresse->host.value_or("")};
    auto admin = host::resolve_path(*adresse, "/admin");
    if (!admin) return std::unexpected(admin.error());

    auto& h = app.host();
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
    fenster.navigation = [&app, navigation](const std::string& ziel, bool hauptrahmen) {
        return app_club_navigation_pruefen(app, navigation, ziel, hauptrahmen);
    };
    if (auto erstellt = h.create_window(fenster); !erstellt) {
        // The first club window had hidden the page: bring it back so the error line shows
        // and the program is not left running without a window.
        if (ersetzt) {
            (void)h.show("main");
            (void)h.focus("main");
        }
        return std::unexpected(erstellt.error());
    }
    (void)h.hide("main");
    return nullptr;
}

bool app_club_navigation_pruefen(host::App& app, const AppClubNavigation& navigation, const std::string& ziel,
                                 bool hauptrahmen) {
    auto adresse = host::parse_url(ziel);
    if (!adresse) return false;
    if (adresse->host && *adresse->host == navigation.host) return true;
    if (hauptrahmen && schema_fuer_standardprogramm(adresse->scheme)) (void)app.host().open_default(adresse->href());
    return false;
}

Ergebnis extern_oeffnen(host::App& app, const std::string& url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return std::unexpected(std::string("Ungültige Adresse"));
    if (auto r = app.host().open_default(url); !r) return std::unexpected(r.error());
    return nullptr;
}

void app_fensterereignis(host::App& app, const std::string& label, host::WindowEvent event) {
    if (event != host::WindowEvent::close_requested) return;
    auto& h = app.host();
    if (label == "club") {
        h.exit(0);
    } else if (label == "lokal") {
        if (!h.window_exists("main")) return;
        (void)h.show("main");
        (void)h.focus("main");
        (void)h.eval("main", lokal_rueckruf);
    }
}

}  // namespace klubwerk::app

#include "app/start.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/assets.hpp"
#include "app/befehle.hpp"
#include "app/club.hpp"
#include "app/konfiguration.hpp"
#include "host_gtk/gtk_host.hpp"
#include "installer/zustand.hpp"
#include "lokal/befehle.hpp"
#include "lokal/zustand.hpp"

namespace klubwerk::app {
namespace {

host_gtk::Config kontext_bauen(host::App& app, Laufzeit& laufzeit) {
    const AppKonfiguration& k = app_konfiguration();
    host_gtk::Config c;
    c.kennung = std::string(k.kennung);
    c.product_name = std::string(k.produktname);
    c.version[0] = 1;
    c.version[1] = 3;
    c.version[2] = 5;
    for (const auto& f : k.fenster) {
        host::WindowOptions o;
        o.label = std::string(f.label);
        o.url = "app://localhost/" + std::string(f.seite);
        o.title = std::string(f.titel);
        o.width = f.breite;
        o.height = f.hoehe;
        o.centered = f.zentriert;
        c.windows.push_back(std::move(o));
    }
    c.assets = [richtlinie = std::string(k.inhaltsrichtlinie)](const std::string& pfad) -> std::optional<host_gtk::Delivery> {
        auto a = app_ausliefern(pfad, richtlinie);
        if (!a) return std::nullopt;
        return host_gtk::Delivery{std::move(a->inhaltstyp), std::move(a->koerper), std::move(a->richtlinie)};
    };
    c.commands = [&app, &laufzeit](host::DeliveredCommand& befehl) { return app_befehl_verteilen(app, laufzeit, befehl); };
    c.window_events = [&app](const std::string& label, host::WindowEvent e) { app_fensterereignis(app, label, e); };
    c.ready_hook = [&app] { app_laufereignis(app, AppLaufereignis::bereit); };
    c.exit_hook = [&app] { app_laufereignis(app, AppLaufereignis::beenden); };
    for (const auto& icon : app_icon_assets())
        if (auto png = app_asset_entpacken(icon)) c.icon_pngs.push_back(std::move(*png));
    return c;
}

}  // namespace

void app_starten(int argc, char** argv) {
    // Living until the process ends: threads of the pools may still use them at the exit.
    static host_gtk::GtkHost host(argc, argv);
    static host::App app(host);
    static Laufzeit laufzeit;

    app.manage<installer::SetupState>();
    app.manage<lokal::LokalState>();
    host_gtk::Config kontext = kontext_bauen(app, laufzeit);

    if (auto gebaut = host.start(std::move(kontext)); !gebaut) {
        std::fprintf(stderr, "Klubwerks-CMS konnte nicht gestartet werden: %s\n", gebaut.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    const int code = host.run();
    std::fflush(stdout);
    std::fflush(stderr);
    // Busy pool threads are not waited for (their destructors would block the exit).
    std::quick_exit(code);
}

int app_hauptprogramm(int argc, char** argv) { app_starten(argc, argv); }

}  // namespace klubwerk::app

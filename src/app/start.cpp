#include "app/start.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "app/assets.hpp"
#include "app/befehle.hpp"
#include "app/konfiguration.hpp"
#include "app_version.hpp"
#include "club.hpp"
#include "installer/zustand.hpp"
#include "lokal/zustand.hpp"

namespace klubwerk::app {
namespace {

host::Config konfiguration_bauen(host::App& app, lokal::LokalState& lokal_zustand, Pools& pools) {
    const AppKonfiguration& k = app_konfiguration();
    host::Config c;
    c.kennung = std::string(k.kennung);
    c.product_name = std::string(k.produktname);
    std::ranges::copy(app_version_teile, std::begin(c.version));
    for (const auto& f : k.fenster) {
        host::WindowOptions o;
        o.label = std::string(f.label);
        o.url = host::app_origin + std::string(f.seite);
        o.title = std::string(f.titel);
        o.width = f.breite;
        o.height = f.hoehe;
        o.centered = f.zentriert;
        c.windows.push_back(std::move(o));
    }
    c.assets = [richtlinie = std::string(k.inhaltsrichtlinie)](const std::string& pfad) {
        return app_ausliefern(pfad, richtlinie);
    };
    c.commands = [&app, &pools](host::DeliveredCommand& befehl) { return app_befehl_verteilen(app, pools, befehl); };
    c.window_events = [&h = app.host()](const std::string& label, host::WindowEvent e) {
        app_fensterereignis(h, label, e);
    };
    c.ready_hook = [&lokal_zustand] { app_laufereignis(lokal_zustand, AppLaufereignis::bereit); };
    c.exit_hook = [&lokal_zustand] { app_laufereignis(lokal_zustand, AppLaufereignis::beenden); };
    for (const auto& icon : app_icon_assets())
        if (auto png = app_asset_entpacken(icon)) c.icon_pngs.push_back(std::move(*png));
    return c;
}

}  // namespace

void app_starten(AppPlattform& plattform) {
    // Living until the process ends: threads of the pools may still use them at the exit.
    static host::App app(plattform.host());
    static Pools pools;

    app.manage<installer::SetupState>();
    auto& lokal_zustand = app.manage<lokal::LokalState>();
    if (auto gebaut = plattform.bauen(konfiguration_bauen(app, lokal_zustand, pools)); !gebaut) {
        std::fprintf(stderr, "Klubwerks-CMS konnte nicht gestartet werden: %s\n", gebaut.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    const int code = plattform.laufen();
    std::fflush(stdout);
    std::fflush(stderr);
    // Busy pool threads are not waited for (their destructors would block the exit).
    std::quick_exit(code);
}

int app_hauptprogramm(AppPlattform& plattform) { app_starten(plattform); }

}  // namespace klubwerk::app

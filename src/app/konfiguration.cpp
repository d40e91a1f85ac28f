#include "app/konfiguration.hpp"

#include "app_version.hpp"
#include "host/host.hpp"

namespace klubwerk::app {

const AppKonfiguration& app_konfiguration() {
    static const AppKonfiguration konfiguration{
        .produktname = "Klubwerk CMS",
        .version = app_version,
        // Names the per-user data folder; changing it loses the local site and the page's storage.
        .kennung = "de.klubwerk-cms.client",
        .fenster = {{.label = host::main_window,
                     .seite = "index.html",
                     .titel = "Klubwerk CMS",
                     .breite = 760.0,
                     .hoehe = 680.0,
                     .zentriert = true}},
        .inhaltsrichtlinie =
            "default-src 'self'; connect-src https: http://localhost:* http://127.0.0.1:*; "
            "script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'",
    };
    return konfiguration;
}

}  // namespace klubwerk::app

#include "start.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <thread>

#include "lokal/befehle.hpp"
#include "lokal/zustand.hpp"
#include "netz.hpp"
#include "ordner.hpp"
#include "pfade.hpp"
#include "prozess.hpp"
#include "pruefen.hpp"
#include "server.hpp"

namespace klubwerk::lokal {

namespace fs = std::filesystem;

namespace {

using Uhr = std::chrono::steady_clock;

constexpr const char* antwortet_nicht = "Die lokale Website antwortet nicht.";
constexpr const char* kein_port = "Kein freier Port gefunden. Bitte den PC neu starten.";
// Ports that the system assigned and another took before PHP's bind, at most.
constexpr int systemport_versuche = 3;
constexpr const char* router = "vendor/laravel/framework/src/Illuminate/Foundation/resources/server.php";

// Start flows of the page are run one after the other (its start and browser buttons both
// start one), so that two never unpack, migrate and start servers side by side.
std::mutex startablauf;

std::expected<std::string, std::string> adresse(const fs::path& ordner, std::uint16_t port, bool eingerichtet) {
    if (eingerichtet) return "http://127.0.0.1:" + std::to_string(port) + "/admin";
    return lokal_install_adresse(ordner, port);
}

std::string zeilen_verbinden(const std::vector<std::string>& zeilen) {
    std::string text;
    for (const auto& z : zeilen) text += (text.empty() ? "" : "\n") + z;
    return text;
}

}  // namespace

std::string lokal_startfehler_text(const std::string& fehler) {
    return "Lokale Website konnte nicht starten: " + fehler;
}

std::expected<void, std::string> lokal_warten_bis_bereit(ServerProzess& server, std::uint16_t port,
                                                         std::chrono::milliseconds frist) {
    auto anfang = Uhr::now();
    for (;;) {
        // A server that ended (another program had the port first) is not waited for.
        auto laeuft = server.laeuft();
        if (!laeuft || !*laeuft) return std::unexpected(std::string(antwortet_nicht));
        if (port_verbindet(port) && port_lauscht_fuer(server.pid(), port).value_or(true)) return {};
        if (Uhr::now() - anfang > frist) return std::unexpected(std::string(antwortet_nicht));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void lokal_planer_schleife(LokalPlaner planer, std::chrono::milliseconds abstand) {
    for (;;) {
        std::this_thread::sleep_for(abstand);
        auto port = lokal_server_port(*planer.zustand);
        if (!port || *port != planer.port) return;
        (void)lokal_artisan(*planer.host, {"schedule:run"});
    }
}

void lokal_planer_starten(LokalPlaner planer, std::chrono::milliseconds abstand) {
    std::thread(lokal_planer_schleife, planer, abstand).detach();
}

std::expected<std::string, std::string> lokal_website_starten(
    host::Host& host, LokalState& zustand, const std::function<void(std::uint16_t)>& vor_dem_server) {
    std::lock_guard nur_einer(startablauf);

    // 1. Site and running server.
    auto ordner = lokal_ordner(host);
    if (!ordner) return std::unexpected(ordner.error());
    std::error_code ec;
    bool eingerichtet = fs::is_regular_file(*ordner / "storage" / "installed", ec);
    if (auto laufend = lokal_server_port(zustand)) return adresse(*ordner, *laufend, eingerichtet);

    // 2. PC check.
    lokal_fortschritt_melden(host, "PC wird geprüft \u2026");
    auto fehler = lokal_fehlerzeilen_sammeln(lokal_pc_pruefen(host, zustand));
    if (!fehler.empty()) return std::unexpected(zeilen_verbinden(fehler));

    // 3. and 4. The site's files, folders and database file, once this program holds the folder.
    if (auto ok = lokal_ordner_sperren(zustand, *ordner); !ok) return std::unexpected(ok.error());
    if (auto ok = lokal_paket_einspielen(host, *ordner); !ok) return std::unexpected(ok.error());
    if (auto ok = lokal_ordner_vorbereiten(*ordner); !ok) return std::unexpected(ok.error());

    // 5. to 9. Port, environment, database, server, readiness. PHP ends at once when another
    // took the port between the check and its bind: the start then goes on with the next
    // candidate, as for a port taken before the check.
    auto php = lokal_php_befehl(host);
    if (!php) return std::unexpected(php.error());
    auto waechter = lokal_ressource_pfad(host, "resources/server-waechter");
    if (!waechter) return std::unexpected(waechter.error());
    std::span<const std::uint16_t> kandidaten = lokal_bevorzugte_ports;
    int systemports = 0;
    std::uint16_t port = 0;
    for (bool erste_runde = true;; erste_runde = false) {
        if (kandidaten.empty() && ++systemports > systemport_versuche) return std::unexpected(std::string(kein_port));
        auto frei = lokal_freien_port_suchen(kandidaten);
        if (!frei) return std::unexpected(std::string(kein_port));
        port = *frei;
        auto genommen = std::ranges::find(kandidaten, port);
        kandidaten =
            genommen == kandidaten.end() ? kandidaten.last(0) : kandidaten.subspan(genommen - kandidaten.begin() + 1);
        if (auto ok = lokal_env_schreiben(*ordner, port); !ok) return std::unexpected(ok.error());

        // 6. Database.
        if (erste_runde) {
            lokal_fortschritt_melden(host, "Datenbank wird vorbereitet \u2026");
            if (auto ok = lokal_artisan(host, {"migrate", "--force"}); !ok) return std::unexpected(ok.error());
            (void)lokal_artisan(host, {"optimize:clear"});
            lokal_fortschritt_melden(host, "Lokale Website startet \u2026");
        }

        // 7. Server.
        Befehl befehl = *php;
        befehl.argumente.push_back("-S");
        befehl.argumente.push_back("127.0.0.1:" + std::to_string(port));
        befehl.argumente.push_back((*ordner / router).string());
        befehl.arbeitsordner = *ordner / "public";
        if (vor_dem_server) vor_dem_server(port);
        // 8. Started and stored in one step, so that the stop at exit never misses it.
        auto server = lokal_server_starten_und_ablegen(zustand, befehl, *waechter, port);
        if (!server) return std::unexpected(server.error());

        // 9. Readiness.
        auto bereit = lokal_warten_bis_bereit(**server, port);
        if (bereit) break;
        if ((*server)->laeuft().value_or(true) || port_probieren(port)) return std::unexpected(bereit.error());
    }

    // 10. to 12. Scheduler, shortcut, answer.
    lokal_planer_starten(LokalPlaner{&host, &zustand, port});
    lokal_verknuepfung_anlegen(host, *ordner);
    return adresse(*ordner, port, eingerichtet);
}

std::expected<std::string, std::string> lokal_starten_ablauf(host::Host& host, LokalState& zustand) {
    return lokal_website_starten(host, zustand);
}

Ergebnis lokal_starten(host::Host& host, LokalState& zustand) {
    auto adresse = lokal_starten_ablauf(host, zustand);
    if (!adresse) return std::unexpected(adresse.error());
    return host::Json(*adresse);
}

}  // namespace klubwerk::lokal

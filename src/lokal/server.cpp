/*
 * Keeps one server process, its port and the folder lock in LokalState, and touches them here only
 * under that state's lock. A start takes the folder lock first, then looks for a port, then starts
 * and stores the server in one locked step. The port query reads process and port back; the exit
 * stop clears both and closes the state to later starts.
 */
#include "server.hpp"

#include <cerrno>

#include "base/poisoned_state.hpp"
#include "base/system_error.hpp"
#include "datei.hpp"
#include "lokal/zustand.hpp"
#include "netz.hpp"
#include "ordner.hpp"
#include "prozess.hpp"
#include "start.hpp"

namespace klubwerk::lokal {

std::optional<std::uint16_t> lokal_freien_port_suchen(std::span<const std::uint16_t> bevorzugt) {
    for (auto port : bevorzugt)
        if (auto frei = port_probieren(port)) return frei;
    // Port 0 lets the system choose. An empty list comes straight here, which the start flow uses
    // once its candidates are spent. With 8790 and 8791 taken, the loop answers 8792 instead.
    return port_probieren(0);
}

std::optional<std::uint16_t> lokal_freien_port_suchen() { return lokal_freien_port_suchen(lokal_bevorzugte_ports); }

std::optional<std::uint16_t> lokal_server_port(LokalState& zustand) {
    auto gesperrt = zustand.lock();
    if (gesperrt.poisoned() || !gesperrt->prozess) return std::nullopt;
    // A query that fails counts like an ended server, so a port is answered only for a process
    // reported as running.
    auto laeuft = gesperrt->prozess->laeuft();
    if (!laeuft || !*laeuft) return std::nullopt;
    return gesperrt->port;
}

void lokal_server_beenden(LokalState& zustand) {
    auto gesperrt = zustand.lock();
    if (auto prozess = std::move(gesperrt->prozess)) prozess->beenden();
    gesperrt->prozess.reset();
    gesperrt->port.reset();
    gesperrt->geschlossen = true;
}

const std::string lokal_ordner_belegt_text =
    "Klubwerk CMS ist ein zweites Mal geöffnet und arbeitet dort schon mit der lokalen Website. Bitte dort "
    "weiterarbeiten oder das andere Fenster schließen.";

std::expected<void, std::string> lokal_ordner_sperren(LokalState& zustand, const std::filesystem::path& ordner) {
    // The lock is no field that a holder could have left half-changed: a poison mark is for
    // the store step to answer.
    auto gesperrt = zustand.lock();
    if (gesperrt->ordner_sperre) return {};
    auto datei = ordner;
    // Appends without a separator: "/x/site" gives "/x/site.sperre", beside the folder and not in
    // it.
    datei += ".sperre";
    auto sperre = datei_sperren(datei);
    if (!sperre && sperre.error().code == EWOULDBLOCK) return std::unexpected(lokal_ordner_belegt_text);
    if (!sperre) return std::unexpected(lokal_dateifehler_text(datei, sperre.error().text()));
    gesperrt->ordner_sperre = std::move(*sperre);
    return {};
}

std::expected<std::shared_ptr<ServerProzess>, std::string> lokal_server_starten_und_ablegen(
    LokalState& zustand, const Befehl& befehl, const std::filesystem::path& waechter, std::uint16_t port,
    const std::function<void(ServerProzess&)>& gestartet) {
    auto gesperrt = zustand.lock();
    if (gesperrt.poisoned()) return std::unexpected(base::poisoned_state_text(gesperrt));
    // The program is exiting: its stop has run, and no server may outlive it.
    if (gesperrt->geschlossen) return std::unexpected(lokal_startfehler_text("Das Programm wird beendet."));
    auto server = ServerProzess::starten(befehl, waechter, gesperrt->ordner_sperre.get());
    if (!server) return std::unexpected(lokal_startfehler_text(server.error()));
    if (gestartet) gestartet(**server);
    // Stopped only after the new one has started: a failed start has already returned and leaves
    // the stored server and its port as they were.
    if (gesperrt->prozess) gesperrt->prozess->beenden();
    gesperrt->prozess = *server;
    gesperrt->port = port;
    return *server;
}

void lokal_fortschritt_melden(host::Host& host, const std::string& text) {
    (void)host.emit("lokal-fortschritt", host::Json(text));
}

}  // namespace klubwerk::lokal

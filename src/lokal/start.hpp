// The start flow of the local website, the readiness probe and the scheduler thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "host/host.hpp"
#include "lokal/zustand.hpp"

namespace klubwerk::lokal {

class ServerProzess;

// What a scheduler thread uses. The host and the state live as long as the process.
struct LokalPlaner {
    host::Host* host;
    LokalState* zustand;
    std::uint16_t port;
};

inline constexpr std::chrono::milliseconds lokal_planer_abstand = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds lokal_bereit_frist = std::chrono::seconds(15);

// The whole flow from the PC check to the answered address. Only one runs at a time: a
// second one waits and then finds the first one's server running. A second program finds the
// site folder held and gets lokal_ordner_belegt_text. `vor_dem_server` runs with each port
// between its check and the server's start (tests take the port there).
std::expected<std::string, std::string> lokal_website_starten(
    host::Host& host, LokalState& zustand, const std::function<void(std::uint16_t)>& vor_dem_server = {});
std::expected<std::string, std::string> lokal_starten_ablauf(host::Host& host, LokalState& zustand);

// Connects to 127.0.0.1:port every 200 ms until it answers, for at most `frist`. Every round
// also asks whether `server` still runs, and an answer counts only from a listening socket of
// `server`'s process group, so another program's site is never taken for ours.
std::expected<void, std::string> lokal_warten_bis_bereit(ServerProzess& server, std::uint16_t port,
                                                         std::chrono::milliseconds frist = lokal_bereit_frist);

// Starts a detached thread with lokal_planer_schleife.
void lokal_planer_starten(LokalPlaner planer, std::chrono::milliseconds abstand = lokal_planer_abstand);
// Every `abstand`: ends when the server of its port no longer runs, else "schedule:run".
void lokal_planer_schleife(LokalPlaner planer, std::chrono::milliseconds abstand = lokal_planer_abstand);

// "Lokale Website konnte nicht starten: {e}".
std::string lokal_startfehler_text(const std::string& fehler);

}  // namespace klubwerk::lokal

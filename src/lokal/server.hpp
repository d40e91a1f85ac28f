// The local server's shared base: the server check, the stop at exit, the free-port search and
// the progress event `lokal-fortschritt`.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host/host.hpp"
#include "lokal/zustand.hpp"

namespace klubwerk::lokal {

inline constexpr std::array<std::uint16_t, 8> lokal_bevorzugte_ports{8790,  8791,  8792,  8793,
                                                                     18790, 28790, 38790, 48790};

// The first preferred port on 127.0.0.1 that takes a listening socket, else one the system
// assigns, else none. Nothing is reserved.
std::optional<std::uint16_t> lokal_freien_port_suchen();
std::optional<std::uint16_t> lokal_freien_port_suchen(std::span<const std::uint16_t> bevorzugt);

// The port of the stored server while it runs; none with no server, an ended one or a
// poisoned lock. Changes nothing.
std::optional<std::uint16_t> lokal_server_port(LokalState& zustand);

// Called once by the exit hook: kills and reaps a stored server (also under a poison mark),
// clears the port and marks LokalState closed, so a start finishing later stops its server.
void lokal_server_beenden(LokalState& zustand);

struct Befehl;  // prozess.hpp

// "Klubwerk CMS ist ein zweites Mal geöffnet …": another program holds the site folder.
extern const std::string lokal_ordner_belegt_text;

// Takes the lock of the site folder `ordner` (the file "{ordner}.sperre" beside it) for this
// state, unless it holds it already: a second program, or a server of one that is still
// ending, must not unpack, migrate or serve beside it. Fails with lokal_ordner_belegt_text or
// a file error text.
std::expected<void, std::string> lokal_ordner_sperren(LokalState& zustand, const std::filesystem::path& ordner);

// Starts the PHP server of `befehl` (below the supervisor `waechter`, holding the state's
// folder lock) and stores it with `port`, both under the state's lock:
// the stop at exit takes the same lock, so it either comes first (then nothing is started)
// or finds this server stored. Between the two the program could otherwise end, right after
// the stop, and leave the server running in its own process group. A server stored before is
// stopped. Fails with the start-failure text (the poisoned state's text alone). `gestartet`
// runs between the start and the storing (tests pause there).
std::expected<std::shared_ptr<ServerProzess>, std::string> lokal_server_starten_und_ablegen(
    LokalState& zustand, const Befehl& befehl, const std::filesystem::path& waechter, std::uint16_t port,
    const std::function<void(ServerProzess&)>& gestartet = {});

// Emits `lokal-fortschritt` with `text`; a failed emission is ignored.
void lokal_fortschritt_melden(host::Host& host, const std::string& text);

}  // namespace klubwerk::lokal

// Command dispatch: the table of the page's 19 commands, argument decoding, the three run
// modes and the answers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/host.hpp"

namespace klubwerk::app {

enum class Laufart { sofort, aufgabe, aufgabe_blockierend };
enum class ArgTyp { text, port, text_optional };

using Arg = std::variant<std::monostate, std::string, std::uint16_t>;
using Ergebnis = std::expected<host::Json, std::string>;
using Koerper = std::function<Ergebnis(host::App&, const std::vector<Arg>&)>;

struct AppBefehl {
    std::string_view name;
    Laufart laufart;
    std::vector<std::pair<std::string_view, ArgTyp>> argumente;  // in reading order
    Koerper koerper;
};

const std::vector<AppBefehl>& app_befehlstabelle();

// Reads the row's keys in order; the first failure is the answer.
std::expected<std::vector<Arg>, std::string> app_argumente_lesen(const AppBefehl& befehl, const nlohmann::json& args);

// Two pools: workers for the tasks, a blocking pool for the slow bodies.
class Laufzeit {
public:
    Laufzeit();
    ~Laufzeit();
    void aufgabe(std::function<void()> job);
    void blockierend(std::function<void()> job);

private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

// True when the name is one of the table's; false leaves the command to the host untouched.
bool app_befehl_verteilen(host::App& app, Laufzeit& laufzeit, host::DeliveredCommand& befehl);
// The same over another table (tests give bodies of their own). The rows must outlive the tasks.
bool app_befehl_verteilen(host::App& app, Laufzeit& laufzeit, host::DeliveredCommand& befehl,
                          std::span<const AppBefehl> tabelle);

}  // namespace klubwerk::app

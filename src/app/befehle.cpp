/*
 * Takes a command from the page to its answer. app_befehl_verteilen finds the row by name and
 * takes the command over, vorbereiten decodes the arguments and returns a job, and that job runs
 * the body and sends its result or error back. The row's run mode decides which thread does the
 * decoding and which the body. Posted jobs keep the command alive through a shared pointer but
 * hold the row, the app and the pools by reference or pointer, so these three must outlive them.
 */
#include "app/befehle.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "club.hpp"
#include "installer/befehle.hpp"
#include "lokal/befehle.hpp"

namespace klubwerk::app {
namespace {

// Names a value for an error text, with its content where that is short: 3 gives "integer `3`",
// true gives "boolean `true`", a list just "sequence". Strings are dumped as JSON and so appear
// quoted and escaped.
std::string json_art(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + v.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

// The reader's description of a mismatch, or nothing when the value fits.
std::optional<std::string> pruefen(const nlohmann::json& v, ArgTyp typ) {
    // A JSON number may be stored signed or unsigned, so both forms are tested. 70000 is of the
    // right type but out of range and gives "invalid value"; the string "22" and the number 22.0
    // give "invalid type".
    if (typ == ArgTyp::port) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) return std::nullopt;
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 65535) return std::nullopt;
        if (v.is_number_integer() || v.is_number_unsigned()) return "invalid value: " + json_art(v) + ", expected u16";
        return "invalid type: " + json_art(v) + ", expected u16";
    }
    // Serves text and text_optional alike: an optional key may be absent, but when present it must
    // hold a string, and null is refused.
    if (v.is_string()) return std::nullopt;
    return "invalid type: " + json_art(v) + ", expected a string";
}

// Answers with the result as JSON text. dump throws on a string that is not valid UTF-8; the
// exception becomes the error answer, because this runs outside the guard in ausfuehren.
void antworten(host::DeliveredCommand& befehl, const Ergebnis& ergebnis) {
    if (!ergebnis) {
        befehl.reply(std::unexpected(ergebnis.error()));
        return;
    }
    try {
        befehl.reply(ergebnis->dump());
    } catch (const std::exception& e) {
        befehl.reply(std::unexpected(std::string(e.what())));
    }
}

// Every body runs inside this: nothing may escape into a pool thread.
Ergebnis ausfuehren(const AppBefehl& zeile, host::App& app, const std::vector<Arg>& args) {
    try {
        return zeile.koerper(app, args);
    } catch (const std::exception& e) {
        return std::unexpected("task " + std::string(zeile.name) + " failed: " + e.what());
    } catch (...) {
        return std::unexpected("task " + std::string(zeile.name) + " failed");
    }
}

// Decodes the arguments and binds them to the body, alike for every run mode. A decoding
// failure is answered here and leaves nothing to run; otherwise the job runs the body and
// answers, wherever the mode puts it.
std::function<void()> vorbereiten(const AppBefehl& zeile, host::App& app,
                                  const std::shared_ptr<host::DeliveredCommand>& befehl) {
    // The decoded arguments are moved into the job, so it no longer needs the JSON; the shared
    // command stays with it for the answer. An empty function tells the caller that the answer has
    // already been sent.
    auto args = app_argumente_lesen(zeile, befehl->args);
    if (!args) {
        befehl->reply(std::unexpected(args.error()));
        return {};
    }
    return [&zeile, &app, befehl, args = std::move(*args)] { antworten(*befehl, ausfuehren(zeile, app, args)); };
}

// Keys are bound to the body's parameters by position, and the argument types come from its
// signature. Wrong counts and a misplaced port fail to compile, but two swapped text keys do not:
// each value would reach the other's parameter. Bodies that may wait long belong in
// aufgabe_blockierend, since a sofort body holds up the thread that delivers the command.
std::vector<AppBefehl> tabelle_bauen() {
    using enum Laufart;
    namespace i = installer;
    namespace l = lokal;
    return {
        befehl("open_club", aufgabe, schluessel<"url", "title">, &open_club),
        befehl("extern_oeffnen", sofort, schluessel<"url">, &extern_oeffnen),
        befehl("setup_verbinden", aufgabe_blockierend,
               schluessel<"host", "port", "benutzer", "passwort", "fingerabdruck">, &i::setup_verbinden),
        befehl("setup_ordner_liste", aufgabe_blockierend, schluessel<"pfad">, &i::setup_ordner_liste),
        befehl("setup_ordner_anlegen", aufgabe_blockierend, schluessel<"eltern", "name">, &i::setup_ordner_anlegen),
        befehl("setup_paket_holen", aufgabe_blockierend, schluessel<"domain">, &i::setup_paket_holen),
        befehl("setup_hochladen", aufgabe_blockierend, schluessel<"ordner", "pfad">, &i::setup_hochladen),
        befehl("setup_vorbereitet_hochladen", aufgabe_blockierend, schluessel<"ordner", "pfad">,
               &i::setup_vorbereitet_hochladen),
        befehl("setup_domain_pruefen", aufgabe_blockierend, schluessel<"ordner", "domain">, &i::setup_domain_pruefen),
        befehl("setup_entpacken", aufgabe_blockierend, schluessel<"sha256">, &i::setup_entpacken),
        befehl("setup_einrichtung_url", sofort, schluessel<>, &i::setup_einrichtung_url),
        befehl("setup_aufraeumen", aufgabe_blockierend, schluessel<"ordner">, &i::setup_aufraeumen),
        befehl("lokal_status", sofort, schluessel<>, &l::lokal_status),
        befehl("lokal_direkt", sofort, schluessel<>, &l::lokal_direkt),
        befehl("lokal_pruefen", aufgabe_blockierend, schluessel<>, &l::lokal_pruefen),
        befehl("lokal_starten", aufgabe_blockierend, schluessel<>, &l::lokal_starten),
        befehl("lokal_oeffnen", aufgabe, schluessel<"url">, &l::lokal_oeffnen),
        befehl("lokal_browser", aufgabe, schluessel<"url">, &l::lokal_browser),
        befehl("lokal_einpacken", aufgabe_blockierend, schluessel<>, &l::lokal_einpacken),
    };
}

}  // namespace

// Built on the first call, which the language makes safe across threads, and kept until the
// program ends. Jobs may therefore hold pointers to its rows.
const std::vector<AppBefehl>& app_befehlstabelle() {
    static const std::vector<AppBefehl> tabelle = tabelle_bauen();
    return tabelle;
}

// Gives exactly one value per key, in the row's order, because the bound body reads them by index.
// Keys the row does not name are ignored. For setup_verbinden an empty object fails at the first
// key: "command setup_verbinden missing required key host".
std::expected<std::vector<Arg>, std::string> app_argumente_lesen(const AppBefehl& befehl, const nlohmann::json& args) {
    std::vector<Arg> werte;
    werte.reserve(befehl.argumente.size());
    for (const auto& [schluessel, typ] : befehl.argumente) {
        const std::string key(schluessel);
        // Arguments that are not an object count as having no keys, so a command without required
        // keys still runs.
        auto it = args.is_object() ? args.find(key) : args.end();
        if (it == args.end()) {
            if (typ == ArgTyp::text_optional) {
                // The empty entry holds the place of the missing key; leaving it out would shift
                // all later values by one.
                werte.emplace_back(std::monostate{});
                continue;
            }
            return std::unexpected("command " + std::string(befehl.name) + " missing required key " + key);
        }
        if (auto fehler = pruefen(*it, typ)) {
            return std::unexpected("invalid args `" + key + "` for command `" + std::string(befehl.name) +
                                   "`: " + *fehler);
        }
        // pruefen has already limited the number to 0..65535, so the cast loses nothing.
        if (typ == ArgTyp::port)
            werte.emplace_back(static_cast<std::uint16_t>(it->get<std::uint64_t>()));
        else
            werte.emplace_back(it->get<std::string>());
    }
    return werte;
}

// Each pool is made by the first job it gets, from whichever thread posts it: 36 threads made
// before the first window cost start-up time that a start without a task does not need.
class Pools::Threads {
public:
    boost::asio::thread_pool& workers() { return get(workers_once_, workers_, 4); }
    boost::asio::thread_pool& blocking() { return get(blocking_once_, blocking_, 32); }

    // Tells both pools to stop before the members' destructors join their threads. Jobs still
    // queued are dropped, while a body already running is waited for. A pool that never got a job
    // does not exist and is skipped.
    ~Threads() {
        if (workers_) workers_->stop();
        if (blocking_) blocking_->stop();
    }

private:
    static boost::asio::thread_pool& get(std::once_flag& once, std::optional<boost::asio::thread_pool>& pool,
                                         std::size_t threads) {
        // When two threads post the first job at the same moment, one makes the pool and the other
        // waits here until it is ready.
        std::call_once(once, [&] { pool.emplace(threads); });
        return *pool;
    }

    // Workers only decode, ask the host for windows and hand bodies on: a few are enough.
    std::once_flag workers_once_;
    std::optional<boost::asio::thread_pool> workers_;
    // Blocking bodies wait on the network, SFTP and child processes, some for minutes. Far more
    // than the page ever has open, so one hung connection never makes another command wait;
    // bounded, so a page sending in a loop cannot start threads without end.
    std::once_flag blocking_once_;
    std::optional<boost::asio::thread_pool> blocking_;
};

Pools::Pools() : threads_(std::make_unique<Threads>()) {}
// Defined here because the unique_ptr can only destroy Threads where that class is complete; the
// header merely declares it.
Pools::~Pools() = default;
void Pools::run_task(std::function<void()> job) { boost::asio::post(threads_->workers(), std::move(job)); }
void Pools::run_blocking(std::function<void()> job) { boost::asio::post(threads_->blocking(), std::move(job)); }

bool app_befehl_verteilen(host::App& app, Pools& pools, host::DeliveredCommand& befehl) {
    return app_befehl_verteilen(app, pools, befehl, app_befehlstabelle());
}

bool app_befehl_verteilen(host::App& app, Pools& pools, host::DeliveredCommand& befehl,
                          std::span<const AppBefehl> tabelle) {
    auto treffer = std::ranges::find(tabelle, std::string_view(befehl.name), &AppBefehl::name);
    if (treffer == tabelle.end()) return false;
    // A pointer to the row itself, not to the span, which is gone once this call returns while a
    // posted job still needs the row.
    const AppBefehl* zeile = &*treffer;
    // The command is moved only after its name has matched; from here on the caller's object is
    // spent and the answer goes through geliefert.
    auto geliefert = std::make_shared<host::DeliveredCommand>(std::move(befehl));

    switch (zeile->laufart) {
        // Decoding, body and answer all happen on the calling thread before this function returns.
        case Laufart::sofort:
            if (auto lauf = vorbereiten(*zeile, app, geliefert)) lauf();
            break;
        case Laufart::aufgabe:
            pools.run_task([zeile, &app, geliefert] {
                if (auto lauf = vorbereiten(*zeile, app, geliefert)) lauf();
            });
            break;
        case Laufart::aufgabe_blockierend:
            // Decoding happens on a worker and only the finished job moves to the blocking pool,
            // so a command with bad arguments is answered without taking a blocking thread.
            pools.run_task([zeile, &app, &pools, geliefert] {
                if (auto lauf = vorbereiten(*zeile, app, geliefert)) pools.run_blocking(std::move(lauf));
            });
            break;
    }
    // True means the command was taken over, not that it succeeded: decoding and body errors reach
    // the page through the answer.
    return true;
}

}  // namespace klubwerk::app

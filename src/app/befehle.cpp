#include "app/befehle.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "app/club.hpp"
#include "installer/befehle.hpp"
#include "lokal/befehle.hpp"

namespace klubwerk::app {
namespace {

const std::string& text(const std::vector<Arg>& a, std::size_t i) { return std::get<std::string>(a[i]); }
std::uint16_t port(const std::vector<Arg>& a, std::size_t i) { return std::get<std::uint16_t>(a[i]); }
std::optional<std::string> optional_text(const std::vector<Arg>& a, std::size_t i) {
    if (auto* s = std::get_if<std::string>(&a[i])) return *s;
    return std::nullopt;
}

std::string json_art(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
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
    if (typ == ArgTyp::port) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) return std::nullopt;
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 65535) return std::nullopt;
        if (v.is_number_integer() || v.is_number_unsigned()) return "invalid value: " + json_art(v) + ", expected u16";
        return "invalid type: " + json_art(v) + ", expected u16";
    }
    if (v.is_string()) return std::nullopt;
    return "invalid type: " + json_art(v) + ", expected a string";
}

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

std::vector<AppBefehl> tabelle_bauen() {
    using enum Laufart;
    using enum ArgTyp;
    namespace i = installer;
    namespace l = lokal;
    std::vector<AppBefehl> t;
    t.push_back({"open_club", aufgabe, {{"url", text}, {"title", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return open_club(a, app::text(v, 0), app::text(v, 1)); }});
    t.push_back({"extern_oeffnen", sofort, {{"url", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return extern_oeffnen(a, app::text(v, 0)); }});
    t.push_back({"setup_verbinden", aufgabe_blockierend,
                 {{"host", text}, {"port", ArgTyp::port}, {"benutzer", text}, {"passwort", text}, {"fingerabdruck", text_optional}},
                 [](host::App& a, const std::vector<Arg>& v) {
                     return i::setup_verbinden(a, app::text(v, 0), app::port(v, 1), app::text(v, 2), app::text(v, 3),
                                               optional_text(v, 4));
                 }});
    t.push_back({"setup_ordner_liste", aufgabe_blockierend, {{"pfad", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return i::setup_ordner_liste(a, app::text(v, 0)); }});
    t.push_back({"setup_ordner_anlegen", aufgabe_blockierend, {{"eltern", text}, {"name", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return i::setup_ordner_anlegen(a, app::text(v, 0), app::text(v, 1)); }});
    t.push_back({"setup_paket_holen", aufgabe_blockierend, {{"domain", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return i::setup_paket_holen(a, app::text(v, 0)); }});
    t.push_back({"setup_hochladen", aufgabe_blockierend, {{"ordner", text}, {"pfad", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return i::setup_hochladen(a, app::text(v, 0), app::text(v, 1)); }});
    t.push_back({"setup_vorbereitet_hochladen", aufgabe_blockierend, {{"ordner", text}, {"pfad", text}},
                 [](host::App& a, const std::vector<Arg>& v) {
                     return i::setup_vorbereitet_hochladen(a, app::text(v, 0), app::text(v, 1));
                 }});
    t.push_back({"setup_domain_pruefen", aufgabe_blockierend, {{"ordner", text}, {"domain", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return i::setup_domain_pruefen(a, app::text(v, 0), app::text(v, 1)); }});
    t.push_back({"setup_entpacken", aufgabe_blockierend, {{"sha256", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return i::setup_entpacken(a, app::text(v, 0)); }});
    t.push_back({"setup_einrichtung_url", sofort, {},
                 [](host::App& a, const std::vector<Arg>&) { return i::setup_einrichtung_url(a); }});
    t.push_back({"setup_aufraeumen", aufgabe_blockierend, {{"ordner", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return i::setup_aufraeumen(a, app::text(v, 0)); }});
    t.push_back({"lokal_status", sofort, {}, [](host::App& a, const std::vector<Arg>&) { return l::lokal_status(a); }});
    t.push_back({"lokal_direkt", sofort, {}, [](host::App& a, const std::vector<Arg>&) { return l::lokal_direkt(a); }});
    t.push_back({"lokal_pruefen", aufgabe_blockierend, {}, [](host::App& a, const std::vector<Arg>&) { return l::lokal_pruefen(a); }});
    t.push_back({"lokal_starten", aufgabe_blockierend, {}, [](host::App& a, const std::vector<Arg>&) { return l::lokal_starten(a); }});
    t.push_back({"lokal_oeffnen", aufgabe, {{"url", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return l::lokal_oeffnen(a, app::text(v, 0)); }});
    t.push_back({"lokal_browser", aufgabe, {{"url", text}},
                 [](host::App& a, const std::vector<Arg>& v) { return l::lokal_browser(a, app::text(v, 0)); }});
    t.push_back({"lokal_einpacken", aufgabe_blockierend, {},
                 [](host::App& a, const std::vector<Arg>&) { return l::lokal_einpacken(a); }});
    return t;
}

}  // namespace

const std::vector<AppBefehl>& app_befehlstabelle() {
    static const std::vector<AppBefehl> tabelle = tabelle_bauen();
    return tabelle;
}

std::expected<std::vector<Arg>, std::string> app_argumente_lesen(const AppBefehl& befehl, const nlohmann::json& args) {
    std::vector<Arg> werte;
    werte.reserve(befehl.argumente.size());
    for (const auto& [schluessel, typ] : befehl.argumente) {
        const std::string key(schluessel);
        auto it = args.is_object() ? args.find(key) : args.end();
        if (it == args.end()) {
            if (typ == ArgTyp::text_optional) {
                werte.emplace_back(std::monostate{});
                continue;
            }
            return std::unexpected("command " + std::string(befehl.name) + " missing required key " + key);
        }
        if (auto fehler = pruefen(*it, typ)) {
            return std::unexpected("invalid args `" + key + "` for command `" + std::string(befehl.name) + "`: " + *fehler);
        }
        if (typ == ArgTyp::port)
            werte.emplace_back(static_cast<std::uint16_t>(it->get<std::uint64_t>()));
        else
            werte.emplace_back(it->get<std::string>());
    }
    return werte;
}

struct Laufzeit::Pools {
    boost::asio::thread_pool arbeiter{4};
    boost::asio::thread_pool blockierend{32};
};

Laufzeit::Laufzeit() : pools_(std::make_unique<Pools>()) {}
Laufzeit::~Laufzeit() {
    pools_->arbeiter.stop();
    pools_->blockierend.stop();
}
void Laufzeit::aufgabe(std::function<void()> job) { boost::asio::post(pools_->arbeiter, std::move(job)); }
void Laufzeit::blockierend(std::function<void()> job) { boost::asio::post(pools_->blockierend, std::move(job)); }

bool app_befehl_verteilen(host::App& app, Laufzeit& laufzeit, host::DeliveredCommand& befehl) {
    return app_befehl_verteilen(app, laufzeit, befehl, app_befehlstabelle());
}

bool app_befehl_verteilen(host::App& app, Laufzeit& laufzeit, host::DeliveredCommand& befehl,
                          std::span<const AppBefehl> tabelle) {
    const AppBefehl* zeile = nullptr;
    for (const auto& z : tabelle)
        if (z.name == befehl.name) zeile = &z;
    if (!zeile) return false;

    if (zeile->laufart == Laufart::sofort) {
        auto args = app_argumente_lesen(*zeile, befehl.args);
        if (!args) {
            befehl.reply(std::unexpected(args.error()));
            return true;
        }
        antworten(befehl, ausfuehren(*zeile, app, *args));
        return true;
    }

    auto geliefert = std::make_shared<host::DeliveredCommand>(std::move(befehl));
    laufzeit.aufgabe([&app, &laufzeit, zeile, geliefert] {
        auto args = app_argumente_lesen(*zeile, geliefert->args);
        if (!args) {
            geliefert->reply(std::unexpected(args.error()));
            return;
        }
        if (zeile->laufart == Laufart::aufgabe) {
            antworten(*geliefert, ausfuehren(*zeile, app, *args));
            return;
        }
        laufzeit.blockierend([&app, zeile, geliefert, args = std::move(*args)] {
            antworten(*geliefert, ausfuehren(*zeile, app, args));
        });
    });
    return true;
}

}  // namespace klubwerk::app

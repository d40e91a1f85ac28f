// The dispatcher: the table, argument decoding with its exact texts, the three run modes and
// the answers, through app_befehl_verteilen with the recording host.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "app/befehle.hpp"
#include "installer/zustand.hpp"
#include "lokal/zustand.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::app {
namespace {

using Antwort = std::expected<std::string, std::string>;

// One command call and its pending answer. The promise and the counter are shared with the reply
// function, so a late answer from a worker thread still finds them after this object is gone, for
// example when waiting timed out.
struct Aufruf {
    std::shared_ptr<std::promise<Antwort>> versprechen = std::make_shared<std::promise<Antwort>>();
    std::shared_ptr<std::atomic<int>> antworten = std::make_shared<std::atomic<int>>(0);
    // Initialised from `versprechen`, so it has to be declared after it.
    std::future<Antwort> zukunft = versprechen->get_future();

    // Builds a command as if sent from the main window. The reply holds its own references to the
    // promise and the counter, not to this object.
    host::DeliveredCommand befehl(const std::string& name, nlohmann::json args) {
        return {name, std::move(args), "main", [v = versprechen, n = antworten](Antwort a) {
                    // Only the first answer fulfils the promise, because a second set_value would
                    // throw; further ones are still counted, so tests can check for exactly one.
                    if ((*n)++ == 0) v->set_value(std::move(a));
                }};
    }
    // Gives up after 20 seconds, so a lost answer becomes a failed comparison instead of a hanging
    // test. get() uses up the future, so this can return an answer once per call object.
    Antwort warten() {
        if (zukunft.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return std::unexpected("no answer");
        return zukunft.get();
    }
};

// Runs the real dispatcher against the recording host. The members are destroyed in reverse order,
// the pools first, then the application, then the host it was built on.
class Verteiler : public ::testing::Test {
protected:
    Verteiler() : app(host) {
        // Command bodies can take these states as parameters, so both are registered before
        // anything is dispatched.
        app.manage<installer::SetupState>();
        app.manage<lokal::LokalState>();
    }
    test::AufzeichnenderHost host;
    host::App app;
    Pools pools;

    // Dispatches and waits for the one answer; `genommen` reports the dispatcher's result.
    Antwort senden(const std::string& name, nlohmann::json args, bool* genommen = nullptr,
                   std::span<const AppBefehl> tabelle = app_befehlstabelle()) {
        Aufruf aufruf;
        auto befehl = aufruf.befehl(name, std::move(args));
        bool g = app_befehl_verteilen(app, pools, befehl, tabelle);
        if (genommen) *genommen = g;
        // A command that was not taken gets no reply here, so waiting would only run into the time
        // limit.
        if (!g) return std::unexpected("not taken");
        return aufruf.warten();
    }
};

const AppBefehl& zeile(std::string_view name) {
    for (const auto& z : app_befehlstabelle())
        if (z.name == name) return z;
    // Throws instead of returning something empty, so a renamed command stops the test with its
    // name.
    throw std::logic_error("no row " + std::string(name));
}

TEST(Befehlstabelle, NamesRunModesAndKeysInReadingOrder) {
    using enum Laufart;
    struct Erwartet {
        Laufart laufart;
        std::vector<std::string_view> schluessel;
    };
    // Sorted by name, so the order of the rows is not checked; the order of the keys within a row
    // is, because decoding reports the first failure in that order.
    const std::map<std::string_view, Erwartet> erwartet{
        {"open_club", {aufgabe, {"url", "title"}}},
        {"extern_oeffnen", {sofort, {"url"}}},
        {"setup_verbinden", {aufgabe_blockierend, {"host", "port", "benutzer", "passwort"}}},
        {"setup_ordner_liste", {aufgabe_blockierend, {"pfad"}}},
        {"setup_ordner_anlegen", {aufgabe_blockierend, {"eltern", "name"}}},
        {"setup_paket_holen", {aufgabe_blockierend, {"domain"}}},
        {"setup_hochladen", {aufgabe_blockierend, {"ordner", "pfad"}}},
        {"setup_vorbereitet_hochladen", {aufgabe_blockierend, {"ordner", "pfad"}}},
        {"setup_domain_pruefen", {aufgabe_blockierend, {"ordner", "domain"}}},
        {"setup_entpacken", {aufgabe_blockierend, {"sha256"}}},
        {"setup_einrichtung_url", {sofort, {}}},
        {"setup_aufraeumen", {aufgabe_blockierend, {"ordner"}}},
        {"lokal_status", {sofort, {}}},
        {"lokal_direkt", {sofort, {}}},
        {"lokal_pruefen", {aufgabe_blockierend, {}}},
        {"lokal_starten", {aufgabe_blockierend, {}}},
        {"lokal_oeffnen", {aufgabe, {"url"}}},
        {"lokal_browser", {aufgabe, {"url"}}},
        {"lokal_einpacken", {aufgabe_blockierend, {}}},
    };
    // With equal sizes, a row that the map does not know fails the lookup below.
    ASSERT_EQ(app_befehlstabelle().size(), erwartet.size());
    for (const auto& z : app_befehlstabelle()) {
        SCOPED_TRACE(std::string(z.name));
        auto it = erwartet.find(z.name);
        ASSERT_NE(it, erwartet.end());
        EXPECT_EQ(z.laufart, it->second.laufart);
        // Required keys first, in the table's order; optional extras may follow.
        std::vector<std::string_view> pflicht;
        // Optional keys are left out, so this comparison sees neither their names nor their
        // positions.
        for (const auto& [k, typ] : z.argumente)
            if (typ != ArgTyp::text_optional) pflicht.push_back(k);
        EXPECT_EQ(pflicht, it->second.schluessel);
        EXPECT_TRUE(z.koerper);
    }
}

// Varies one argument of a valid call at a time and compares the full message, so the wording
// counts as part of the behaviour.
TEST(Argumente, DecodingTextsForPortAndTexts) {
    const auto& verbinden = zeile("setup_verbinden");
    const nlohmann::json basis = {{"host", "127.0.0.1"}, {"port", 22}, {"benutzer", "b"}, {"passwort", "p"}};
    // Changes a copy, so each case starts again from the valid arguments.
    auto mit = [&](const char* key, nlohmann::json wert) {
        auto a = basis;
        a[key] = std::move(wert);
        return a;
    };
    auto ohne = [&](const char* key) {
        auto a = basis;
        a.erase(key);
        return a;
    };
    // A number outside 0 to 65535 is an invalid value, anything that is not an integer an invalid
    // type. 22.0 belongs to the second group: the JSON parser keeps it as a floating point number,
    // and the message shows it with its ".0".
    const std::string port_fehler = "invalid args `port` for command `setup_verbinden`: ";
    struct Fall {
        const char* name;
        nlohmann::json args;
        std::optional<std::string> fehler;  // none: decodes
    } faelle[] = {
        {"port 65535 is the largest", mit("port", 65535), std::nullopt},
        {"port 0 is allowed", mit("port", 0), std::nullopt},
        {"port 65536 is out of range", mit("port", 65536),
         port_fehler + "invalid value: integer `65536`, expected u16"},
        {"negative port", mit("port", -1), port_fehler + "invalid value: integer `-1`, expected u16"},
        {"port with a fraction", mit("port", 22.5), port_fehler + "invalid type: floating point `22.5`, expected u16"},
        {"22.0 is not an integer", nlohmann::json::parse(R"({"host":"h","port":22.0,"benutzer":"b","passwort":"p"})"),
         port_fehler + "invalid type: floating point `22.0`, expected u16"},
        {"port as a text", mit("port", "22"), port_fehler + "invalid type: string \"22\", expected u16"},
        {"port null", mit("port", nullptr), port_fehler + "invalid type: null, expected u16"},
        {"missing port", ohne("port"), "command setup_verbinden missing required key port"},
        {"text of the wrong type", mit("benutzer", 7),
         "invalid args `benutzer` for command `setup_verbinden`: invalid type: integer `7`, expected a string"},
        {"text given as a list", mit("host", nlohmann::json::array()),
         "invalid args `host` for command `setup_verbinden`: invalid type: sequence, expected a string"},
        {"empty text is a text", mit("passwort", ""), std::nullopt},
        {"the first failure in reading order wins",
         [&] {
             // Two faults at once: host is missing and port is negative. Host comes first in the
             // row's keys, so only its message appears.
             auto a = ohne("host");
             a["port"] = -1;
             return a;
         }(),
         "command setup_verbinden missing required key host"},
        {"a case-different key is missing",
         [&] {
             // "Host" does not stand in for "host", as JSON keys are compared exactly.
             auto a = ohne("host");
             a["Host"] = "h";
             return a;
         }(),
         "command setup_verbinden missing required key host"},
        {"not an object", nlohmann::json::array({1, 2}), "command setup_verbinden missing required key host"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        auto r = app_argumente_lesen(verbinden, f.args);
        if (f.fehler) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *f.fehler);
        } else {
            ASSERT_TRUE(r) << r.error();
            // The decoded values follow the row's keys: 0 host, 1 port, 2 benutzer, 3 passwort.
            // Asking for a type that the slot does not hold throws and fails the test.
            EXPECT_EQ(std::get<std::string>((*r)[0]), f.args["host"].get<std::string>());
            EXPECT_EQ(std::get<std::uint16_t>((*r)[1]), f.args["port"].get<std::uint16_t>());
            EXPECT_EQ(std::get<std::string>((*r)[3]), f.args["passwort"].get<std::string>());
        }
    }
}

// Names have to match exactly, down to a trailing space.
TEST_F(Verteiler, UnknownOrCaseDifferentNamesAreLeftToTheHost) {
    for (const char* name : {"Lokal_status", "lokal_status ", "LOKAL_STATUS", "gibt_es_nicht", ""}) {
        SCOPED_TRACE(name);
        Aufruf aufruf;
        auto befehl = aufruf.befehl(name, nlohmann::json::object());
        EXPECT_FALSE(app_befehl_verteilen(app, pools, befehl));
        // Besides returning false the dispatcher must not reply, or the command would be answered
        // twice once the host handles it.
        EXPECT_EQ(*aufruf.antworten, 0);
        EXPECT_EQ(befehl.name, name);  // untouched, the host still answers it
        ASSERT_TRUE(befehl.reply);
    }
}

// The commands cover all three run modes, so a decoding failure is answered the same way wherever
// the body would have run.
TEST_F(Verteiler, DecodingFailuresAnswerBeforeTheBodyRuns) {
    struct Fall {
        const char* befehl;
        nlohmann::json args;
        std::string text;
    } faelle[] = {
        {"open_club", {{"url", "https://verein.example"}}, "command open_club missing required key title"},
        {"extern_oeffnen",
         {{"url", false}},
         "invalid args `url` for command `extern_oeffnen`: invalid type: boolean `false`, expected a string"},
        {"setup_verbinden",
         {{"host", "127.0.0.1"}, {"port", 65536}, {"benutzer", "b"}, {"passwort", "p"}},
         "invalid args `port` for command `setup_verbinden`: invalid value: integer `65536`, expected u16"},
        {"lokal_oeffnen", nlohmann::json::object(), "command lokal_oeffnen missing required key url"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.befehl);
        bool genommen = false;
        auto a = senden(f.befehl, f.args, &genommen);
        EXPECT_TRUE(genommen);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), f.text);
    }
    // These commands would leave traces in the host if their bodies ran, so empty records show
    // that decoding stopped them.
    EXPECT_TRUE(host.protokoll().empty()) << "no window was touched";
    EXPECT_TRUE(host.geoeffnet().empty());
}

TEST_F(Verteiler, PortAtTheLimitReachesTheBody) {
    // Nothing listens on 127.0.0.1:65535 (above the ephemeral range): the body's own failure.
    auto a = senden("setup_verbinden", {{"host", "127.0.0.1"}, {"port", 65535}, {"benutzer", "b"}, {"passwort", "p"}});
    ASSERT_FALSE(a);
    // Both decoding messages start with one of these two prefixes; an error with neither comes
    // from the body.
    EXPECT_FALSE(a.error().starts_with("invalid args")) << a.error();
    EXPECT_FALSE(a.error().starts_with("command ")) << a.error();
}

// The text given as port would be a type error if it were decoded. The two answers are compared
// with each other, so the test does not depend on what the command returns.
TEST_F(Verteiler, CommandsWithoutArgumentsIgnoreUnrelatedKeys) {
    auto leer = senden("setup_einrichtung_url", nlohmann::json::object());
    auto fremd = senden("setup_einrichtung_url", {{"egal", 1}, {"port", "x"}});
    EXPECT_EQ(leer, fremd);
}

// Bodies of our own show the answer forms and the run modes.
TEST_F(Verteiler, AnswersNullValuesErrorsAndFailedJobs) {
    using enum Laufart;
    const auto main_thread = std::this_thread::get_id();
    // Set inside the first body, it shows that an at-once command runs on the thread that called
    // the dispatcher.
    std::atomic<bool> lief_auf_main{false};
    const std::vector<AppBefehl> tabelle{
        befehl("nichts", sofort, schluessel<>,
               [&]() -> Ergebnis {
                   lief_auf_main = std::this_thread::get_id() == main_thread;
                   return host::Json(nullptr);
               }),
        befehl("wert", aufgabe, schluessel<"a">,
               [](const std::string& a) -> Ergebnis {
                   // The keys are set in non-alphabetical order on purpose of the check: the
                   // expected text has "zuletzt" first, so the answer has to keep insertion order.
                   host::Json j;
                   j["zuletzt"] = a;
                   j["anfang"] = 1;
                   return j;
               }),
        befehl("fehler", aufgabe_blockierend, schluessel<>,
               []() -> Ergebnis { return std::unexpected("Bitte „Adresse“ prüfen – jetzt…"); }),
        befehl("wirft", aufgabe_blockierend, schluessel<>, []() -> Ergebnis { throw std::runtime_error("kaputt"); }),
        befehl("wirft_im_task", aufgabe, schluessel<>, []() -> Ergebnis { throw 42; }),
        befehl("unschreibbar", sofort, schluessel<>, []() -> Ergebnis { return host::Json(std::string("\xff\xfe")); }),
    };
    // A null result is answered as the text null. A thrown std::exception adds its message to the
    // error, while a thrown int has none, so only the command name remains.
    struct Fall {
        const char* name;
        nlohmann::json args;
        Antwort antwort;
    } faelle[] = {
        {"nichts", nlohmann::json::object(), "null"},
        {"wert", {{"a", "x"}}, R"({"zuletzt":"x","anfang":1})"},
        {"fehler", nlohmann::json::object(), std::unexpected("Bitte „Adresse“ prüfen – jetzt…")},
        {"wirft", nlohmann::json::object(), std::unexpected("task wirft failed: kaputt")},
        {"wirft_im_task", nlohmann::json::object(), std::unexpected("task wirft_im_task failed")},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(senden(f.name, f.args, nullptr, tabelle), f.antwort);
    }
    EXPECT_TRUE(lief_auf_main);

    // The bytes FF and FE cannot occur in UTF-8, so the body succeeds and writing its result as
    // JSON fails. That failure too has to arrive as an error answer. Only part of the text is
    // compared, as the rest comes from the JSON library.
    auto u = senden("unschreibbar", nlohmann::json::object(), nullptr, tabelle);
    ASSERT_FALSE(u);
    EXPECT_NE(u.error().find("invalid UTF-8"), std::string::npos) << u.error();
}

// The row takes the types from the body: each decoded argument reaches its own parameter, and
// what the body takes before them comes from the program.
TEST_F(Verteiler, RowsHandEachArgumentToItsParameter) {
    using enum Laufart;
    // The keys are deliberately not alphabetical. nlohmann::json sorts the object's keys, so
    // handing values over in the object's order would mix up the parameters and show in the
    // results.
    const std::vector<AppBefehl> tabelle{
        befehl("mit_host", sofort, schluessel<"b", "port", "a", "f">,
               [this](host::Host& h, std::string b, std::uint16_t port, const std::string& a,
                      const std::optional<std::string>& f) -> Ergebnis {
                   host::Json j;
                   // Compares addresses: the body has to receive the fixture's host itself, not a
                   // copy.
                   j["host"] = &h == &host;
                   // Lists a before b although the body takes b first, so each value is tied to
                   // its name rather than its position.
                   j["werte"] = {a, b, port, f.value_or("-")};
                   return j;
               }),
        befehl("mit_app", aufgabe_blockierend, schluessel<"f", "a">,
               [this](host::App& a, const std::optional<std::string>& f, const std::string& text) -> Ergebnis {
                   host::Json j;
                   j["app"] = &a == &app;
                   j["werte"] = {text, f.value_or("-")};
                   return j;
               }),
        befehl("mit_zustand", aufgabe, schluessel<"a">,
               [this](host::Host& h, lokal::LokalState& z, const std::string& text) -> Ergebnis {
                   host::Json j;
                   j["host"] = &h == &host;
                   // The same object that the fixture registered, reached once through the
                   // parameter and once through the application.
                   j["zustand"] = &z == &app.state<lokal::LokalState>();
                   // Written as an explicit array, because braces around a single value can also
                   // be read as that value itself.
                   j["werte"] = host::Json::array({text});
                   return j;
               }),
    };
    // The types are derived from the body: a string by value or by reference is a text,
    // std::uint16_t a port, std::optional a text that may be missing. The leading host parameter
    // is not an argument and gets no entry.
    ASSERT_EQ(tabelle[0].argumente,
              (std::vector<std::pair<std::string_view, ArgTyp>>{
                  {"b", ArgTyp::text}, {"port", ArgTyp::port}, {"a", ArgTyp::text}, {"f", ArgTyp::text_optional}}));
    // In the first case b is "z", port 7, a "x" and f "y", which the body lists as x, z, 7, y. A
    // missing optional key arrives empty and prints as "-", but one that is present with the wrong
    // type is an error, not treated as missing.
    struct Fall {
        const char* name;
        const char* befehl;
        nlohmann::json args;
        Antwort antwort;
    } faelle[] = {
        {"in the keys' order, whatever the object's",
         "mit_host",
         {{"a", "x"}, {"f", "y"}, {"port", 7}, {"b", "z"}},
         R"({"host":true,"werte":["x","z",7,"y"]})"},
        {"a missing optional key is empty",
         "mit_host",
         {{"a", "x"}, {"port", 0}, {"b", ""}},
         R"({"host":true,"werte":["x","",0,"-"]})"},
        {"the application handle on the blocking pool",
         "mit_app",
         {{"a", "x"}, {"f", "y"}},
         R"({"app":true,"werte":["x","y"]})"},
        {"an optional key first", "mit_app", {{"a", "x"}}, R"({"app":true,"werte":["x","-"]})"},
        {"the managed state after the host",
         "mit_zustand",
         {{"a", "x"}},
         R"({"host":true,"zustand":true,"werte":["x"]})"},
        {"an optional key of the wrong type",
         "mit_app",
         {{"a", "x"}, {"f", 1}},
         std::unexpected("invalid args `f` for command `mit_app`: invalid type: integer `1`, expected a string")},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(senden(f.befehl, f.args, nullptr, tabelle), f.antwort);
    }
}

TEST_F(Verteiler, AtOnceAnswersBeforeReturningTasksDoNotBlockTheCaller) {
    using enum Laufart;
    // Holds the slow bodies back until the test releases them, so the order of events does not
    // depend on timing. If an assertion ends the test early, destroying the promise also wakes the
    // waiting bodies.
    std::promise<void> freigabe;
    // Shared, because two runs of the same body wait for it and the body has to be copyable.
    auto freigegeben = freigabe.get_future().share();
    const std::vector<AppBefehl> tabelle{
        befehl("sofort", sofort, schluessel<>, []() -> Ergebnis { return host::Json(true); }),
        befehl("langsam", aufgabe_blockierend, schluessel<>,
               [freigegeben]() -> Ergebnis {
                   freigegeben.wait();
                   return host::Json("fertig");
               }),
    };
    Aufruf sofort_aufruf;
    auto s = sofort_aufruf.befehl("sofort", nlohmann::json::object());
    ASSERT_TRUE(app_befehl_verteilen(app, pools, s, tabelle));
    // The counter is read without waiting, which only works if the reply was made inside the call.
    EXPECT_EQ(*sofort_aufruf.antworten, 1) << "answered before the dispatcher returned";

    // Two slow commands at once: both taken at once, both answered once released.
    Aufruf a1, a2;
    auto b1 = a1.befehl("langsam", nlohmann::json::object());
    auto b2 = a2.befehl("langsam", nlohmann::json::object());
    // If the body ran on this thread, the call would never return, because the release comes
    // further down.
    ASSERT_TRUE(app_befehl_verteilen(app, pools, b1, tabelle));
    ASSERT_TRUE(app_befehl_verteilen(app, pools, b2, tabelle));
    // The command has been taken but must still be unanswered while its body is held.
    EXPECT_EQ(a1.zukunft.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // One release wakes both bodies.
    freigabe.set_value();
    // The answer is JSON text, so the string arrives with its quotes.
    EXPECT_EQ(a1.warten(), Antwort("\"fertig\""));
    EXPECT_EQ(a2.warten(), Antwort("\"fertig\""));
    EXPECT_EQ(*a1.antworten, 1);
}

}  // namespace
}  // namespace klubwerk::app

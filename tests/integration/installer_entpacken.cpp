// The program's unpack loop against a scripted stand-in for the unpack script (PHP's built-in
// server on 127.0.0.1 answering a fixed list of replies), the install address, and the
// commands' answers without a checked domain, without a connection and with a poisoned state.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "entpacken.hpp"
#include "installer/befehle.hpp"
#include "installer/zustand.hpp"
#include "integration/installer_skript_hilfen.hpp"
#include "support/aufzeichnender_host.hpp"

namespace fs = std::filesystem;
using klubwerk::host::Json;
using namespace klubwerk::test;
namespace inst = klubwerk::installer;

namespace {

// Runs the unpack loop against a PHP script that replays prepared answers, so that replies the
// real script would hardly give can be tried too. A test puts address and key straight into the
// state, writes its replies with antworten() and starts the loop; then it compares the logged
// queries, the progress events and the result. Replies, counter and log are files in the temporary
// folder, which the script reads on each request, so the server keeps running between the rows of
// a table. The tests below the fixture need no server: they check the install address and how the
// commands behave on an unprepared or poisoned state.
const std::string schluessel = "00112233445566778899aabbccddeeff0011223344556677";

// Logs each query and answers the next of antworten.json ([status, body] pairs; the last
// one repeats).
constexpr const char* stellvertreter = R"PHP(<?php
file_put_contents(__DIR__ . '/anfragen.txt', $_SERVER['QUERY_STRING'] . "\n", FILE_APPEND);
$antworten = json_decode(file_get_contents(__DIR__ . '/antworten.json'), true);
$n = (int) @file_get_contents(__DIR__ . '/zaehler.txt');
file_put_contents(__DIR__ . '/zaehler.txt', (string) ($n + 1));
[$status, $koerper] = $antworten[min($n, count($antworten) - 1)];
http_response_code($status);
header('Content-Type: application/json; charset=utf-8');
echo $koerper;
)PHP";

// The defaulted comparison lets the tests compare whole lists of progress steps at once.
struct Fortschritt {
    std::uint64_t aktuell, gesamt;
    bool operator==(const Fortschritt&) const = default;
};

class Schleife : public ::testing::Test {
protected:
    TempOrdner tmp;
    AufzeichnenderHost host;
    inst::SetupState zustand;
    // Declared after tmp, so PHP is stopped before the folder it serves goes away.
    std::unique_ptr<PhpServer> server;

    // The script has to be in place, but the replies do not: a test sets them afterwards through
    // antworten(), before its first request.
    void SetUp() override {
        inhalt_schreiben(tmp.pfad() / "setup-entpacken.php", stellvertreter);
        server = std::make_unique<PhpServer>(tmp.pfad());
    }

    void antworten(const std::vector<std::pair<int, std::string>>& liste) {
        Json j = Json::array();
        // The first element is a number, so the braces make a two-element array, which is the
        // [status, body] pair the script takes apart.
        for (const auto& [s, k] : liste) j.push_back({s, k});
        inhalt_schreiben(tmp.pfad() / "antworten.json", j.dump());
        fs::remove(tmp.pfad() / "zaehler.txt");
        fs::remove(tmp.pfad() / "anfragen.txt");
    }
    // Does what a successful domain check leaves behind. The lock ends on return, before the loop
    // needs the state.
    void domain_gesetzt(const std::string& adresse) {
        auto z = zustand.lock();
        z->adresse = adresse;
        z->schluessel = schluessel;
    }
    std::vector<std::string> anfragen() {
        std::vector<std::string> zeilen;
        // No log means that no request reached the script, which is an empty list and not an
        // error.
        if (!fs::exists(tmp.pfad() / "anfragen.txt")) return zeilen;
        std::istringstream ein(inhalt_lesen(tmp.pfad() / "anfragen.txt"));
        for (std::string z; std::getline(ein, z);) zeilen.push_back(z);
        return zeilen;
    }
    // Reads the recorded events in order and also checks that each belongs to the unpack step. The
    // host keeps its events between calls, so a test that runs the loop more than once clears them
    // in between.
    std::vector<Fortschritt> fortschritt() {
        std::vector<Fortschritt> f;
        for (const auto& e : host.ereignisse("setup-fortschritt")) {
            EXPECT_EQ(e.payload["schritt"], "entpacken");
            f.push_back({e.payload["aktuell"].get<std::uint64_t>(), e.payload["gesamt"].get<std::uint64_t>()});
        }
        return f;
    }
};

// The exception leaves the block while z still holds the lock, and giving up the lock during
// unwinding is what poisons the state. A lock that ended before the throw would leave it usable.
void vergiften(inst::SetupState& zustand) {
    try {
        auto z = zustand.lock();
        throw std::runtime_error("poison");
    } catch (const std::runtime_error&) {}
}

}  // namespace

TEST_F(Schleife, RunsBatchesUntilTheScriptReportsTheEnd) {
    domain_gesetzt(server->basis());
    antworten({{200, R"({"ok":true,"weiter":120,"gesamt":500})"},
               {200, R"({"ok":true,"weiter":121,"gesamt":500})"},
               {200, R"({"ok":true,"fertig":true,"gesamt":500})"}});
    const std::string sha = std::string(64, 'a');
    // Each "weiter" becomes the "ab" of the next request: 0, then 120, then 121. The digest goes
    // along with the first request alone.
    auto e = inst::setup_entpacken_ablauf(host, zustand, sha, {});
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(*e, nullptr);
    EXPECT_EQ(anfragen(), (std::vector<std::string>{
                              "schluessel=" + schluessel + "&aktion=entpacken&ab=0&sha256=" + sha,
                              "schluessel=" + schluessel + "&aktion=entpacken&ab=120",
                              "schluessel=" + schluessel + "&aktion=entpacken&ab=121",
                          }));
    // The last reply has no "weiter", so the final step reports the total as the current value,
    // here 500 of 500.
    EXPECT_EQ(fortschritt(), (std::vector<Fortschritt>{{120, 500}, {121, 500}, {500, 500}}));

    // Every call starts again at entry 0 and sends the digest, an empty one included.
    host.ereignisse_leeren();
    antworten({{200, R"({"ok":true,"fertig":true,"gesamt":7})"}});
    ASSERT_TRUE(inst::setup_entpacken_ablauf(host, zustand, "", {}));
    EXPECT_EQ(anfragen(), (std::vector<std::string>{"schluessel=" + schluessel + "&aktion=entpacken&ab=0&sha256="}));
    EXPECT_EQ(fortschritt(), (std::vector<Fortschritt>{{7, 7}}));
}

TEST_F(Schleife, AnswersWhatTheScriptOrItsAbsenceSays) {
    domain_gesetzt(server->basis());
    struct Fall {
        const char* was;
        std::vector<std::pair<int, std::string>> antworten;
        std::string fehler;
        std::vector<Fortschritt> fortschritt;
    };
    // The body decides, not the HTTP status: a 403 with valid JSON gives the script's own text.
    // What cannot be parsed or is too large is no valid answer; without "ok": true the text in
    // "fehler" is passed on, even an empty one, and a value that is no string gives the general
    // message. After "ok": true there must be "fertig" or a "weiter" larger than the last one, or
    // the loop could go on forever. In "weiter that stays" the single reply repeats: 2 is above 0
    // and is reported, then 2 is not above 2 and the loop stops.
    const std::vector<Fall> faelle{
        {"refused with 403", {{403, R"({"ok":false,"fehler":"Zugriff verweigert."})"}}, "Zugriff verweigert.", {}},
        {"refused with 400", {{400, R"({"ok":false,"fehler":"Unbekannte Aktion."})"}}, "Unbekannte Aktion.", {}},
        {"script's failure text",
         {{200, R"({"ok":false,"fehler":"Datei konnte nicht geschrieben werden: a/b"})"}},
         "Datei konnte nicht geschrieben werden: a/b",
         {}},
        {"empty failure text", {{200, R"({"ok":false,"fehler":""})"}}, "", {}},
        {"failure without text", {{200, R"({"ok":false,"fehler":7})"}}, "Entpacken fehlgeschlagen", {}},
        {"ok not the value true", {{200, R"({"ok":"true","fertig":true})"}}, "Entpacken fehlgeschlagen", {}},
        {"a list", {{200, R"([true])"}}, "Entpacken fehlgeschlagen", {}},
        {"not JSON",
         {{200, "<html>Fehler</html>"}},
         "Der Server hat beim Entpacken keine gültige Antwort geliefert.",
         {}},
        {"empty body", {{500, ""}}, "Der Server hat beim Entpacken keine gültige Antwort geliefert.", {}},
        {"nested too deep",
         {{200, std::string(200000, '[') + std::string(200000, ']')}},
         "Der Server hat beim Entpacken keine gültige Antwort geliefert.",
         {}},
        // Well-formed and finished, but larger than any answer of the script: not even read.
        {"larger than any real answer",
         {{200, R"({"ok":true,"fertig":true,"gesamt":1,"x":")" + std::string(inst::http_json_grenze, 'x') + "\"}"}},
         "Der Server hat beim Entpacken keine gültige Antwort geliefert.",
         {}},
        {"neither fertig nor weiter", {{200, R"({"ok":true,"gesamt":3})"}}, "Unerwartete Antwort beim Entpacken", {}},
        {"negative weiter", {{200, R"({"ok":true,"weiter":-1,"gesamt":3})"}}, "Unerwartete Antwort beim Entpacken", {}},
        {"weiter not a number",
         {{200, R"({"ok":true,"weiter":"2","gesamt":3})"}},
         "Unerwartete Antwort beim Entpacken",
         {}},
        {"weiter 0 in the first batch",
         {{200, R"({"ok":true,"weiter":0,"gesamt":3})"}},
         "Unerwartete Antwort beim Entpacken",
         {}},
        {"weiter that stays",
         {{200, R"({"ok":true,"weiter":2,"gesamt":3})"}},
         "Unerwartete Antwort beim Entpacken",
         {{2, 3}}},
        {"weiter that goes back",
         {{200, R"({"ok":true,"weiter":5,"gesamt":9})"}, {200, R"({"ok":true,"weiter":4,"gesamt":9})"}},
         "Unerwartete Antwort beim Entpacken",
         {{5, 9}}},
        {"a later batch fails",
         {{200, R"({"ok":true,"weiter":1,"gesamt":2})"}, {200, R"({"ok":false,"fehler":"Zugriff verweigert."})"}},
         "Zugriff verweigert.",
         {{1, 2}}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // The progress of the previous row would otherwise be counted for this one.
        host.ereignisse_leeren();
        antworten(f.antworten);
        auto e = inst::setup_entpacken_ablauf(host, zustand, std::string(64, 'b'), {});
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), f.fehler);
        EXPECT_EQ(fortschritt(), f.fortschritt);
    }
}

TEST_F(Schleife, ReadsAMissingOrInvalidTotalAsZero) {
    domain_gesetzt(server->basis());
    antworten({{200, R"({"ok":true,"weiter":3,"gesamt":-4})"},
               {200, R"({"ok":true,"weiter":4,"gesamt":2.5})"},
               {200, R"({"ok":true,"fertig":true})"}});
    ASSERT_TRUE(inst::setup_entpacken_ablauf(host, zustand, "", {}));
    // A total of -4, of 2.5 or none at all does not stop the loop; it is shown as 0. At the end
    // the total stands in for the current value, hence 0 of 0.
    EXPECT_EQ(fortschritt(), (std::vector<Fortschritt>{{3, 0}, {4, 0}, {0, 0}}));
}

// The address points to a free port instead of the fixture's server, so the connection itself
// fails and no reply is needed.
TEST_F(Schleife, ServerThatDoesNotAnswer) {
    const auto port = freier_port();
    domain_gesetzt("http://127.0.0.1:" + std::to_string(port));
    auto e = inst::setup_entpacken_ablauf(host, zustand, "", {});
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().starts_with("Server nicht erreichbar: ")) << e.error();
    // Makes sure that a reason follows the prefix; its wording comes from the network layer and is
    // left open.
    EXPECT_GT(e.error().size(), std::string("Server nicht erreichbar: ").size());
}

TEST(Einrichtung, NeedsACheckedDomainAndCarriesTheKey) {
    AufzeichnenderHost host;
    inst::SetupState zustand;

    // Both calls run on an untouched state before the loop body starts, and both must ask for the
    // domain check first.
    for (auto e : {inst::setup_einrichtung_url(zustand), inst::setup_entpacken(host, zustand, "")}) {
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), "Domain noch nicht geprüft");
    }

    {
        // The surrounding braces end the lock before the next command takes the state.
        auto z = zustand.lock();
        z->schluessel = schluessel;
        z->adresse = "https://www.tsv-musterstadt.example/verein";
    }
    auto url = inst::setup_einrichtung_url(zustand);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "https://www.tsv-musterstadt.example/verein/install?schluessel=" + schluessel);

    // Without a connection the clean-up removes nothing and the address stays.
    auto r = inst::setup_aufraeumen(zustand, "/www/klub");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, nullptr);
    // Compares the whole result with the one from before the clean-up.
    EXPECT_EQ(inst::setup_einrichtung_url(zustand), url);
}

TEST(Einrichtung, PoisonedStateAnswersInternalErrorAndTheCleanUpStillSucceeds) {
    AufzeichnenderHost host;
    inst::SetupState zustand;
    {
        auto z = zustand.lock();
        // With an address set, the missing domain check cannot be the reason for the errors below;
        // what is left is the poisoned state.
        z->adresse = "https://klub.example";
    }
    vergiften(zustand);
    for (auto e : {inst::setup_einrichtung_url(zustand), inst::setup_entpacken(host, zustand, ""),
                   inst::setup_domain_pruefen(zustand, "/a", "b")}) {
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), "Interner Fehler");
    }
    // The clean-up gives null here as well, so a wizard that is closing does not get stuck on a
    // broken state.
    auto r = inst::setup_aufraeumen(zustand, "/a");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, nullptr);
}

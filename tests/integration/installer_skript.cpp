// The unpack script as the program carries it, run by PHP's built-in server on 127.0.0.1 in a
// temporary web space: key rules, actions, answers and headers, the digest, entry names,
// batches, the install token and the removal of the setup's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "entpack_skript.hpp"
#include "integration/installer_skript_hilfen.hpp"
#include "support/aufzeichnender_host.hpp"

namespace fs = std::filesystem;
using klubwerk::host::Json;
using namespace klubwerk::test;

namespace {

// The plain key that requests carry. The key file beside the script holds only its SHA-256, and a
// finished installation leaves the plain text in storage/install-token.
const std::string schluessel = "5a1f0c3e9b7d24e6a8c0f1d3b5a79e2c4d6f8a0b1c3e5d7f";
// Refusals are compared with this text byte for byte, so the reason for a refusal must not show in
// the answer.
const std::string zugriff_verweigert = R"({"ok":false,"fehler":"Zugriff verweigert."})";
const std::string beschaedigt =
    "Das hochgeladene Paket ist beschädigt (Prüfsumme stimmt nicht). Bitte die Übertragung wiederholen.";

// The embedded script with its batch time set below zero: every entry that is not skipped
// then ends its batch, which shows the batch logic without waiting 15 seconds.
std::string skript_mit_kurzen_stapeln() {
    std::string text(klubwerk::installer::setup_entpack_skript());
    const std::string alt = "const STAPEL_SEKUNDEN = 15.0;";
    auto p = text.find(alt);
    // Without the constant the replacement would have nothing to act on and the batch tests would
    // run with the normal time, so a changed spelling in the script stops the test here.
    if (p == std::string::npos) throw std::runtime_error("batch constant not found");
    return text.replace(p, alt.size(), "const STAPEL_SEKUNDEN = -1.0;");
}

// What `-m` lists under these switches, started as the server is started.
std::vector<std::string> php_module(const fs::path& programm, const std::vector<std::string>& optionen) {
    // The program and each switch are quoted singly, so blanks in a path do not split an argument.
    // Warnings go to /dev/null, because a warning line would otherwise be taken for a module name.
    // Headings and blank lines of the listing stay in the result; they do no harm, since callers
    // only look up known names.
    std::string befehl = "'" + programm.string() + "'";
    for (const auto& o : optionen) befehl += " '" + o + "'";
    befehl += " -m 2>/dev/null";
    std::unique_ptr<FILE, decltype(&pclose)> rohr(popen(befehl.c_str(), "r"), pclose);
    std::vector<std::string> module;
    char zeile[256];
    while (rohr && fgets(zeile, sizeof zeile, rohr.get())) {
        std::string z(zeile);
        while (!z.empty() && (z.back() == '\n' || z.back() == '\r')) z.pop_back();
        module.push_back(z);
    }
    return module;
}

// Asks the binary itself for its version. The echo writes no line end, so nothing has to be cut
// off. An empty string means that PHP could not be started or printed nothing.
std::string php_version(const fs::path& programm) {
    std::unique_ptr<FILE, decltype(&pclose)> rohr(
        popen(("'" + programm.string() + "' -r 'echo PHP_VERSION;'").c_str(), "r"), pclose);
    char puffer[64] = {};
    if (!rohr || !fgets(puffer, sizeof puffer, rohr.get())) return "";
    return puffer;
}

// The extensions the script asks for, in its order, that PHP started this way lacks
// (extension_loaded ignores case).
const std::vector<std::string> geforderte_erweiterungen{"pdo_sqlite", "mbstring", "intl", "gd",  "sodium",
                                                        "fileinfo",   "openssl",  "zip",  "curl"};
// Works out the expected answer independently of the script. The result follows the order of the
// list above, not that of `-m`, because JSON arrays compare equal only in the same order.
Json fehlende_erweiterungen(const fs::path& programm, const std::vector<std::string>& optionen) {
    std::set<std::string> geladen;
    for (auto m : php_module(programm, optionen)) {
        // Module names may be printed in mixed case, so "PDO" is stored as "pdo" before the
        // lookup.
        std::transform(m.begin(), m.end(), m.begin(), ::tolower);
        geladen.insert(m);
    }
    Json fehlt = Json::array();
    for (const auto& name : geforderte_erweiterungen)
        if (!geladen.contains(name)) fehlt.push_back(name);
    return fehlt;
}

// Returns the keys in the order in which the object yields them. The check of the answer compares
// this with a fixed, unsorted list, so it relies on Json keeping the order of the text.
std::vector<std::string> schluessel_von(const Json& objekt) {
    std::vector<std::string> namen;
    for (const auto& [k, v] : objekt.items()) namen.push_back(k);
    return namen;
}

// Every path below `wurzel`, relative, folders with a trailing "/".
std::set<std::string> baum(const fs::path& wurzel) {
    std::set<std::string> pfade;
    for (auto it = fs::recursive_directory_iterator(wurzel); it != fs::recursive_directory_iterator(); ++it) {
        auto rel = fs::relative(it->path(), wurzel).string();
        // The iterator does not descend into linked folders, and a link is listed without the
        // slash. A link to a folder thus appears as "daten", a real folder as "daten/".
        pfade.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
    }
    return pfade;
}

// Lays out a site in `klub` below a temporary folder, with `public` as the web root and the key
// file and package one level above it. Because the site is not the temporary folder itself, tests
// can see whatever is written outside it. `basis` is built from `tmp` and must be declared after
// it; `server` comes last and is therefore destroyed first, while the folder object still exists.
class Webspace : public ::testing::Test {
protected:
    TempOrdner tmp;
    fs::path basis = tmp.pfad() / "klub";
    std::unique_ptr<PhpServer> server;

    // Tests also call this in mid-run to put back the script and key file that a finished
    // installation has removed. It clears nothing: unpacked files and folders remain, and a
    // package has to be laid down separately.
    void SetUp() override {
        fs::create_directories(basis / "public");
        skript_ablegen(std::string(klubwerk::installer::setup_entpack_skript()));
        inhalt_schreiben(basis / "setup-schluessel.txt", sha256_hex(schluessel));
    }

    void skript_ablegen(const std::string& text) { inhalt_schreiben(basis / "public" / "setup-entpacken.php", text); }
    // Returns the digest of exactly the bytes written, which is what the first batch must be
    // given.
    std::string paket_ablegen(const std::vector<ZipEintrag>& eintraege) {
        auto zip = zip_bauen(eintraege);
        inhalt_schreiben(basis / "klubwerk-paket.zip", zip);
        return sha256_hex(zip);
    }

    void starten(std::vector<std::string> optionen = {}, const fs::path& programm = {}) {
        // The old server is ended before the new one is created; assignment alone would construct
        // the second while the first was still running.
        server.reset();
        server = std::make_unique<PhpServer>(basis / "public", std::move(optionen), std::nullopt, programm);
    }

    HttpErgebnis anfrage(const std::vector<std::pair<std::string, std::string>>& felder) {
        // Starts a plain server only if none is running, so one started with special switches or
        // another PHP binary stays in use for the requests that follow.
        if (!server) starten();
        return http_holen(server->basis() + "/setup-entpacken.php?" + abfrage_text(felder));
    }
    // `ab` is text so that values such as "4abc" can be sent. An empty `sha256` leaves the
    // parameter out altogether; a test that wants to send it empty has to use anfrage directly.
    HttpErgebnis entpacken(const std::string& ab, const std::string& sha256) {
        std::vector<std::pair<std::string, std::string>> f{
            {"schluessel", schluessel}, {"aktion", "entpacken"}, {"ab", ab}};
        if (!sha256.empty()) f.emplace_back("sha256", sha256);
        return anfrage(f);
    }

    // Not the opposite of setup_dateien_weg: if only some of the three files were removed, both
    // return false, so a partial removal fails whichever of the two a test expects.
    bool setup_dateien_da() {
        return fs::exists(basis / "klubwerk-paket.zip") && fs::exists(basis / "setup-schluessel.txt") &&
               fs::exists(basis / "public" / "setup-entpacken.php");
    }
    bool setup_dateien_weg() {
        return !fs::exists(basis / "klubwerk-paket.zip") && !fs::exists(basis / "setup-schluessel.txt") &&
               !fs::exists(basis / "public" / "setup-entpacken.php");
    }
};

// `at` throws when a header is absent, which fails the test just as a wrong value does.
void kopf_pruefen(const HttpErgebnis& e) {
    EXPECT_EQ(e.kopf.at("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(e.kopf.at("cache-control"), "no-store");
    EXPECT_EQ(e.kopf.at("x-robots-tag"), "noindex");
}

}  // namespace

TEST(Skripttext, CarriesCrLfLineEndingsAndItsHead) {
    const std::string_view text = klubwerk::installer::setup_entpack_skript();
    ASSERT_TRUE(text.starts_with("<?php\r\n// "));
    std::size_t lf = 0, crlf = 0;
    // Counts line feeds and those directly preceded by a carriage return. Equal counts mean that
    // no bare line feed is left.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') {
            ++lf;
            if (i > 0 && text[i - 1] == '\r') ++crlf;
        }
    // Equal counts would also hold for a text with no line ends at all, hence the lower bound.
    EXPECT_GT(lf, 100u);
    EXPECT_EQ(lf, crlf);
    // Converting text that already has CR LF would give "\r\r\n". The two counts would still agree
    // there, so the doubled carriage return is looked for separately.
    EXPECT_EQ(text.find("\r\r"), std::string_view::npos);
    EXPECT_NE(text.find("\r\n\r\ndeclare(strict_types=1);\r\n"), std::string_view::npos);
    EXPECT_TRUE(text.ends_with("\r\n"));

    // The file in the repository, whatever its own line endings, is what the program carries.
    std::string quelle = inhalt_lesen(fs::path(KLUBWERK_QUELLEN) / "src/installer/setup-entpacken.php");
    // Carriage returns are dropped on both sides, so a checkout with either kind of line end
    // compares equal to the embedded text.
    std::erase(quelle, '\r');
    std::string ohne_cr(text);
    std::erase(ohne_cr, '\r');
    EXPECT_EQ(quelle, ohne_cr);
}

TEST_F(Webspace, RefusesEveryRequestWithoutTheRightKey) {
    // The package is in place and the requests for unpacking carry its right digest, so only the
    // key check stands between them and drin.txt.
    const std::string zip_sha = paket_ablegen({{"drin.txt", "x"}});
    struct Fall {
        const char* was;
        std::vector<std::pair<std::string, std::string>> felder;
        std::optional<std::string> schluesseldatei;  // nullopt: removed
    };
    // The wrong key is the right one plus "0", so a comparison of the beginning alone would let it
    // pass. Sending the stored digest must not work either: the script hashes what it receives.
    // With the key file holding only " \n", trimming leaves nothing, and an empty key must still
    // not match that nothing.
    const std::vector<Fall> faelle{
        {"no key", {{"aktion", "pruefen"}}, sha256_hex(schluessel)},
        {"empty key", {{"schluessel", ""}}, sha256_hex(schluessel)},
        {"wrong key",
         {{"schluessel", schluessel + "0"}, {"aktion", "entpacken"}, {"sha256", zip_sha}},
         sha256_hex(schluessel)},
        {"the digest itself as key", {{"schluessel", sha256_hex(schluessel)}}, sha256_hex(schluessel)},
        {"key in upper case",
         {{"schluessel", "5A1F0C3E9B7D24E6A8C0F1D3B5A79E2C4D6F8A0B1C3E5D7F"}},
         sha256_hex(schluessel)},
        {"key as a list", {{"schluessel[]", schluessel}}, sha256_hex(schluessel)},
        {"key file holds the key, not its digest", {{"schluessel", schluessel}}, schluessel},
        {"key file empty", {{"schluessel", ""}}, " \n"},
        {"key file gone", {{"schluessel", schluessel}, {"aktion", "entpacken"}, {"sha256", zip_sha}}, std::nullopt},
    };
    // One server answers all cases while the key file changes underneath, so the script has to
    // read the file anew on each request.
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        if (f.schluesseldatei)
            inhalt_schreiben(basis / "setup-schluessel.txt", *f.schluesseldatei);
        else
            fs::remove(basis / "setup-schluessel.txt");
        auto e = anfrage(f.felder);
        EXPECT_EQ(e.status, 403);
        EXPECT_EQ(e.koerper, zugriff_verweigert);
        kopf_pruefen(e);
    }
    // Looked at after the last case: had a single refused request unpacked something, drin.txt
    // would still be lying here.
    EXPECT_FALSE(fs::exists(basis / "drin.txt"));
    EXPECT_TRUE(fs::exists(basis / "klubwerk-paket.zip"));

    // Blanks and a line end around the stored digest do not matter.
    inhalt_schreiben(basis / "setup-schluessel.txt", " " + sha256_hex(schluessel) + "\r\n");
    EXPECT_EQ(anfrage({{"schluessel", schluessel}}).status, 200);
}

TEST_F(Webspace, ChecksWhenNoActionIsGivenAndRefusesOtherActions) {
    struct Fall {
        const char* was;
        std::vector<std::pair<std::string, std::string>> felder;
        long status;
    };
    // Leaving the action out means checking, but sending it empty is an unknown action. Names are
    // case-sensitive, and a list in place of a text is refused, not turned into an error page.
    const std::vector<Fall> faelle{
        {"no action", {{"schluessel", schluessel}}, 200},
        {"pruefen", {{"schluessel", schluessel}, {"aktion", "pruefen"}}, 200},
        {"empty action", {{"schluessel", schluessel}, {"aktion", ""}}, 400},
        {"action in upper case", {{"schluessel", schluessel}, {"aktion", "PRUEFEN"}}, 400},
        {"unknown action", {{"schluessel", schluessel}, {"aktion", "loeschen"}}, 400},
        {"action as a list", {{"schluessel", schluessel}, {"aktion[]", "pruefen"}}, 400},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        auto e = anfrage(f.felder);
        EXPECT_EQ(e.status, f.status);
        kopf_pruefen(e);
        // The refusal has one fixed text. The successful answer depends on the PHP in use, so only
        // its `ok` is read here.
        if (f.status == 400) {
            EXPECT_EQ(e.koerper, R"({"ok":false,"fehler":"Unbekannte Aktion."})");
        } else {
            EXPECT_TRUE(Json::parse(e.koerper).at("ok").get<bool>());
        }
    }
    // Neither checking nor a refused action uses up the setup; the files are removed only by a
    // finished installation.
    EXPECT_TRUE(fs::exists(basis / "setup-schluessel.txt"));
    EXPECT_TRUE(fs::exists(basis / "public" / "setup-entpacken.php"));
}

// Compares the script's report with what the same PHP binary says on the command line, once for a
// version that is new enough and once for one that is too old.
TEST_F(Webspace, CheckReportsVersionExtensionsAndFolder) {
    struct Fall {
        const char* was;
        fs::path programm;
        bool php_ok;
    };
    const std::vector<Fall> faelle{
        {"the shipped runtime", php_programm(), true},
        {"a hoster's PHP 8.2", alte_php, false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // A runtime that is not installed ends the test here with its path, before a server is
        // started with it.
        ASSERT_TRUE(fs::is_regular_file(f.programm)) << f.programm;
        // Replaces the server of the previous case, since anfrage would otherwise go on using the
        // old binary.
        starten({}, f.programm);
        auto e = anfrage({{"schluessel", schluessel}, {"aktion", "pruefen"}});
        ASSERT_EQ(e.status, 200);
        const Json antwort = Json::parse(e.koerper);
        EXPECT_EQ(schluessel_von(antwort),
                  (std::vector<std::string>{"ok", "php", "php_ok", "fehlende_erweiterungen", "schreibbar", "ordner"}));
        const std::string version = php_version(f.programm);
        EXPECT_EQ(antwort["php"], version);
        int major = 0, minor = 0;
        std::sscanf(version.c_str(), "%d.%d", &major, &minor);
        // Tests the table before the script: 8.2 gives major 8 and minor 2, hence false; 8.3 gives
        // true, and 9.0 would be true through the major number alone. An unreadable version stays
        // 0.0 and counts as too old.
        EXPECT_EQ(major > 8 || (major == 8 && minor >= 3), f.php_ok) << version;
        EXPECT_EQ(antwort["php_ok"], f.php_ok);
        EXPECT_EQ(antwort["fehlende_erweiterungen"], fehlende_erweiterungen(f.programm, {}));
        EXPECT_EQ(antwort["schreibbar"], true);
        // The temporary folder may itself be reached through a link, so the resolved path is what
        // the answer is compared with.
        const std::string ordner = fs::canonical(basis).string();
        EXPECT_EQ(antwort["ordner"], ordner);
        // Slashes unescaped.
        EXPECT_NE(e.koerper.find("\"ordner\":\"" + ordner + "\""), std::string::npos);
    }
    // The shipped runtime has everything the CMS needs.
    EXPECT_EQ(fehlende_erweiterungen(php_programm(), {}), Json::array());
}

TEST_F(Webspace, NamesTheExtensionsThatPhpLacks) {
    // Some builds compile extensions in; what `-m` lists under the same switches counts.
    const std::string ext = "extension_dir=" + (php_laufzeit() / "ext").string();
    // `-n` ignores php.ini, which leaves only what is compiled in plus what the `-d` switches
    // load. pdo is named before pdo_sqlite because the latter builds on it.
    const std::vector<std::vector<std::string>> varianten{
        {"-n"},
        {"-n", "-d", ext, "-d", "extension=zip"},
        {"-n", "-d", ext, "-d", "extension=mbstring", "-d", "extension=pdo", "-d", "extension=pdo_sqlite", "-d",
         "extension=curl"},
    };
    for (const auto& optionen : varianten) {
        std::string beschreibung;
        for (const auto& o : optionen) beschreibung += o + " ";
        SCOPED_TRACE(beschreibung);
        const Json erwartet = fehlende_erweiterungen(php_programm(), optionen);
        // With nothing lacking, the comparison below would also pass for a script that always
        // reports an empty list.
        ASSERT_FALSE(erwartet.empty());

        starten(optionen);
        auto e = anfrage({{"schluessel", schluessel}});
        ASSERT_EQ(e.status, 200);
        EXPECT_EQ(Json::parse(e.koerper)["fehlende_erweiterungen"], erwartet);
    }
    // The switches really loaded what they name.
    EXPECT_EQ(fehlende_erweiterungen(php_programm(), varianten[2]).size() + 3,
              fehlende_erweiterungen(php_programm(), {"-n"}).size());

    // Without the zip extension nothing can be unpacked; the text is plain UTF-8.
    const std::string sha = paket_ablegen({{"a.txt", "a"}});
    starten({"-n"});
    auto e = entpacken("0", sha);
    // Failures while unpacking also come with status 200; the caller has to read `ok`. Status 403
    // and 400 are for the key and the action.
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.koerper, R"({"ok":false,"fehler":"Auf dem Server fehlt die PHP-Erweiterung „zip“."})");
    EXPECT_TRUE(setup_dateien_da());
}

TEST_F(Webspace, UnpacksOnlySafeNamesAndFinishesTheInstallation) {
    // An absolute path inside the temporary folder, so that a write to it would show up in the
    // tree compared below.
    const std::string aussen = (tmp.pfad() / "absolut.txt").string();
    // Five names are skipped: the two that climb out with "..", the absolute one, the one with a
    // backslash, and "datei..txt", which is harmless but contains two dots. "tief/neu/datei.txt"
    // has no folder entries of its own, so its parents must be created on the way.
    const std::vector<ZipEintrag> eintraege{
        {"../aussen.txt", "raus"},
        {"ordner/", ""},
        {"ordner/../../auch-aussen.txt", "raus"},
        {"datei..txt", "zwei Punkte im Namen"},
        {aussen, "absolut"},
        {"a\\b.txt", "Rückstrich"},
        {"ordner/unter/", ""},
        {"ordner/datei.txt", "im Ordner"},
        {"tief/neu/datei.txt", "Eltern fehlen"},
        {"doppelt.txt", "erste"},
        {"doppelt.txt", "zweite"},
        {"leer.txt", ""},
    };
    const std::string sha = paket_ablegen(eintraege);
    auto e = entpacken("0", sha);
    EXPECT_EQ(e.status, 200);
    kopf_pruefen(e);
    // `gesamt` is the number of entries in the archive, 12, with the skipped and the duplicate
    // ones included.
    EXPECT_EQ(e.koerper, R"({"ok":true,"fertig":true,"gesamt":12})");

    // The tree is taken from the temporary folder, not from the site, so a file that got out would
    // appear. The exact set also shows that no setup file or interim file is left, and that the
    // storage and bootstrap folders are created although the package has none of them.
    EXPECT_EQ(baum(tmp.pfad()), (std::set<std::string>{"klub/",
                                                       "klub/public/",
                                                       "klub/ordner/",
                                                       "klub/ordner/unter/",
                                                       "klub/ordner/datei.txt",
                                                       "klub/tief/",
                                                       "klub/tief/neu/",
                                                       "klub/tief/neu/datei.txt",
                                                       "klub/doppelt.txt",
                                                       "klub/leer.txt",
                                                       "klub/storage/",
                                                       "klub/storage/app/",
                                                       "klub/storage/app/public/",
                                                       "klub/storage/app/private/",
                                                       "klub/storage/framework/",
                                                       "klub/storage/framework/cache/",
                                                       "klub/storage/framework/cache/data/",
                                                       "klub/storage/framework/sessions/",
                                                       "klub/storage/framework/views/",
                                                       "klub/storage/logs/",
                                                       "klub/bootstrap/",
                                                       "klub/bootstrap/cache/",
                                                       "klub/storage/install-token"}));
    EXPECT_EQ(inhalt_lesen(basis / "ordner/datei.txt"), "im Ordner");
    EXPECT_EQ(inhalt_lesen(basis / "tief/neu/datei.txt"), "Eltern fehlen");
    // Read by index, the later of two equal names is what stays.
    EXPECT_EQ(inhalt_lesen(basis / "doppelt.txt"), "zweite");
    EXPECT_EQ(inhalt_lesen(basis / "storage/install-token"), schluessel);
    EXPECT_TRUE(setup_dateien_weg());

    // Afterwards the script is gone; had it stayed, the missing key file would refuse.
    EXPECT_EQ(anfrage({{"schluessel", schluessel}}).status, 404);
}

TEST_F(Webspace, DemandsTheDigestOfThePackageInTheFirstBatch) {
    const std::string sha = paket_ablegen({{"a.txt", "a"}, {"b.txt", "b"}});
    std::string gross = sha;
    std::transform(gross.begin(), gross.end(), gross.begin(), ::toupper);
    std::string anders = sha;
    // Changes one digit and is sure to differ: a "0" becomes "1", anything else becomes "0".
    anders[10] = anders[10] == '0' ? '1' : '0';
    // An empty optional leaves the parameter out of the request, which is a different case from
    // sending it empty.
    struct Fall {
        const char* was;
        std::optional<std::string> ab;
        std::optional<std::string> sha256;
        bool entpackt;
    };
    // Negative or non-numeric values of `ab` start at entry 0 and so need the digest as well;
    // otherwise "-3" would be a way round the check. Upper-case hex is accepted, but a trailing
    // line end is not trimmed.
    const std::vector<Fall> faelle{
        {"no digest", "0", std::nullopt, false},
        {"empty digest", "0", "", false},
        {"digest 0", "0", "0", false},
        {"other digest", "0", anders, false},
        {"digest one digit short", "0", sha.substr(1), false},
        {"digest with a line end", "0", sha + "\n", false},
        {"no ab, no digest", std::nullopt, std::nullopt, false},
        {"negative ab counts as 0", "-3", anders, false},
        {"ab not a number counts as 0", "x", anders, false},
        {"negative ab with the right digest", "-3", sha, true},
        {"digest in upper case", "0", gross, true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        std::vector<std::pair<std::string, std::string>> felder{{"schluessel", schluessel}, {"aktion", "entpacken"}};
        if (f.ab) felder.emplace_back("ab", *f.ab);
        if (f.sha256) felder.emplace_back("sha256", *f.sha256);
        auto e = anfrage(felder);
        EXPECT_EQ(e.status, 200);
        if (f.entpackt) {
            EXPECT_EQ(e.koerper, R"({"ok":true,"fertig":true,"gesamt":2})");
            EXPECT_EQ(inhalt_lesen(basis / "b.txt"), "b");
            EXPECT_TRUE(setup_dateien_weg());
            // The successful run has removed script, key file and package, so they are put back
            // for the next case. The unpacked files have to go too, because a refused case proves
            // itself by the absence of a.txt.
            SetUp();
            // The digests in the table were computed from the first package, so this relies on the
            // same entries giving the same bytes again.
            paket_ablegen({{"a.txt", "a"}, {"b.txt", "b"}});
            fs::remove(basis / "a.txt");
            fs::remove(basis / "b.txt");
        } else {
            EXPECT_EQ(e.koerper, Json({{"ok", false}, {"fehler", beschaedigt}}).dump(-1, ' ', false));
            EXPECT_FALSE(fs::exists(basis / "a.txt"));
            EXPECT_TRUE(setup_dateien_da());
        }
    }
}

TEST_F(Webspace, LaterBatchesSkipTheDigestAndAbBeyondTheEndFinishes) {
    paket_ablegen({{"a.txt", "a"}, {"b.txt", "b"}});
    // Starts at the second entry with a wrong digest: only b.txt is unpacked, and the digest is
    // not looked at because `ab` is above 0.
    auto e = entpacken("1", "falsch");
    EXPECT_EQ(e.koerper, R"({"ok":true,"fertig":true,"gesamt":2})");
    EXPECT_FALSE(fs::exists(basis / "a.txt"));
    EXPECT_EQ(inhalt_lesen(basis / "b.txt"), "b");

    SetUp();
    fs::remove(basis / "b.txt");
    paket_ablegen({{"a.txt", "a"}, {"b.txt", "b"}});
    // `ab` equals the number of entries, so there is nothing left to unpack, yet the closing steps
    // run: folders, token, removal of the setup files. This is the call that ends an installation
    // whose last batch ran out of time.
    e = entpacken("2", "");
    EXPECT_EQ(e.koerper, R"({"ok":true,"fertig":true,"gesamt":2})");
    EXPECT_FALSE(fs::exists(basis / "a.txt"));
    EXPECT_FALSE(fs::exists(basis / "b.txt"));
    EXPECT_TRUE(fs::is_directory(basis / "storage/framework/cache/data"));
    EXPECT_TRUE(fs::is_directory(basis / "bootstrap/cache"));
    EXPECT_EQ(inhalt_lesen(basis / "storage/install-token"), schluessel);
    EXPECT_TRUE(setup_dateien_weg());
}

TEST_F(Webspace, AnswersPackageFailuresAndKeepsTheSetupFiles) {
    // No package.
    auto e = entpacken("0", sha256_hex("x"));
    EXPECT_EQ(e.koerper, R"({"ok":false,"fehler":"Das Programmpaket wurde auf dem Server nicht gefunden."})");

    // A package whose digest is right but which is no archive.
    const std::string kein_zip = "PK\x03\x04 das ist kein Archiv";
    // The digest matches these bytes, so the request gets past that check and fails only on
    // opening the archive.
    inhalt_schreiben(basis / "klubwerk-paket.zip", kein_zip);
    e = entpacken("0", sha256_hex(kein_zip));
    EXPECT_EQ(e.koerper, R"({"ok":false,"fehler":"Das Programmpaket lässt sich nicht öffnen."})");
    EXPECT_TRUE(setup_dateien_da());
    // The storage folders belong to the closing steps, so their absence shows that the script
    // stopped before them.
    EXPECT_FALSE(fs::exists(basis / "storage"));
}

TEST_F(Webspace, AnswersTheEntryThatCannotBeWritten) {
    struct Fall {
        const char* was;
        std::vector<ZipEintrag> eintraege;
        std::string name;
    };
    // Each case puts a good entry before and after the one that fails, which shows where the run
    // stops. The `true` marks an entry whose stored checksum does not match its content.
    const std::vector<Fall> faelle{
        {"target is a folder", {{"vorher.txt", "1"}, {"ordner", "soll Datei sein"}, {"nachher.txt", "2"}}, "ordner"},
        {"content does not match its checksum",
         {{"vorher.txt", "1"}, {"kaputt.txt", "Inhalt", true}, {"nachher.txt", "2"}},
         "kaputt.txt"},
        // Larger than the piece that is checked before anything is written.
        {"large content does not match its checksum",
         {{"vorher.txt", "1"}, {"kaputt.bin", std::string(300000, 'k'), true}, {"nachher.txt", "2"}},
         "kaputt.bin"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // Restores the starting point for each case. The folder "ordner" is created anew every
        // time; in the first case it blocks the file of that name, in the others it is merely
        // there.
        SetUp();
        fs::remove_all(basis / "ordner");
        fs::remove(basis / "vorher.txt");
        fs::create_directories(basis / "ordner");
        auto e = entpacken("0", paket_ablegen(f.eintraege));
        EXPECT_EQ(e.koerper,
                  Json({{"ok", false}, {"fehler", "Datei konnte nicht geschrieben werden: " + f.name}}).dump());
        // What was written before the failure stays and nothing after it is attempted. A rerun
        // from 0 can simply write over it.
        EXPECT_EQ(inhalt_lesen(basis / "vorher.txt"), "1");
        EXPECT_FALSE(fs::exists(basis / "nachher.txt"));
        EXPECT_FALSE(fs::exists(basis / "storage"));
        EXPECT_TRUE(setup_dateien_da());
        // Nothing damaged stands at the entry's name, and no half-written file is left.
        EXPECT_FALSE(fs::is_regular_file(basis / f.name));
        EXPECT_EQ(baum(basis), (std::set<std::string>{"ordner/", "public/", "public/setup-entpacken.php", "vorher.txt",
                                                      "klubwerk-paket.zip", "setup-schluessel.txt"}));
    }
}

// A link on the way is followed while it stays in the site and skips its entry when it leads
// out; the folder entries "." and "./" name the site itself.
TEST_F(Webspace, FollowsLinksInsideTheSiteAndSkipsEntriesBehindLinksThatLeadOut) {
    fs::create_directories(basis / "storage/app/public");
    // A relative link is resolved from the folder it lies in, `public`, so it leads to
    // storage/app/public inside the site.
    fs::create_directory_symlink("../storage/app/public", basis / "public/storage");
    fs::create_directories(tmp.pfad() / "aussen");
    fs::create_directory_symlink(tmp.pfad() / "aussen", basis / "daten");
    fs::create_directory_symlink(tmp.pfad() / "gibt-es-nicht", basis / "leer");
    // A sibling whose name begins with the site folder's is outside all the same.
    fs::create_directories(tmp.pfad() / "klub-alt");
    fs::create_directory_symlink(tmp.pfad() / "klub-alt", basis / "alt");
    auto e = entpacken("0", paket_ablegen({{".", ""},
                                           {"./", ""},
                                           {"public/storage/bild.txt", "über den Link"},
                                           {"daten/raus.txt", "raus"},
                                           {"daten/neu/", ""},
                                           {"leer/raus.txt", "raus"},
                                           {"alt/raus.txt", "raus"},
                                           {"alt/neu/", ""},
                                           {"danach.txt", "geht weiter"}}));
    // Entries behind a link that leads out count among the nine but do not stop the run, unlike an
    // entry that cannot be written.
    EXPECT_EQ(e.koerper, R"({"ok":true,"fertig":true,"gesamt":9})");
    EXPECT_EQ(inhalt_lesen(basis / "storage/app/public/bild.txt"), "über den Link");
    EXPECT_EQ(inhalt_lesen(basis / "danach.txt"), "geht weiter");
    // Empty folders here rule out both the files and the folder entries "daten/neu/" and
    // "alt/neu/".
    EXPECT_TRUE(fs::is_empty(tmp.pfad() / "aussen"));
    EXPECT_TRUE(fs::is_empty(tmp.pfad() / "klub-alt"));
    EXPECT_FALSE(fs::exists(tmp.pfad() / "gibt-es-nicht"));
    EXPECT_EQ(inhalt_lesen(basis / "storage/install-token"), schluessel);
}

// With storage linked to a place outside, the log entry is skipped like any other that leads out,
// but the token cannot be skipped: without it the installation is not finished, so the run ends in
// an error.
TEST_F(Webspace, NeverWritesTheKeyThroughAStorageLinkThatLeadsOut) {
    fs::create_directories(tmp.pfad() / "anderswo");
    fs::create_directory_symlink(tmp.pfad() / "anderswo", basis / "storage");
    auto e = entpacken("0", paket_ablegen({{"a.txt", "a"}, {"storage/logs/x.log", "raus"}}));
    EXPECT_EQ(e.koerper, R"({"ok":false,"fehler":"Das Einrichtungs-Token konnte nicht geschrieben werden."})");
    EXPECT_EQ(inhalt_lesen(basis / "a.txt"), "a");
    // Neither the key nor the log nor one of the storage folders may turn up at the link's target.
    EXPECT_TRUE(fs::is_empty(tmp.pfad() / "anderswo"));
    EXPECT_TRUE(setup_dateien_da());
}

TEST_F(Webspace, KeepsTheSetupFilesWhenTheInstallTokenCannotBeWritten) {
    // A folder at the token's name makes the write fail in the closing steps, after the entries
    // have been unpacked. The setup files must survive that, or the run could not be repeated.
    fs::create_directories(basis / "storage/install-token");
    auto e = entpacken("0", paket_ablegen({{"a.txt", "a"}}));
    EXPECT_EQ(e.koerper, R"({"ok":false,"fehler":"Das Einrichtungs-Token konnte nicht geschrieben werden."})");
    EXPECT_EQ(inhalt_lesen(basis / "a.txt"), "a");
    EXPECT_TRUE(setup_dateien_da());
}

TEST_F(Webspace, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt) {
    inhalt_schreiben(tmp.pfad() / "fremd.txt", "unberührt");
    fs::create_symlink(tmp.pfad() / "fremd.txt", basis / "verweis.txt");
    // This link's target does not exist; writing through it would create fehlt.txt outside the
    // site.
    fs::create_symlink(tmp.pfad() / "fehlt.txt", basis / "ins-leere.txt");
    inhalt_schreiben(tmp.pfad() / "fremd-token", "unberührt");
    fs::create_directories(basis / "storage");
    fs::create_symlink(tmp.pfad() / "fremd-token", basis / "storage/install-token");

    auto e = entpacken("0", paket_ablegen({{"verweis.txt", "neu"}, {"ins-leere.txt", "auch neu"}}));
    EXPECT_EQ(e.koerper, R"({"ok":true,"fertig":true,"gesamt":2})");
    EXPECT_EQ(inhalt_lesen(tmp.pfad() / "fremd.txt"), "unberührt");
    EXPECT_EQ(inhalt_lesen(tmp.pfad() / "fremd-token"), "unberührt");
    EXPECT_FALSE(fs::exists(tmp.pfad() / "fehlt.txt"));
    for (auto name : {"verweis.txt", "ins-leere.txt", "storage/install-token"}) {
        SCOPED_TRACE(name);
        // Reading follows links, so the contents alone would not tell a replaced link from one
        // that was written through.
        EXPECT_FALSE(fs::is_symlink(basis / name));
    }
    EXPECT_EQ(inhalt_lesen(basis / "verweis.txt"), "neu");
    EXPECT_EQ(inhalt_lesen(basis / "ins-leere.txt"), "auch neu");
    EXPECT_EQ(inhalt_lesen(basis / "storage/install-token"), schluessel);
}

TEST_F(Webspace, EndsABatchAfterEachEntryOnceTheTimeIsUsedUp) {
    skript_ablegen(skript_mit_kurzen_stapeln());
    const std::string sha =
        paket_ablegen({{"../weg.txt", "x"}, {"a.txt", "a"}, {"x\\y.txt", "x"}, {"b/", ""}, {"c.txt", "c"}});
    struct Schritt {
        std::string ab;
        std::string antwort;
    };
    // Skipped names cost no time; folders and files each end a batch.
    const std::vector<Schritt> schritte{
        {"0", R"({"ok":true,"weiter":2,"gesamt":5})"},
        {"2", R"({"ok":true,"weiter":4,"gesamt":5})"},
        {"4abc", R"({"ok":true,"weiter":5,"gesamt":5})"},
        {"5", R"({"ok":true,"fertig":true,"gesamt":5})"},
    };
    for (const auto& s : schritte) {
        SCOPED_TRACE(s.ab);
        // Only the first call carries the digest, as the later ones start above 0.
        EXPECT_EQ(entpacken(s.ab, s.ab == "0" ? sha : "").koerper, s.antwort);
    }
    EXPECT_EQ(inhalt_lesen(basis / "a.txt"), "a");
    EXPECT_TRUE(fs::is_directory(basis / "b"));
    EXPECT_EQ(inhalt_lesen(basis / "c.txt"), "c");
    EXPECT_TRUE(setup_dateien_weg());
}

TEST_F(Webspace, NeverUnpacksOverItsOwnControlFiles) {
    // The short batch time separates unpacking from the closing steps. The run pauses after
    // ok.txt, so the control files can be examined before the final call removes them.
    const std::string skript = skript_mit_kurzen_stapeln();
    skript_ablegen(skript);
    // Some names are spelled differently from the real ones, with "./", a doubled slash, capitals
    // or a trailing slash, so they have to be normalised before they are compared.
    const std::vector<ZipEintrag> eintraege{
        {"public/setup-entpacken.php", "<?php echo 'fremd';"},
        {"setup-schluessel.txt", sha256_hex("fremder Schlüssel")},
        {"./klubwerk-paket.zip", "kaputt"},
        {"storage//install-token", "fremdes Token"},
        {"Storage/Install-Token/", ""},
        {"ok.txt", "ok"},
    };
    const std::string sha = paket_ablegen(eintraege);
    // Read before the run, to prove afterwards that the package was not overwritten by its own
    // entry.
    const std::string paket = inhalt_lesen(basis / "klubwerk-paket.zip");

    // Five protected names are skipped without using up the batch; ok.txt at index 5 ends it,
    // hence 6.
    EXPECT_EQ(entpacken("0", sha).koerper, R"({"ok":true,"weiter":6,"gesamt":6})");
    EXPECT_EQ(inhalt_lesen(basis / "public/setup-entpacken.php"), skript);
    EXPECT_EQ(inhalt_lesen(basis / "setup-schluessel.txt"), sha256_hex(schluessel));
    EXPECT_EQ(inhalt_lesen(basis / "klubwerk-paket.zip"), paket);
    // At this point the closing steps have not run, so a storage folder could only have come from
    // the package. On a case-sensitive file system "Storage" would be a second folder and is
    // checked on its own.
    EXPECT_FALSE(fs::exists(basis / "storage"));
    EXPECT_FALSE(fs::exists(basis / "Storage"));
    EXPECT_EQ(inhalt_lesen(basis / "ok.txt"), "ok");

    EXPECT_EQ(entpacken("6", "").koerper, R"({"ok":true,"fertig":true,"gesamt":6})");
    EXPECT_EQ(inhalt_lesen(basis / "storage/install-token"), schluessel);
}

namespace {

// A PHP process killed while it copies an entry, then a run that finishes: the site holds
// what the package holds and nothing besides, in "public/" or anywhere else.
TEST_F(Webspace, AKilledRunLeavesNothingBehindOnceARerunFinishes) {
    // The middle entry is 48 MiB, large enough for the copy to be caught while it is still going
    // on.
    const std::vector<ZipEintrag> eintraege{{"public/index.php", "<?php echo 1;"},
                                            {"public/gross.bin", std::string(48 << 20, 'g')},
                                            {"vendor/a.php", "<?php"}};
    const std::string sha = paket_ablegen(eintraege);
    // Taken after the package is in place, so that only what the run itself creates counts as new.
    const std::set<std::string> vorher = baum(basis);
    // Started here and not by the first request, since that would create the server in the second
    // thread while this one uses it.
    starten();

    std::thread anfrage([&] {
        // An exception that leaves a thread's function ends the whole test program, and the broken
        // connection is expected here.
        try {
            entpacken("0", sha);
        } catch (const std::exception&) {
            // the connection ends with the process
        }
    });
    // Killed as soon as something stands in the site that was not there before and is not
    // one of the package's folders.
    std::string gesehen;
    // Polls without a pause so as not to miss the copy, and the bound keeps a run that creates
    // nothing unexpected from looping forever.
    for (int i = 0; i < 200000 && gesehen.empty(); ++i) {
        for (const auto& pfad : baum(basis))
            if (!vorher.contains(pfad) && pfad != "vendor/" && pfad != "public/index.php") gesehen = pfad;
    }
    // SIGKILL cannot be caught, so PHP gets no chance to tidy up after itself.
    server->beenden(SIGKILL);
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable would end the program.
    anfrage.join();
    ASSERT_FALSE(gesehen.empty()) << "the copy was never caught";
    // Seeing the final name means that the entry was already complete, since the copy is expected
    // under another name; the kill would then have tested nothing.
    ASSERT_NE(gesehen, "public/gross.bin") << "killed only after the big entry was complete";
    ASSERT_TRUE(setup_dateien_da());

    // Replaces the killed server, which still counts as present and would otherwise be asked.
    starten();
    EXPECT_EQ(entpacken("0", sha).koerper, R"({"ok":true,"fertig":true,"gesamt":3})");
    // The exact set fails if the interim file of the killed run is still lying anywhere in the
    // site.
    EXPECT_EQ(baum(basis),
              (std::set<std::string>{
                  "bootstrap/", "bootstrap/cache/", "public/", "public/gross.bin", "public/index.php", "storage/",
                  "storage/app/", "storage/app/private/", "storage/app/public/", "storage/framework/",
                  "storage/framework/cache/", "storage/framework/cache/data/", "storage/framework/sessions/",
                  "storage/framework/views/", "storage/install-token", "storage/logs/", "vendor/", "vendor/a.php"}))
        << "caught during the copy: " << gesehen;
    // The size shows that the rerun wrote the big entry in full: 48 times 1,048,576 bytes.
    EXPECT_EQ(fs::file_size(basis / "public/gross.bin"), std::size_t{48} << 20);
}

}  // namespace

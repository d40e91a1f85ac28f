// The stand-in CMS that the build assembles (<build>/cms) under the shipped PHP runtime, beyond
// the start flow: it refuses a PHP that is too old or lacks an extension, its install page
// takes only the right key, the instance answers other origins, a failed export says why in
// its answer line, and the same sources give the same package.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "prozess.hpp"
#include "server.hpp"
#include "start.hpp"
#include "support/aufzeichnender_host.hpp"
#include "unit/lokal_ordner_hilfen.hpp"

namespace klubwerk::lokal {
namespace {

namespace fs = std::filesystem;
using test::datei_schreiben;
using test::datei_text;

// Runs the assembled CMS in real PHP processes and judges it from outside, by exit codes, output,
// HTTP answers and files left behind. The fixture copies the built site into a temporary folder
// for each test, so tests may write databases, keys and markers without changing the build. From
// there artisan() runs console commands, while serve() starts PHP's built-in server, which
// anfrage() then queries over a plain socket. The package test stands apart: it repeats the
// build's assembling and zipping and compares the bytes. The build's outputs must exist
// beforehand; their absence fails a test instead of skipping it.
const fs::path bau = KLUBWERK_BAU;
const fs::path laufzeit = bau / "resources" / "php";
const fs::path php_alt = "/usr/bin/php8.2";  // Debian 12's
// Relative to the site's folder. PHP's built-in server runs this script for its requests.
const std::string router = "vendor/laravel/framework/src/Illuminate/Foundation/resources/server.php";

// Status 0 also stands for an answer that is too short or lacks the blank line after its head.
struct Antwort {
    int status = 0;
    // Starts with the status line and keeps the line end of the last header, so a search for
    // "\r\nname: value\r\n" finds any header whole. Values are in lower case as well.
    std::string kopf;  // the header lines, names in lower case
    std::string koerper;
};

// One HTTP/1.0 request to 127.0.0.1; status 0 when nothing answers.
Antwort anfrage(std::uint16_t port, const std::string& methode, const std::string& pfad,
                const std::string& kopfzeilen = "") {
    Antwort a;
    // Close-on-exec, so that a PHP process started meanwhile does not inherit the socket.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(port);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) {
        if (fd >= 0) ::close(fd);
        return a;
    }
    // Under HTTP/1.0 the server closes the connection after its answer, which lets the loop below
    // read to the end without decoding chunks or a length. Lines in `kopfzeilen` must bring their
    // own "\r\n"; the last one here ends the head.
    std::string text =
        methode + " " + pfad + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + kopfzeilen + "\r\n";
    (void)!::write(fd, text.data(), text.size());
    std::string roh;
    char puffer[8192];
    // Both the end of the stream (0) and an error (-1) end the loop; what arrived until then is
    // still evaluated.
    for (ssize_t n; (n = ::read(fd, puffer, sizeof puffer)) > 0;) roh.append(puffer, static_cast<std::size_t>(n));
    ::close(fd);
    auto ende = roh.find("\r\n\r\n");
    // 12 bytes reach just past the status code, so the substr and stoi that follow have digits to
    // work on.
    if (roh.size() < 12 || ende == std::string::npos) return a;
    // In "HTTP/1.0 200 OK" the code starts at offset 9.
    a.status = std::stoi(roh.substr(9, 3));
    a.kopf = roh.substr(0, ende + 2);
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // cast to unsigned char.
    for (auto& c : a.kopf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.koerper = roh.substr(ende + 4);
    return a;
}

class StandInCms : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test's body from running, so the helpers can rely on
        // both files.
        ASSERT_TRUE(fs::is_regular_file(laufzeit / "php")) << "build the PHP runtime";
        ASSERT_TRUE(fs::is_regular_file(bau / "cms" / router)) << "build the target klubwerk_cms";
        site_ = temp_.pfad() / "site";
        fs::copy(bau / "cms", site_, fs::copy_options::recursive);
    }
    void TearDown() override {
        // Runs while the site's folder still exists, since temp_ goes with the fixture object
        // afterwards. Tests that never called serve() have no server to end.
        if (server_) server_->beenden();
    }

    // artisan in the site, run by `php` (else the runtime with its php.ini), 60-second limit.
    ProzessAusgabe artisan(std::vector<std::string> argumente, std::optional<Befehl> php = std::nullopt) {
        Befehl befehl = php ? *php : laufzeit_befehl();
        // PHP's own options already stand in `argumente` and must come before the script name;
        // what follows the name goes to artisan.
        befehl.argumente.push_back("artisan");
        befehl.argumente.insert(befehl.argumente.end(), argumente.begin(), argumente.end());
        // The script is given as plain "artisan", so PHP finds it through the working folder.
        befehl.arbeitsordner = site_;
        auto lauf = lokal_prozess_mit_frist(befehl, 60);
        EXPECT_TRUE(lauf) << (lauf ? "" : lauf.error());
        // After a failed start the caller gets an empty result and its own checks go on; the
        // EXPECT above has already recorded the failure.
        return lauf ? *lauf : ProzessAusgabe{};
    }

    // Returns a fresh command at each call, so callers can append arguments without affecting one
    // another.
    static Befehl laufzeit_befehl() {
        return Befehl{
            laufzeit / "php", {"-c", (laufzeit / "php.ini").string()}, std::nullopt, {{"PHP_INI_SCAN_DIR", ""}}};
    }

    // The built-in server with the CMS's router, run in "public" as the program runs it.
    std::uint16_t serve(Befehl php = laufzeit_befehl()) {
        auto port = lokal_freien_port_suchen(std::span<const std::uint16_t>{});
        EXPECT_TRUE(port);
        // The address follows -S, and the router script comes last.
        php.argumente.insert(php.argumente.end(),
                             {"-S", "127.0.0.1:" + std::to_string(*port), (site_ / router).string()});
        // Without -t the built-in server takes its working folder as the document root.
        php.arbeitsordner = site_ / "public";
        auto server = ServerProzess::starten(php, test::server_waechter);
        EXPECT_TRUE(server) << (server ? "" : server.error());
        server_ = *server;
        // Without this wait the first request could arrive before the server listens and come back
        // with status 0.
        auto bereit = lokal_warten_bis_bereit(*server_, *port);
        EXPECT_TRUE(bereit) << (bereit ? "" : bereit.error());
        return *port;
    }

    // A site as the program prepares it: the environment file and an empty database.
    void vorbereiten() {
        // SQLite takes an empty file as an empty database, so its size also shows whether a
        // migration has written to it.
        datei_schreiben(site_ / "database" / "database.sqlite", "");
        // The database path is absolute because console commands run in the site's folder and the
        // server in "public"; a relative one would mean two different files.
        datei_schreiben(site_ / ".env",
                        "APP_NAME=\"Klubwerk CMS\"\nAPP_ENV=production\n"
                        "APP_KEY=base64:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\nAPP_DEBUG=false\n"
                        "APP_URL=http://127.0.0.1:8790\nKWCMS_LOKAL=true\nDB_CONNECTION=sqlite\n"
                        "DB_DATABASE=\"" +
                            (site_ / "database" / "database.sqlite").string() +
                            "\"\n"
                            "LOG_LEVEL=warning\n");
    }

    // Declared before server_ and therefore destroyed after it.
    test::TempOrdner temp_;
    fs::path site_;
    std::shared_ptr<ServerProzess> server_;
};

TEST_F(StandInCms, Php82WirdAufDerKonsoleUndImWebAbgewiesen) {
    if (!fs::is_regular_file(php_alt)) GTEST_SKIP() << php_alt << " is missing (Debian 12's php8.2-cli)";
    vorbereiten();
    const Befehl alt{php_alt, {}, std::nullopt, {}};

    auto lauf = artisan({"migrate", "--force"}, alt);
    EXPECT_EQ(lauf.rueckgabecode.code, 1u);
    // The text stops after "8.2." so that any patch release of that PHP fits.
    EXPECT_NE(lauf.fehlerausgabe.find("Klubwerk CMS braucht PHP 8.3.0 oder neuer (vorhanden: 8.2."), std::string::npos)
        << lauf.fehlerausgabe;
    // The refusal goes to the error output alone, which keeps standard output free for callers
    // that parse it.
    EXPECT_EQ(lauf.ausgabe, "");
    EXPECT_EQ(fs::file_size(site_ / "database" / "database.sqlite"), 0u);  // nothing migrated

    auto port = serve(alt);
    // An API path, the administration and the setup page get the same refusal, so the version
    // check comes before any of their own logic.
    for (const std::string pfad : {"/api/v1/instance", "/admin", "/install?schluessel=x&art=verein"}) {
        SCOPED_TRACE(pfad);
        auto a = anfrage(port, "GET", pfad);
        EXPECT_EQ(a.status, 500);
        EXPECT_NE(a.koerper.find("PHP 8.3.0 oder neuer"), std::string::npos) << a.koerper;
    }
    EXPECT_FALSE(fs::exists(site_ / "storage" / "installed"));
}

TEST_F(StandInCms, FehlendeErweiterungWirdGenannt) {
    // The runtime without its php.ini, with every extension of its ext/ but the ones left out.
    struct Fall {
        std::vector<std::string> ohne;
        std::string text;
    };
    // The second row leaves out gd and intl but expects "intl, gd": the order is the CMS's own, as
    // is the change from singular to plural.
    const std::vector<Fall> faelle = {
        {{"zip"}, "Klubwerk CMS braucht die PHP-Erweiterung zip."},
        {{"gd", "intl"}, "Klubwerk CMS braucht die PHP-Erweiterungen intl, gd."},
    };
    // File names become extension names by dropping the suffix: "zip.so" gives "zip".
    std::vector<std::string> alle;
    for (const auto& e : fs::directory_iterator(laufzeit / "ext"))
        if (e.path().extension() == ".so") alle.push_back(e.path().stem().string());
    // Directory order is unspecified; sorting makes the command line the same on every run, and
    // the stable partition after it keeps that order for the rest.
    std::ranges::sort(alle);
    // pdo before pdo_sqlite, which needs its symbols.
    std::ranges::stable_partition(alle, [](const std::string& n) { return n == "pdo"; });
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.text);
        // -n ignores any php.ini, so what is loaded is exactly what the -d options name.
        Befehl php{laufzeit / "php", {"-n", "-d", "extension_dir=" + (laufzeit / "ext").string()}, std::nullopt, {}};
        for (const auto& name : alle) {
            // opcache is left out in every case because PHP loads it as a zend_extension, not
            // through "extension=".
            if (std::ranges::find(fall.ohne, name) != fall.ohne.end() || name == "opcache") continue;
            php.argumente.insert(php.argumente.end(), {"-d", "extension=" + name});
        }
        auto lauf = artisan({"--version"}, php);
        EXPECT_EQ(lauf.rueckgabecode.code, 1u);
        // Compared whole, so a PHP warning about an extension that failed to load would show up as
        // well.
        EXPECT_EQ(lauf.fehlerausgabe, fall.text + "\n");
    }
    // With all of them it runs.
    auto lauf = artisan({"--version"});
    EXPECT_EQ(lauf.rueckgabecode.code, 0u) << lauf.fehlerausgabe << lauf.ausgabe;
    EXPECT_NE(lauf.ausgabe.find("Laravel Framework 10."), std::string::npos) << lauf.ausgabe;
}

TEST_F(StandInCms, EinrichtungNurMitDemRichtigenSchluessel) {
    const std::string token(48, 'a');
    struct Fall {
        const char* name;
        // Keeps a missing file apart from one whose content is blank.
        std::optional<std::string> token_datei;  // none: no file
        std::string anfrage;
        bool vorbereitet;
        int status;
        std::string text;
    };
    // The blank token meets an empty key, which would be equal after trimming and must still be
    // refused. "schluessel[]=" reaches PHP as an array instead of a string. The rows with 400
    // carry the right key, so an unknown kind is reported only to a caller who has it.
    const std::vector<Fall> faelle = {
        {"no token file", std::nullopt, "schluessel=" + token + "&art=verein", false, 403,
         "Der Schlüssel stimmt nicht."},
        {"a token of blanks, no key", "  \n", "schluessel=&art=verein", false, 403, "Der Schlüssel stimmt nicht."},
        {"a wrong key of the same length", token, "schluessel=" + std::string(48, 'b') + "&art=verein", false, 403,
         "Der Schlüssel stimmt nicht."},
        {"the key's beginning", token, "schluessel=" + token.substr(0, 47) + "&art=verein", false, 403,
         "Der Schlüssel stimmt nicht."},
        {"the key as a list", token, "schluessel[]=" + token + "&art=verein", false, 403,
         "Der Schlüssel stimmt nicht."},
        {"no key", token, "art=verein", false, 403, "Der Schlüssel stimmt nicht."},
        {"right key, unknown kind", token, "schluessel=" + token + "&art=alles", false, 400,
         "Unbekannte Art der Einrichtung."},
        {"right key, no kind", token, "schluessel=" + token, false, 400, "Unbekannte Art der Einrichtung."},
        {"a token with a line end, a club", token + "\n", "schluessel=" + token + "&art=verein", false, 200,
         "Art: verein · vorbereitete Website: nein"},
        {"a demo with a prepared site", token, "schluessel=" + token + "&art=demo", true, 200,
         "Art: demo · vorbereitete Website: ja"},
    };
    auto port = serve();
    for (const auto& fall : faelle) {
        SCOPED_TRACE(fall.name);
        // One server serves all rows, so marker, token and prepared package of the row before must
        // go first; otherwise a success would carry over.
        fs::remove(site_ / "storage" / "installed");
        fs::remove(site_ / "storage" / "install-token");
        fs::remove(site_ / "storage" / "app" / "vorbereitet.zip");
        if (fall.token_datei) datei_schreiben(site_ / "storage" / "install-token", *fall.token_datei);
        if (fall.vorbereitet) datei_schreiben(site_ / "storage" / "app" / "vorbereitet.zip", "PK");

        auto a = anfrage(port, "GET", "/install?" + fall.anfrage);
        EXPECT_EQ(a.status, fall.status) << a.koerper;
        EXPECT_NE(a.koerper.find(fall.text), std::string::npos) << a.koerper;
        // The marker exists exactly when the setup answered 200; a refused request leaves none
        // behind.
        EXPECT_EQ(fs::is_regular_file(site_ / "storage" / "installed"), fall.status == 200);
        // Asks a second page, which must agree with the marker. It answers 200 in both states, and
        // the text alone tells them apart.
        auto verwaltung = anfrage(port, "GET", "/admin");
        EXPECT_EQ(verwaltung.status, 200);
        EXPECT_NE(verwaltung.koerper.find(fall.status == 200 ? "ist eingerichtet." : "ist noch nicht eingerichtet."),
                  std::string::npos)
            << verwaltung.koerper;
    }
}

TEST_F(StandInCms, DieInstanzAntwortetAnderenHerkuenften) {
    auto port = serve();
    const std::string herkunft = "Origin: http://127.0.0.1:9\r\n";
    // A browser sends such a preflight by itself before certain cross-origin requests; it has to
    // be answered without a body, hence 204.
    auto vorab = anfrage(port, "OPTIONS", "/api/v1/instance", herkunft + "Access-Control-Request-Method: GET\r\n");
    EXPECT_EQ(vorab.status, 204);
    EXPECT_NE(vorab.kopf.find("\r\naccess-control-allow-origin: *\r\n"), std::string::npos) << vorab.kopf;
    // "get" in lower case because anfrage() lowers the whole head, values included.
    EXPECT_NE(vorab.kopf.find("\r\naccess-control-allow-methods: get\r\n"), std::string::npos) << vorab.kopf;

    auto instanz = anfrage(port, "GET", "/api/v1/instance", herkunft + "Accept: application/json\r\n");
    EXPECT_EQ(instanz.status, 200);
    EXPECT_NE(instanz.kopf.find("\r\naccess-control-allow-origin: *\r\n"), std::string::npos) << instanz.kopf;
    EXPECT_EQ(host::Json::parse(instanz.koerper),
              (host::Json{{"name", "Turnverein Musterstadt"}, {"version", "1.3.5"}}));

    // The administration is for the site's own origin only; an unknown path is a 404.
    auto verwaltung = anfrage(port, "GET", "/admin", herkunft);
    EXPECT_EQ(verwaltung.status, 200);
    EXPECT_EQ(verwaltung.kopf.find("access-control-allow-origin"), std::string::npos) << verwaltung.kopf;
    EXPECT_EQ(anfrage(port, "GET", "/gibt-es-nicht").status, 404);
}

TEST_F(StandInCms, ScheiternderExportNenntDenGrundInDerAntwort) {
    vorbereiten();
    // The database is complete, so the missing target folder remains as the reason for the
    // failure.
    ASSERT_EQ(artisan({"migrate", "--force"}).rueckgabecode.code, 0u);
    auto ziel = temp_.pfad() / "fehlt" / "export.zip";
    auto lauf = artisan({"lokal:export", ziel.string()});
    // A failed export still exits with 0; whoever calls it must read "ok" in the answer line, not
    // the exit code.
    EXPECT_EQ(lauf.rueckgabecode.code, 0u) << lauf.fehlerausgabe;
    // Takes the last line. Starting at size - 2 skips the final line end: in "a\nb\n" the search
    // begins at index 2, finds the break at 1 and leaves "b\n". With a single line rfind gives
    // npos, and npos + 1 is 0, so the whole output is taken.
    auto letzte = lauf.ausgabe.substr(lauf.ausgabe.rfind('\n', lauf.ausgabe.size() - 2) + 1);
    auto antwort = host::Json::parse(letzte);
    EXPECT_EQ(antwort["ok"], false);
    EXPECT_TRUE(antwort["fehler"].get<std::string>().starts_with("Export fehlgeschlagen: ")) << letzte;
    EXPECT_FALSE(fs::exists(ziel));

    // Without the argument the command refuses to run at all.
    EXPECT_NE(artisan({"lokal:export"}).rueckgabecode.code, 0u);
}

TEST(StandInPaket, GleicheQuellenGebenGleicheBytes) {
    // Assembled and zipped again elsewhere, later, from the same sources: the very package of
    // the build.
    ASSERT_TRUE(fs::is_regular_file(bau / "resources" / "paket.zip")) << "build the target klubwerk_paket";
    test::TempOrdner temp;
    auto liste = temp.pfad() / "liste.txt";
    // Under another umask too: modes come from the tool, not from the one who builds.
    Befehl zusammenstellen{
        "/bin/sh",
        {"-c", "umask 077 && exec \"$0\" \"$@\"", std::string(KLUBWERK_QUELLEN) + "/tools/cms-zusammenstellen",
         std::string(KLUBWERK_QUELLEN) + "/tests/fixtures/cms", (bau / "debian13").string(),
         (temp.pfad() / "cms").string(), liste.string()},
        std::nullopt,
        {}};
    // After -c and its script, the shell takes the next argument as $0 and the rest as "$@", so
    // the tool's path needs no quoting. exec puts the tool in the shell's place, so the exit code
    // is the tool's own.
    auto lauf = lokal_prozess_mit_frist(zusammenstellen, 120);
    ASSERT_TRUE(lauf) << lauf.error();
    ASSERT_EQ(lauf->rueckgabecode.code, 0u) << lauf->fehlerausgabe;
    // Compared before zipping, so a difference in the file list shows up here rather than as two
    // unequal archives.
    EXPECT_EQ(datei_text(liste), datei_text(bau / "cms-dateien.txt"));

    // Zip entries traditionally store local time without a zone, so a far-off time zone would
    // expose timestamps that depend on the machine.
    Befehl zippen{
        "/usr/bin/env",
        {"cmake", "-DQUELLE=" + (temp.pfad() / "cms").string(), "-DZIEL=" + (temp.pfad() / "resources").string(),
         "-DLISTE=" + liste.string(), "-P", std::string(KLUBWERK_QUELLEN) + "/resources/paket_bauen.cmake"},
        std::nullopt,
        {{"TZ", "Pacific/Kiritimati"}}};
    lauf = lokal_prozess_mit_frist(zippen, 120);
    ASSERT_TRUE(lauf) << lauf.error();
    ASSERT_EQ(lauf->rueckgabecode.code, 0u) << lauf->fehlerausgabe;
    auto neu = datei_text(temp.pfad() / "resources" / "paket.zip");
    // Checked separately because two sizes read better in a failure than two archives.
    EXPECT_EQ(neu.size(), fs::file_size(bau / "resources" / "paket.zip"));
    // EXPECT_TRUE on the comparison instead of EXPECT_EQ, which would print both archives in full
    // when they differ.
    EXPECT_TRUE(neu == datei_text(bau / "resources" / "paket.zip")) << "the archives differ";
    EXPECT_EQ(datei_text(temp.pfad() / "resources" / "paket.json"), datei_text(bau / "resources" / "paket.json"));
}

}  // namespace
}  // namespace klubwerk::lokal

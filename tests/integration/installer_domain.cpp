// The domain check: how the typed domain is read, the one-time key, and the whole check
// against the test sshd and PHP's built-in server of the shipped runtime running as the SFTP
// user (HTTPS through a TLS front with a test CA), all on 127.0.0.1.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "domain.hpp"
#include "entpack_skript.hpp"
#include "installer/zustand.hpp"
#include "integration/installer_skript_hilfen.hpp"
#include "integration/installer_ssh_peer.hpp"

namespace fs = std::filesystem;
using klubwerk::host::Json;
using namespace klubwerk::test;
namespace inst = klubwerk::installer;

namespace {

// Exercises the domain check from the typed text to the stored address. The first tests need no
// server: one runs the address reader over a table, one draws keys, one calls the check without a
// login. The others share a fixture that logs in to the test sshd and names a chosen folder in a
// fresh web space; a test that needs an answering domain then calls starten(), which runs PHP on a
// folder it picks. The check writes the key file and the script over SFTP before it reads the
// domain, then tries HTTPS and after it HTTP. Key and address end up in s.zustand, where the tests
// read them back.
const std::string beispiel = "Bitte die Domain eintragen, z. B. www.tsv-musterstadt.example";

// Starts with a space because it is appended to a finished sentence, either the one with the
// status code or the one for an unreachable domain. The folder is inserted just as the test passes
// it to the check.
std::string zeigt_die_domain(const std::string& ordner) {
    return " Zeigt die Domain im Kundenmenü des Hosters auf „" + ordner +
           "/public“? Änderungen brauchen manchmal ein paar Minuten.";
}
// Expected when the domain answers with success but the body is no JSON object of the script: a
// page, a list, a bare text or an oversized object. JSON null is the exception, tested at the end
// of that case.
const std::string nicht_das_skript =
    "Die Domain antwortet, aber nicht mit dem Setup-Helfer. Zeigt sie wirklich auf den Ordner „public“?";

}  // namespace

TEST(DomainLesen, CleansTheTypedDomainAndRefusesWhatIsNoPlainAddress) {
    struct Fall {
        std::string eingabe;
        std::optional<std::string> domain;  // nullopt: the example text
    };
    const std::vector<Fall> faelle{
        {"www.tsv-musterstadt.example", "www.tsv-musterstadt.example"},
        {"  https://www.tsv-musterstadt.example///\t", "www.tsv-musterstadt.example"},
        {"\u00a0https://https://http://http://klub.example/", "klub.example"},
        {"klub.example:8443/verein/seite/", "klub.example:8443/verein/seite"},
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {"[::1]:8080/x", "[::1]:8080/x"},
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"https://", std::nullopt},
        {"https://http:///", std::nullopt},
        {"klub.example@other.example", std::nullopt},
        {"user:geheim@klub.example", std::nullopt},
        {"@klub.example", std::nullopt},
        {"klub.example/?seite=1", std::nullopt},
        {"klub.example?", std::nullopt},
        {"klub.example#oben", std::nullopt},
        {"klub example", std::nullopt},
        {"klub.example/mein verein", std::nullopt},
        {"klub.\texample", std::nullopt},
        {"klub.example:99999", std::nullopt},
        {":8080", std::nullopt},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.eingabe);
        auto d = inst::setup_domain_lesen(f.eingabe);
        // Every refused row must give the same example text, so the caller is not told which rule
        // was broken. An ASSERT leaves the whole test, so a failing one also skips the rows after
        // it.
        if (f.domain) {
            ASSERT_TRUE(d) << d.error();
            EXPECT_EQ(*d, *f.domain);
        } else {
            ASSERT_FALSE(d) << *d;
            EXPECT_EQ(d.error(), beispiel);
        }
    }
}

// Two draws must both match the pattern and differ from each other, which a constant or a freshly
// seeded fixed sequence would not. The digest is pinned with a literal for "abc", because the
// later tests compute their expected value with the same function and would not notice if it
// changed.
TEST(Einmalschluessel, IsFortyEightLowerHexDigitsFromTheRandomSource) {
    const std::regex hex("[0-9a-f]{48}");
    auto a = inst::setup_schluessel_erzeugen();
    auto b = inst::setup_schluessel_erzeugen();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, hex)) << *a;
    EXPECT_TRUE(std::regex_match(*b, hex)) << *b;
    EXPECT_NE(*a, *b);
    EXPECT_EQ(inst::setup_schluessel_pruefwert("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The domain here is well formed, so the message can come from nothing but the missing login.
TEST(Domainpruefung, WithoutAConnection) {
    SetupUmgebung s;
    auto e = inst::setup_domain_pruefen(s.zustand, "/klub", "klub.example");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "Keine Verbindung zum Server. Bitte zurück zu Schritt 2.");
}

namespace {

// nginx with TLS and a test CA in front of a plain HTTP port (scripts/peers/https-front).
class TlsFront {
public:
    // Starts the front with the script https-front, which picks the port itself and reports it
    // together with the CA file. A failed start or an unexpected output throws, with the output as
    // the text. The backend must already have its port, so the PHP server is started first.
    TlsFront(const fs::path& arbeit, std::uint16_t backend) : arbeit_(arbeit) {
        fs::create_directories(arbeit);
        auto aus = ausfuehren(shell_wort(SshdPeer::skript("https-front")) + " " + shell_wort(arbeit.string()) + " " +
                              std::to_string(backend));
        if (!aus) throw std::runtime_error("https-front: " + aus.error());
        std::smatch m;
        // The match holds iterators into *aus, so aus has to live until port and ca are copied
        // out. An output of "port=4433 ca=/x/ca.pem" gives 4433 and "/x/ca.pem".
        if (!std::regex_search(*aus, m, std::regex("port=(\\d+) ca=(\\S+)"))) throw std::runtime_error(*aus);
        port = static_cast<std::uint16_t>(std::stoi(m[1]));
        ca = m[2].str();
    }
    // The stop script gets the same folder as the start script. Its result is dropped, since a
    // failed stop is not what the test is about.
    ~TlsFront() { (void)ausfuehren(shell_wort(SshdPeer::skript("https-stop")) + " " + shell_wort(arbeit_.string())); }
    std::uint16_t port = 0;
    fs::path ca;

private:
    fs::path arbeit_;
};

class Domainpruefung_Peer : public MitSshdPeer<Domainpruefung_Peer> {
public:
    static std::vector<std::string> sshd_optionen() { return {"--benutzer", "kwdomain"}; }

protected:
    SetupUmgebung s;
    std::unique_ptr<BenutzerOrdner> webspace;  // served by php -S as the SFTP user
    std::string ordner;                        // the chosen folder below it
    // Declared after webspace and therefore destroyed before it, so PHP is gone before the folder
    // it serves. Stays null until starten() is called.
    std::unique_ptr<PhpServer> server;

    void SetUp() override {
        // Without a peer the test is skipped with the reason in grund; the skip returns from here,
        // so nothing below may be expected to be set.
        if (!peer) GTEST_SKIP() << grund;
        ASSERT_TRUE(peer->verbinden(s.zustand));
        webspace = std::make_unique<BenutzerOrdner>(*peer, "domain");
        // Only the path is built. The folder itself is left for starten(), the test or the check
        // to create.
        ordner = (webspace->pfad() / "klub").string();
    }

    // Relies on the peer's user being in the password database. The two ids are copied at once,
    // because getpwnam returns a static buffer that a later call may overwrite.
    Benutzer benutzer() const {
        const passwd* pw = ::getpwnam(peer->benutzer.c_str());
        return {pw->pw_uid, pw->pw_gid};
    }
    // php -S as the SFTP user, serving `docroot`.
    void starten(const fs::path& docroot) {
        // The order matters: the folders are made under the test's own account, then handed to the
        // SFTP user, and PHP starts last under that user. Without the hand-over the check could
        // not write into them over SFTP.
        fs::create_directories(docroot);
        webspace->besitz_geben();
        server = std::make_unique<PhpServer>(docroot, std::vector<std::string>{}, benutzer());
    }
    // Needs starten() first, as it reads the running server's port.
    std::string hostport() const { return "127.0.0.1:" + std::to_string(server->port()); }
    // Returns a copy; the lock is a temporary that ends with the statement, so the next command
    // can take the state again.
    std::optional<std::string> adresse() { return s.zustand.lock()->adresse; }
    std::string schluessel() { return s.zustand.lock()->schluessel; }
};

}  // namespace

TEST_F(Domainpruefung_Peer, PlacesKeyAndScriptAndFindsTheDomainOverHttpAfterHttpsFails) {
    // The web space serves the user's folder; the chosen folder's "public" is below it, so
    // the domain carries a path.
    starten(webspace->pfad());
    const std::string domain = hostport() + "/klub/public";
    auto e = inst::setup_domain_pruefen(s.zustand, "  " + ordner + "/ ", " https://" + domain + "// ");
    ASSERT_TRUE(e) << e.error();

    const std::string basis = "http://" + domain;
    EXPECT_EQ((*e)["adresse"], basis);
    std::vector<std::string> namen;
    for (const auto& [k, v] : e->items()) namen.push_back(k);
    // The object lists its keys in alphabetical order, so this comparison also fails on a field
    // that was added or dropped.
    EXPECT_EQ(namen, (std::vector<std::string>{"adresse", "fehlende_erweiterungen", "ok", "ordner", "php", "php_ok",
                                               "schreibbar"}));
    EXPECT_EQ((*e)["ok"], true);
    EXPECT_EQ((*e)["ordner"], fs::canonical(ordner).string());
    EXPECT_EQ((*e)["schreibbar"], true);
    // The web space runs the shipped runtime: new enough, nothing missing.
    EXPECT_EQ((*e)["php_ok"], true);
    EXPECT_TRUE((*e)["php"].get<std::string>().starts_with("8.4.")) << (*e)["php"];
    EXPECT_EQ((*e)["fehlende_erweiterungen"], Json::array());

    const std::string key = schluessel();
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{48}")));
    EXPECT_EQ(adresse(), basis);
    auto url = inst::setup_einrichtung_url(s.zustand);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, Json(basis + "/install?schluessel=" + key));

    // The key file holds the key's digest only; the script is the program's text, CR LF.
    EXPECT_EQ(datei_lesen(fs::path(ordner) / "setup-schluessel.txt"), inst::setup_schluessel_pruefwert(key));
    EXPECT_EQ(datei_lesen(fs::path(ordner) / "public/setup-entpacken.php"), inst::setup_entpack_skript());
    struct stat st {};
    ASSERT_EQ(::stat((fs::path(ordner) / "public").c_str(), &st), 0);
    // The mask removes the file type bits. 0755 lets a web server under another account enter the
    // folder, and 0644 below lets it read the key file.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(st.st_uid, benutzer().uid);
    ASSERT_EQ(::stat((fs::path(ordner) / "setup-schluessel.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // The request carried the key, not the digest: the script answered.
    EXPECT_EQ(http_holen(basis + "/setup-entpacken.php?schluessel=" + inst::setup_schluessel_pruefwert(key)).status,
              403);

    // A second check in the same run writes the same key; the later address wins.
    auto zweite = inst::setup_domain_pruefen(s.zustand, ordner,
                                             "http://127.0.0.1:" + std::to_string(server->port()) + "/klub/public/");
    ASSERT_TRUE(zweite) << zweite.error();
    // The key is made once and kept in the state, so an install address handed out after the first
    // check still fits the key file after the second.
    EXPECT_EQ(schluessel(), key);
    EXPECT_EQ(datei_lesen(fs::path(ordner) / "setup-schluessel.txt"), inst::setup_schluessel_pruefwert(key));
}

TEST_F(Domainpruefung_Peer, UsesHttpsWhenItAnswers) {
    starten(fs::path(ordner) / "public");
    TlsFront front(webspace->pfad() / "tls", server->port());
    const std::string domain = "127.0.0.1:" + std::to_string(front.port);
    // The inner function takes the options the command does not offer; the test CA has to be
    // passed, since the front's certificate is signed by it.
    auto e = inst::setup_domain_pruefen_ablauf(s.zustand, ordner, domain, {.ca_datei = front.ca});
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ((*e)["adresse"], "https://" + domain);
    EXPECT_EQ(adresse(), "https://" + domain);
}

// PHP serves a sibling folder while the check writes into the chosen one, so the domain works but
// does not show the script.
TEST_F(Domainpruefung_Peer, NamesWhatTheDomainAnsweredWhenItServesAnotherFolder) {
    const fs::path anderer = webspace->pfad() / "anderer";
    starten(anderer);
    struct Fall {
        const char* was;
        std::optional<std::string> skript;  // what the other folder holds as setup-entpacken.php
        bool ueber_tls;
        std::string fehler;  // empty: success
    };
    // The 400 in the second row shows the order of the tries: HTTPS answers 404, then plain HTTP
    // is sent to the same TLS port and nginx refuses it with 400, and the last status is the one
    // named. In the row with the page over HTTPS a success status ends the tries; otherwise that
    // row would report 400 as well.
    const std::vector<Fall> faelle{
        {"nothing there", std::nullopt, false, "Die Domain antwortet mit Fehler 404." + zeigt_die_domain(ordner)},
        {"nothing there, over TLS too", std::nullopt, true,
         "Die Domain antwortet mit Fehler 400." + zeigt_die_domain(ordner)},
        {"an HTML page", "<!doctype html><p>Willkommen beim TSV</p>", false, nicht_das_skript},
        {"an HTML page over HTTPS, HTTP not tried", "<!doctype html><p>Willkommen</p>", true, nicht_das_skript},
        {"a JSON list", "[{\"ok\":true}]", false, nicht_das_skript},
        {"a JSON text", "\"ok\"", false, nicht_das_skript},
        // Well-formed, but larger than any answer of the script: not even read.
        {"larger than any real answer", "{\"ok\":true,\"php\":\"" + std::string(inst::http_json_grenze, '8') + "\"}",
         false, nicht_das_skript},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.was);
        // Clears the script of the row before; removing a file that is not there is no error.
        fs::remove(anderer / "setup-entpacken.php");
        if (f.skript) inhalt_schreiben(anderer / "setup-entpacken.php", *f.skript);
        // Lives for one round, so the front is stopped before a later row starts another in the
        // same "tls" folder.
        std::optional<TlsFront> front;
        inst::HttpOptionen optionen;
        std::string domain = hostport();
        if (f.ueber_tls) {
            front.emplace(webspace->pfad() / "tls", server->port());
            optionen.ca_datei = front->ca;
            domain = "127.0.0.1:" + std::to_string(front->port);
        }
        auto e = inst::setup_domain_pruefen_ablauf(s.zustand, ordner, domain, optionen);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), f.fehler);
        EXPECT_FALSE(adresse().has_value());
        // The key file and the script stay for the next try.
        EXPECT_TRUE(fs::exists(fs::path(ordner) / "setup-schluessel.txt"));
        EXPECT_TRUE(fs::exists(fs::path(ordner) / "public/setup-entpacken.php"));
    }

    // JSON null is taken as an empty answer.
    inhalt_schreiben(anderer / "setup-entpacken.php", "null");
    auto e = inst::setup_domain_pruefen(s.zustand, ordner, hostport());
    ASSERT_TRUE(e) << e.error();
    // An empty answer still counts as a reached domain, but the result then has the address alone,
    // without ok, php or the other fields.
    EXPECT_EQ(*e, Json({{"adresse", "http://" + hostport()}}));
}

TEST_F(Domainpruefung_Peer, NamesAnUnreachableDomain) {
    const std::string domain = "127.0.0.1:" + std::to_string(freier_port());
    auto e = inst::setup_domain_pruefen(s.zustand, ordner, domain);
    ASSERT_FALSE(e);
    // The text in the brackets is the network error and may differ between systems, so just the
    // start and the end are compared.
    EXPECT_TRUE(e.error().starts_with("Die Domain ist nicht erreichbar (")) << e.error();
    EXPECT_TRUE(e.error().ends_with(")." + zeigt_die_domain(ordner))) << e.error();
    EXPECT_FALSE(adresse().has_value());
}

TEST_F(Domainpruefung_Peer, PlacesTheFilesEvenWhenTheDomainIsEmptyOrRefused) {
    for (std::string domain : {"", "https://http:///", "klub.example@127.0.0.1"}) {
        SCOPED_TRACE(domain);
        // Removes what the previous round wrote, so the files found below were placed by this
        // call, which also has to create the folder again.
        fs::remove_all(ordner);
        auto e = inst::setup_domain_pruefen(s.zustand, ordner, domain);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), beispiel);
        EXPECT_TRUE(fs::exists(fs::path(ordner) / "setup-schluessel.txt"));
        EXPECT_TRUE(fs::exists(fs::path(ordner) / "public/setup-entpacken.php"));
    }
}

TEST_F(Domainpruefung_Peer, KeyFileThatCannotBeCreated) {
    auto e = inst::setup_domain_pruefen(s.zustand, "/proc/klubwerk-nicht-anlegbar", "klub.example");
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().starts_with("Datei konnte nicht angelegt werden: [SFTP(")) << e.error();
    // The key is already in the state although its file could not be written, so it is created
    // before the first write.
    EXPECT_FALSE(schluessel().empty());
}

TEST_F(Domainpruefung_Peer, LinksAtTheKeyFileAndTheScriptAreReplacedNeverWrittenThrough) {
    const fs::path notizen = webspace->pfad() / "notizen.txt";
    const fs::path seite = webspace->pfad() / "index.php";
    inhalt_schreiben(notizen, "meine Notizen");
    inhalt_schreiben(seite, "<?php echo 'Willkommen';");
    fs::create_directories(fs::path(ordner) / "public");
    fs::create_symlink(notizen, fs::path(ordner) / "setup-schluessel.txt");
    fs::create_symlink(seite, fs::path(ordner) / "public/setup-entpacken.php");
    webspace->besitz_geben();

    // An empty domain ends the check right after the files are placed, so no web server is needed
    // here.
    auto e = inst::setup_domain_pruefen(s.zustand, ordner, "");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), beispiel);
    EXPECT_EQ(datei_lesen(notizen), "meine Notizen");
    EXPECT_EQ(datei_lesen(seite), "<?php echo 'Willkommen';");
    // symlink_status looks at the entry itself. A plain is_regular_file on the path would follow a
    // link that was left in place and pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(ordner) / "setup-schluessel.txt")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fs::path(ordner) / "public/setup-entpacken.php")));
    EXPECT_EQ(datei_lesen(fs::path(ordner) / "setup-schluessel.txt"), inst::setup_schluessel_pruefwert(schluessel()));
    EXPECT_EQ(datei_lesen(fs::path(ordner) / "public/setup-entpacken.php"), inst::setup_entpack_skript());
}

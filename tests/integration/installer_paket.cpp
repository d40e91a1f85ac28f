// The package choice against a local HTTPS vendor server (nginx with a test CA in front of
// php -S), with a version document signed by a key made for this run.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "installer/befehle.hpp"
#include "paket.hpp"
#include "support/aufzeichnender_host.hpp"
#include "unit/installer_signatur_werkzeug.hpp"

using namespace klubwerk::installer;
namespace fs = std::filesystem;
using klubwerk::host::Json;
using klubwerk::test::AufzeichnenderHost;
using klubwerk::test::TempOrdner;
using klubwerk::test::TestSchluessel;

namespace {

// A file that is missing or cannot be opened reads as an empty string.
std::string lesen(const fs::path& p) {
    std::ifstream ein(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}
void schreiben(const fs::path& p, const std::string& inhalt) {
    std::ofstream aus(p, std::ios::binary | std::ios::trunc);
    aus << inhalt;
}

// Gives lower-case hex with the high half of each byte first: the byte 0x3c becomes "3c". The
// tests compare this text directly with the digest in the answer.
std::string sha256_hex(const std::string& daten) {
    unsigned char wert[32];
    unsigned int n = 0;
    EVP_Digest(daten.data(), daten.size(), wert, &n, EVP_sha256(), nullptr);
    static const char* z = "0123456789abcdef";
    std::string aus;
    for (unsigned i = 0; i < n; ++i) (aus += z[wert[i] >> 4]) += z[wert[i] & 15];
    return aus;
}

std::string zufallsbytes(std::size_t n, unsigned saat) {
    std::mt19937 gen(saat);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The complete sentence a user sees when the shipped package is used after an error. Tests that
// know the inner text compare the whole sentence; an empty inner text leaves the brackets empty.
std::string hinweis(const std::string& fehler) {
    return "Das neueste Paket konnte nicht geladen werden (" + fehler +
           "). Es wird das eingebaute Paket verwendet – Neueres kommt danach als normales Update.";
}

// One vendor server runs for the whole suite, and the tests steer it through files in its folder:
// latest.* shape the version document, paket.* the download, and anfragen.log lists what it
// received. Each test has its own host, key and folders, so only the server's folder has to be
// cleaned between tests.
class PaketGegenHersteller : public ::testing::Test {
protected:
    // Created and deleted by the suite's set-up and tear-down, because the server must outlive the
    // individual test objects.
    static inline TempOrdner* peer = nullptr;
    static inline std::string port;
    static inline fs::path ca;

    static void SetUpTestSuite() {
        peer = new TempOrdner();
        // The vendor's server runs on the shipped runtime, as root: the build folder's copy will do.
        std::string befehl = "KLUBWERK_PHP='" + std::string(KLUBWERK_BAU) + "/resources/php/php' " +
                             std::string(KLUBWERK_QUELLEN) + "/scripts/peers/https-vendor '" + peer->pfad().string() +
                             "' " + std::to_string(::getpid()) + " >/dev/null";
        // The script has to return success before the port file can be read. It also receives this
        // process's id.
        ASSERT_EQ(std::system(befehl.c_str()), 0) << "vendor peer did not start";
        // The server's port varies, so it is read from the file and its line end is cut off before
        // it goes into a URL.
        port = lesen(peer->pfad() / "https-front.port");
        while (!port.empty() && port.back() == '\n') port.pop_back();
        ca = peer->pfad() / "tls/ca.pem";
    }
    static void TearDownTestSuite() {
        // The stop script needs the folder's path, so it runs before the folder object is deleted.
        std::string befehl =
            std::string(KLUBWERK_QUELLEN) + "/scripts/peers/https-stop '" + peer->pfad().string() + "'";
        (void)std::system(befehl.c_str());
        delete peer;
        peer = nullptr;
    }

    void SetUp() override {
        // Removes what an earlier test told the server to do. Without latest.json the server
        // answers 404, so each test has to offer its document itself.
        for (const char* datei : {"anfragen.log", "latest.json", "latest.status", "latest.stall", "latest.laenge",
                                  "latest.tropfen", "paket.antwort", "paket.bin"})
            fs::remove(peer->pfad() / datei);
        host.ressourcen = ressourcen.pfad();
        host.temp = temp.pfad();
        fs::create_directories(ressourcen.pfad() / "resources");
        // The starting point most tests build on: version 1.3.5 is shipped and dokument() offers
        // 1.4.0, so the vendor's package is the newer one.
        eingebaut_setzen("eingebautes Paket", R"({"version":"1.3.5"})");
        paket_setzen(zufallsbytes(700000, 1));
    }

    // The shipped package; `beschreibung` nullptr: no paket.json.
    void eingebaut_setzen(const std::string& inhalt, const char* beschreibung) {
        schreiben(ressourcen.pfad() / "resources/paket.zip", inhalt);
        // Removed first, so that a nullptr really leaves no description behind from SetUp or from
        // an earlier case.
        fs::remove(ressourcen.pfad() / "resources/paket.json");
        if (beschreibung) schreiben(ressourcen.pfad() / "resources/paket.json", beschreibung);
    }
    void eingebaut_entfernen() { fs::remove_all(ressourcen.pfad() / "resources"); }

    // Keeps paket and the served file the same. dokument() takes size and digest from paket, so a
    // document made before this call describes the old bytes.
    void paket_setzen(const std::string& bytes) {
        paket = bytes;
        schreiben(peer->pfad() / "paket.bin", bytes);
    }

    // A document for the current package, signed; `aendern` may change it before signing.
    Json dokument(const std::string& version = "1.4.0") const {
        Json d = Json::object();
        // An empty version leaves the key out altogether instead of offering an empty text.
        if (!version.empty()) d["version"] = version;
        d["voll"] = {{"datei", "klubwerk-neu.zip"}, {"groesse", paket.size()}, {"sha256", sha256_hex(paket)}};
        return d;
    }
    // With signieren false the document is written as it stands, which lets a test change one
    // after it was signed.
    void dokument_anbieten(const Json& d, bool signieren = true) {
        schreiben(peer->pfad() / "latest.json", (signieren ? schluessel.signiert(d) : d).dump());
    }
    // Tells the server how to answer the package request: a status with a text, a body sent in
    // pieces with pauses, or one that stalls or drips.
    void paket_antwort(const Json& a) { schreiben(peer->pfad() / "paket.antwort", a.dump()); }

    // The log holds one JSON object per line in the order the server wrote them. No log file gives
    // an empty list, which is how tests prove that nothing was asked for. A nullptr returns the
    // requests of every method.
    std::vector<Json> anfragen(const char* methode = nullptr) const {
        std::vector<Json> liste;
        std::ifstream ein(peer->pfad() / "anfragen.log");
        for (std::string zeile; std::getline(ein, zeile);) {
            Json j = Json::parse(zeile);
            if (!methode || j["methode"] == methode) liste.push_back(j);
        }
        return liste;
    }

    // The wait limit is short where a test makes the server stall, generous elsewhere.
    SetupHersteller hersteller(const std::string& pfad = "") const {
        // pfad is put in front of the vendor's paths and selects one of the server's redirects.
        // wartezeit is read here, so a test has to change it before it calls holen().
        return {"https://127.0.0.1:" + port + pfad, schluessel.oeffentlich_base64(), {ca, wartezeit}};
    }

    std::expected<SetupPaket, std::string> holen(const std::string& domain = "verein.example",
                                                 const std::string& pfad = "") {
        return setup_paket_holen_ablauf(host, hersteller(pfad), domain);
    }

    // The name comes from the document's field datei, so it fits only the documents dokument()
    // makes.
    fs::path heruntergeladen() const { return temp.pfad() / "klubwerk-neu.zip"; }

    // Signs the documents and gives the client the matching public key, so a document passes the
    // check only if it was signed here and not changed afterwards.
    TestSchluessel schluessel;
    TempOrdner ressourcen, temp;
    AufzeichnenderHost host;
    std::string paket;
    // 20 seconds, so that a slow machine does not end a download by accident; the tests about
    // waiting set 1.5 seconds.
    std::chrono::milliseconds wartezeit{std::chrono::seconds(20)};
};

TEST_F(PaketGegenHersteller, NeueresPaketWirdGestreamtGeprueftUndBeschrieben) {
    dokument_anbieten(dokument());
    auto p = holen();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->version, "1.4.0");
    EXPECT_EQ(p->quelle, "Produktwebseite");
    EXPECT_EQ(p->pfad, heruntergeladen().string());
    EXPECT_EQ(p->sha256, sha256_hex(paket));
    EXPECT_EQ(p->groesse, paket.size());
    EXPECT_FALSE(p->hinweis);
    EXPECT_EQ(lesen(heruntergeladen()), paket);
    struct stat st {};
    ASSERT_EQ(::stat(heruntergeladen().c_str(), &st), 0);
    // Only the owner may read or write the downloaded file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto posts = anfragen("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["pfad"], "/download/paket");
    EXPECT_EQ(posts[0]["koerper"], "datei=klubwerk-neu.zip&domain=verein.example&version=setup");
    EXPECT_EQ(posts[0]["typ"], "application/x-www-form-urlencoded");
    // Covers the request for the document as well as the one for the package.
    for (const auto& a : anfragen()) EXPECT_EQ(a["agent"], "Klubwerk-CMS-Setup");

    // One event per chunk of at most 256 KiB, never at 0, the last at the full size.
    auto ereignisse = host.ereignisse("setup-fortschritt");
    // 700,000 bytes in chunks of at most 262,144 need at least three: 262,144, 524,288, 700,000.
    ASSERT_GE(ereignisse.size(), 3u);
    std::uint64_t vorher = 0;
    for (const auto& e : ereignisse) {
        // Compared as text because the order of the keys is part of what is checked, which a
        // lookup by key would not show.
        EXPECT_TRUE(e.payload.dump().starts_with(R"({"schritt":"laden","aktuell":)")) << e.payload.dump();
        std::uint64_t aktuell = e.payload["aktuell"];
        EXPECT_GT(aktuell, vorher);
        EXPECT_LE(aktuell - vorher, 262144u);
        EXPECT_EQ(e.payload["gesamt"], paket.size());
        vorher = aktuell;
    }
    EXPECT_EQ(vorher, paket.size());

    // Comparing the dumped text also pins the order of the keys, and that a missing hint is
    // written as null instead of being left out.
    EXPECT_EQ(SetupPaket_schreiben(*p).dump(), Json({{"version", "1.4.0"},
                                                     {"quelle", "Produktwebseite"},
                                                     {"pfad", p->pfad},
                                                     {"sha256", p->sha256},
                                                     {"groesse", paket.size()},
                                                     {"hinweis", nullptr}})
                                                   .dump());
}

TEST_F(PaketGegenHersteller, VersionsvergleichEntscheidetObGeladenWird) {
    // Versions are compared part by part as numbers, so 1.10 is above 1.9, and a missing part
    // counts as 0, so 1.3 equals 1.3.0. A shipped package whose version is missing or not a text
    // counts as "?", which loses against any version in this table but stays in use if the
    // document names none. When the shipped package wins, the answer keeps its own spelling,
    // "1.3".
    struct Fall {
        const char* name;
        const char* beschreibung;  // paket.json of the shipped package; nullptr: none
        const char* angeboten;     // "" : the document has no version
        bool geladen;
        const char* version;  // of the answer
    } faelle[] = {
        {"gleich", R"({"version":"1.3.5"})", "1.3.5", false, "1.3.5"},
        {"1.3 gleich 1.3.0", R"({"version":"1.3"})", "1.3.0", false, "1.3"},
        {"1.10 neuer als 1.9", R"({"version":"1.9"})", "1.10", true, "1.10"},
        {"älter", R"({"version":"1.3.5"})", "1.3.4", false, "1.3.5"},
        {"ohne Beschreibung: ? gegen 1.0", nullptr, "1.0", true, "1.0"},
        {"ohne Beschreibung, Dokument ohne version", nullptr, "", false, "?"},
        {"version kein Text", R"({"version":135})", "0.1", true, "0.1"},
        {"leere eingebaute Version: kein Vergleich", R"({"version":""})", "0.0.1", true, "0.0.1"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // The number of package requests below is meant for this case alone.
        fs::remove(peer->pfad() / "anfragen.log");
        fs::remove(heruntergeladen());
        eingebaut_setzen("eingebaut", f.beschreibung);
        dokument_anbieten(dokument(f.angeboten));
        auto p = holen();
        ASSERT_TRUE(p) << p.error();
        EXPECT_FALSE(p->hinweis);
        EXPECT_EQ(p->quelle, f.geladen ? "Produktwebseite" : "eingebaut");
        // An offer that is not newer ends the run after the document: the package is not even
        // requested.
        EXPECT_EQ(anfragen("POST").size(), f.geladen ? 1u : 0u);
        EXPECT_EQ(p->version, f.version);
        if (!f.geladen) {
            EXPECT_EQ(p->pfad, (ressourcen.pfad() / "resources/paket.zip").string());
            EXPECT_EQ(p->sha256, sha256_hex("eingebaut"));
            // The nine bytes of "eingebaut": size and digest describe the shipped file itself, not
            // the vendor's document.
            EXPECT_EQ(p->groesse, 9u);
        }
    }
}

TEST_F(PaketGegenHersteller, FehlerGebenDasEingebautePaketMitHinweis) {
    // Adds a field after signing and offers 1.0, which is below the shipped 1.3.5. If the versions
    // were compared first, the run would end without a hint, so the hint proves that the signature
    // is checked before that.
    auto unsigniert_niedriger = [&] {
        Json d = schluessel.signiert(dokument("1.0"));
        d["notiz"] = "nachträglich";
        dokument_anbieten(d, false);
    };
    // Replaces the package description and signs the result, so that the signature passes and the
    // error can only come from the description.
    auto mit_voll = [&](Json voll) {
        Json d = dokument();
        d["voll"] = voll;
        dokument_anbieten(d);
    };
    // fehler is the inner text of the hint. paketanfrage tells how far the run came: false means
    // it ended before the package was requested.
    struct Fall {
        const char* name;
        std::function<void()> vorbereiten;
        std::string fehler;
        bool paketanfrage;
    } faelle[] = {
        {"Dokument 404", [] {}, "The requested URL returned error: 404", false},
        {"Dokument 500",
         [&] {
             dokument_anbieten(dokument());
             schreiben(peer->pfad() / "latest.status", "500");
         },
         "The requested URL returned error: 500", false},
        {"Signatur vor Versionsvergleich", unsigniert_niedriger, "Versionsinformation nicht korrekt signiert", false},
        {"ohne voll",
         [&] {
             Json d = dokument();
             d.erase("voll");
             dokument_anbieten(d);
         },
         "latest.json unvollständig", false},
        {"voll ist Liste", [&] { mit_voll(Json::array()); }, "latest.json unvollständig", false},
        {"datei keine Zeichenkette",
         [&] {
             mit_voll({{"datei", 5}});
         },
         "latest.json unvollständig", false},
        {"datei mit Pfad",
         [&] {
             // The name decides where the file goes in the temp folder, so one that contains a
             // path is refused before any download, although the rest of the document is signed
             // correctly.
             mit_voll({{"datei", "../klubwerk-neu.zip"}, {"groesse", paket.size()}});
         },
         "latest.json unvollständig", false},
        {"datei versteckt",
         [&] {
             // A name that starts with a dot is refused in the same way.
             mit_voll({{"datei", ".bashrc"}});
         },
         "latest.json unvollständig", false},
        {"abgelehnt mit fehler",
         [&] {
             dokument_anbieten(dokument());
             // A text in fehler is passed on to the user as the vendor wrote it.
             paket_antwort({{"status", 403}, {"text", R"({"fehler":"Lizenz abgelaufen"})"}});
         },
         "Lizenz abgelaufen", true},
        {"abgelehnt mit leerem fehler",
         [&] {
             dokument_anbieten(dokument());
             // An empty text is still a text and is passed on, so the brackets in the hint stay
             // empty. The fallback is meant only for answers without a usable fehler, as in the
             // next two cases.
             paket_antwort({{"status", 403}, {"text", R"({"fehler":""})"}});
         },
         "", true},
        {"abgelehnt ohne JSON",
         [&] {
             dokument_anbieten(dokument());
             paket_antwort({{"status", 403}, {"text", "Verboten"}});
         },
         "Download abgelehnt", true},
        {"abgelehnt, fehler keine Zeichenkette",
         [&] {
             dokument_anbieten(dokument());
             paket_antwort({{"status", 403}, {"text", R"({"fehler":7})"}});
         },
         "Download abgelehnt", true},
        {"falsche Prüfsumme",
         [&] {
             // The size is right, so only the digest over the complete download can reveal the
             // difference.
             mit_voll({{"datei", "klubwerk-neu.zip"}, {"groesse", paket.size()}, {"sha256", std::string(64, 'a')}});
         },
         "Prüfsumme stimmt nicht", true},
        {"falsche Größe",
         [&] {
             // One byte less than the server sends: a correct digest does not make up for a wrong
             // size.
             mit_voll({{"datei", "klubwerk-neu.zip"}, {"groesse", paket.size() - 1}, {"sha256", sha256_hex(paket)}});
         },
         "Prüfsumme stimmt nicht", true},
        {"ohne groesse",
         [&] {
             // Without a size the package cannot pass, though its digest is right. The request is
             // still sent, so this shows up only at the check.
             mit_voll({{"datei", "klubwerk-neu.zip"}, {"sha256", sha256_hex(paket)}});
         },
         "Prüfsumme stimmt nicht", true},
        {"negative groesse",
         [&] {
             mit_voll({{"datei", "klubwerk-neu.zip"}, {"groesse", -1}, {"sha256", sha256_hex(paket)}});
         },
         "Prüfsumme stimmt nicht", true},
        {"groesse mit Bruch",
         [&] {
             // 700000.0 has the right value but is not an integer in JSON, and only an integer is
             // accepted as a size.
             mit_voll({{"datei", "klubwerk-neu.zip"},
                       {"groesse", static_cast<double>(paket.size())},
                       {"sha256", sha256_hex(paket)}});
         },
         "Prüfsumme stimmt nicht", true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // Removes the settings of the previous case; paket.bin stays, since every case uses the
        // same package.
        for (const char* datei : {"anfragen.log", "latest.json", "latest.status", "paket.antwort"})
            fs::remove(peer->pfad() / datei);
        fs::remove(heruntergeladen());
        f.vorbereiten();
        auto p = holen();
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->quelle, "eingebaut");
        EXPECT_EQ(p->version, "1.3.5");
        EXPECT_EQ(p->hinweis, hinweis(f.fehler));
        EXPECT_EQ(anfragen("POST").size(), f.paketanfrage ? 1u : 0u);
        // A mismatch deletes the file; a refused or unasked package never creates one.
        EXPECT_FALSE(fs::exists(heruntergeladen()));
        // The whole folder has to be empty, so a partial file under another name would be noticed
        // as well.
        EXPECT_TRUE(fs::is_empty(temp.pfad()));
    }
}

// The client's own text, whatever the JSON reader says about the body.
TEST_F(PaketGegenHersteller, DokumentDasKeinJsonIst) {
    // An HTML page, an empty body and 300 nested arrays that never close fail in different ways
    // inside a JSON reader, yet all three must give the same text.
    for (const std::string& text : {std::string("<html>Wartung</html>"), std::string(), std::string(300, '[')}) {
        SCOPED_TRACE(text);
        schreiben(peer->pfad() / "latest.json", text);
        auto p = holen();
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->quelle, "eingebaut");
        EXPECT_EQ(p->hinweis, hinweis("The response body is not valid JSON"));
    }
}

// A vendor that sends a byte now and then never trips the wait for each read: the document's
// deadline and the package's lowest speed end it as an unreachable vendor, within seconds here.
// Without them each case would finish its download after about 6 s.
TEST_F(PaketGegenHersteller, TroepfelnderHerstellerGibtDasEingebautePaket) {
    // Both cases send 60 bytes, one every 100 ms. That makes 6 seconds in total, while each single
    // wait stays far below the 20 second limit.
    struct Fall {
        const char* name;
        std::function<void()> vorbereiten;
        const char* fehler;  // the start of the client's text
        bool paketanfrage;
    } faelle[] = {
        {"Versionsdokument tröpfelt", [&] { schreiben(peer->pfad() / "latest.tropfen", R"({"bytes":60,"ms":100})"); },
         "Operation timed out after ", false},
        {"Paket tröpfelt",
         [&] {
             paket_antwort({{"tropfen", 60}, {"tropfen_ms", 100}});
         },
         "Operation too slow. Less than 1000 bytes/sec transferred the last 2 seconds", true},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        for (const char* datei : {"anfragen.log", "latest.tropfen", "paket.antwort"}) fs::remove(peer->pfad() / datei);
        fs::remove(heruntergeladen());
        dokument_anbieten(dokument());
        f.vorbereiten();
        // The limits are lowered on a copy for this test alone. The document has to be complete
        // within 2 seconds; the package may not stay below 1,000 bytes per second for 2 seconds,
        // and the drip reaches about 10.
        SetupHersteller h = hersteller();
        h.dokument_frist = std::chrono::seconds(2);
        h.paket_mindestens_bytes_pro_sekunde = 1000;
        h.paket_mindestens_zeit = std::chrono::seconds(2);
        auto beginn = std::chrono::steady_clock::now();
        auto p = setup_paket_holen_ablauf(host, h, "verein.example");
        auto dauer = std::chrono::steady_clock::now() - beginn;
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->quelle, "eingebaut");
        ASSERT_TRUE(p->hinweis);
        // Only the start is compared, since libcurl's timeout message goes on with the measured
        // time and the bytes received.
        EXPECT_TRUE(p->hinweis->starts_with(std::string("Das neueste Paket konnte nicht geladen werden (") + f.fehler))
            << *p->hinweis;
        EXPECT_EQ(anfragen("POST").size(), f.paketanfrage ? 1u : 0u);
        // Lies between the limit of 2 seconds and the 6 seconds of a full drip, so it fails if the
        // client simply waits for the end.
        EXPECT_LT(dauer, std::chrono::seconds(5));
    }
}

TEST_F(PaketGegenHersteller, DigestInGrossbuchstabenWirdAngenommen) {
    Json d = dokument();
    std::string gross = sha256_hex(paket);
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF.
    for (char& c : gross) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    d["voll"]["sha256"] = gross;
    dokument_anbieten(d);
    auto p = holen();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->quelle, "Produktwebseite");
    // The answer carries the digest in lower case, whatever spelling the document used.
    EXPECT_EQ(p->sha256, sha256_hex(paket));
}

TEST_F(PaketGegenHersteller, DomainWirdNormalisiertUndAuchLeerGesendet) {
    struct Fall {
        const char* eingabe;
        const char* feld;
    } faelle[] = {
        {"  https://https://verein.example//  ", "verein.example"},
        {"http://verein.example/", "verein.example"},
        {"http://https://verein.example", "https%3A%2F%2Fverein.example"},
        {"HTTPS://verein.example", "HTTPS%3A%2F%2Fverein.example"},
        {"\xC2\xA0verein.example/pfad/\t", "verein.example%2Fpfad"},
        {"", ""},
        {"   ", ""},
        {"https://", ""},
        {"mein verein.example", "mein+verein.example"},
    };
    dokument_anbieten(dokument());
    for (const auto& f : faelle) {
        fs::remove(peer->pfad() / "anfragen.log");
        auto p = holen(f.eingabe);
        ASSERT_TRUE(p) << p.error();
        auto posts = anfragen("POST");
        // An empty domain does not stop the download: the request goes out with the field present
        // but empty.
        ASSERT_EQ(posts.size(), 1u) << f.eingabe;
        EXPECT_EQ(posts[0]["koerper"], std::string("datei=klubwerk-neu.zip&domain=") + f.feld + "&version=setup")
            << f.eingabe;
    }
}

// The number in the path sets how many redirects the server sends before the real address.
TEST_F(PaketGegenHersteller, ZehnWeiterleitungenWerdenGefolgtElfNicht) {
    dokument_anbieten(dokument());
    auto zehn = holen("verein.example", "/weiter10");
    ASSERT_TRUE(zehn) << zehn.error();
    EXPECT_EQ(zehn->quelle, "Produktwebseite");
    // The path without the prefix shows that the request arrived at the end of the chain, and
    // still as a POST.
    EXPECT_EQ(anfragen("POST").back()["pfad"], "/download/paket");  // 307 keeps the form

    // Takes away the file of the successful run, so nothing is left over when the next run falls
    // back.
    fs::remove(heruntergeladen());
    auto elf = holen("verein.example", "/weiter11");
    ASSERT_TRUE(elf) << elf.error();
    EXPECT_EQ(elf->quelle, "eingebaut");
    EXPECT_EQ(elf->hinweis, hinweis("Maximum (10) redirects followed"));
}

// Redirects of the vendor's requests stay on https: the domain must not go out in clear.
TEST_F(PaketGegenHersteller, WeiterleitungenNurNachHttps) {
    struct Fall {
        const char* pfad;
        const char* fehler;  // nullptr: followed, the package arrives
    } faelle[] = {
        {"/nach-https", nullptr},
        {"/nach-http", "Protocol \"http\" not supported or disabled in libcurl"},
        {"/nach-ftp", "Protocol \"ftp\" not supported or disabled in libcurl"},
    };
    dokument_anbieten(dokument());
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.pfad);
        fs::remove(peer->pfad() / "anfragen.log");
        fs::remove(heruntergeladen());
        auto p = holen("verein.example", f.pfad);
        ASSERT_TRUE(p) << p.error();
        // Method and path of each logged request in order, so that the comparison below also shows
        // an additional or a missing request.
        std::vector<std::string> pfade;
        for (const auto& a : anfragen())
            pfade.push_back(a["methode"].get<std::string>() + " " + a["pfad"].get<std::string>());
        const std::string weg = f.pfad;
        if (!f.fehler) {
            EXPECT_EQ(p->quelle, "Produktwebseite");
            EXPECT_EQ(lesen(heruntergeladen()), paket);
            // Both the document and the package go through the redirect, so each appears twice:
            // once at the prefixed path and once at the plain one.
            EXPECT_EQ(pfade,
                      (std::vector<std::string>{"GET " + weg + "/download/latest.json", "GET /download/latest.json",
                                                "POST " + weg + "/download/paket", "POST /download/paket"}));
        } else {
            EXPECT_EQ(p->quelle, "eingebaut");
            EXPECT_EQ(p->hinweis, hinweis(f.fehler));
            // Only the redirecting request reached a server; the plain backend saw nothing.
            EXPECT_EQ(pfade, (std::vector<std::string>{"GET " + weg + "/download/latest.json"}));
        }
    }
}

// No version document comes near the limit: a larger one is refused as soon as its size is
// known, without waiting for the rest of it.
TEST_F(PaketGegenHersteller, VersionsdokumentUeberDerGrenzeWirdAbgelehnt) {
    // Fills the signed document with blanks at the end, which JSON allows, so only the size
    // changes and the signature still fits. groesse must not be below the document's own length,
    // or the subtraction would wrap around.
    auto aufgefuellt = [&](std::size_t groesse) {
        std::string text = schluessel.signiert(dokument()).dump();
        text.append(groesse - text.size(), ' ');
        schreiben(peer->pfad() / "latest.json", text);
    };
    struct Fall {
        const char* name;
        std::function<void()> vorbereiten;
        bool angenommen;
    } faelle[] = {
        {"genau an der Grenze", [&] { aufgefuellt(http_json_grenze); }, true},
        {"ein Byte darüber", [&] { aufgefuellt(http_json_grenze + 1); }, false},
        // Announces 1 GiB but sends little: only the announced length can refuse it.
        {"weit darüber angekündigt",
         [&] {
             dokument_anbieten(dokument());
             schreiben(peer->pfad() / "latest.laenge", R"({"laenge":1073741824,"senden":100000})");
         },
         false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        for (const char* datei : {"anfragen.log", "latest.json", "latest.laenge"}) fs::remove(peer->pfad() / datei);
        fs::remove(heruntergeladen());
        f.vorbereiten();
        auto p = holen();
        ASSERT_TRUE(p) << p.error();
        if (f.angenommen) {
            EXPECT_EQ(p->quelle, "Produktwebseite");
            EXPECT_FALSE(p->hinweis);
        } else {
            EXPECT_EQ(p->quelle, "eingebaut");
            EXPECT_EQ(p->hinweis, hinweis("Maximum file size exceeded"));
            // A refused document ends the run, so no package is requested.
            EXPECT_TRUE(anfragen("POST").empty());
        }
    }
}

// A package that sends more than the document announced can never check out: the download
// stops at the first byte too many, long before the server is done, and leaves no file.
TEST_F(PaketGegenHersteller, PaketDasMehrSendetAlsAngekuendigtWirdAbgebrochen) {
    const std::size_t angekuendigt = 300000;
    // The larger package has to be set before dokument() is called; the size and digest taken from
    // it are then replaced by those of the shorter announcement.
    paket_setzen(zufallsbytes(3000000, 3));
    Json d = dokument();
    d["voll"]["groesse"] = angekuendigt;
    // The digest fits the first 300,000 bytes. A client that merely stopped reading at the
    // announced size would find a matching file and accept it; it has to notice that more is
    // coming.
    d["voll"]["sha256"] = sha256_hex(paket.substr(0, angekuendigt));
    dokument_anbieten(d);
    struct Fall {
        const char* name;
        bool mit_laenge;  // the server announces its 3,000,000 bytes
    } faelle[] = {{"Content-Length größer", true}, {"ohne Content-Length", false}};
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // Both cases share one host, and the case with a length is checked for having no events at
        // all.
        host.ereignisse_leeren();
        fs::remove(heruntergeladen());
        // Sent in full, the body would take 30 × 200 ms.
        paket_antwort({{"stueck", 100000}, {"pause_ms", 200}, {"ohne_laenge", !f.mit_laenge}});
        auto beginn = std::chrono::steady_clock::now();
        auto p = holen();
        auto dauer = std::chrono::steady_clock::now() - beginn;
        ASSERT_TRUE(p) << p.error();
        EXPECT_EQ(p->quelle, "eingebaut");
        EXPECT_EQ(p->hinweis, hinweis("Prüfsumme stimmt nicht"));
        EXPECT_FALSE(fs::exists(heruntergeladen()));
        // The announced 300,000 bytes are three pieces, so the excess comes with the fourth, after
        // well under a second of pauses; the full body would take about 6.
        EXPECT_LT(dauer, std::chrono::seconds(3));
        // What was written never went past the announced size; with the server's length
        // announced, nothing was written at all.
        auto ereignisse = host.ereignisse("setup-fortschritt");
        if (f.mit_laenge)
            EXPECT_TRUE(ereignisse.empty());
        else
            EXPECT_FALSE(ereignisse.empty());
        for (const auto& e : ereignisse) EXPECT_LE(e.payload["aktuell"].get<std::uint64_t>(), angekuendigt);
    }
}

TEST_F(PaketGegenHersteller, StockenderDownloadLaesstDieTeildateiStehen) {
    wartezeit = std::chrono::milliseconds(1500);
    dokument_anbieten(dokument());
    // The server stops after 300,000 of 700,000 bytes for 5 seconds, more than three times the
    // limit of 1.5 seconds.
    paket_antwort({{"stall_nach", 300000}, {"stall_sekunden", 5}});
    auto p = holen();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->quelle, "eingebaut");
    ASSERT_TRUE(p->hinweis);
    EXPECT_NE(p->hinweis->find("timed out"), std::string::npos) << *p->hinweis;
    // Unlike a package that fails its check, an interrupted one keeps the part that arrived. It is
    // not used: the answer names the shipped package.
    ASSERT_TRUE(fs::exists(heruntergeladen()));
    EXPECT_GT(fs::file_size(heruntergeladen()), 0u);
    EXPECT_LT(fs::file_size(heruntergeladen()), paket.size());
}

TEST_F(PaketGegenHersteller, AntwortDieAusbleibtEndetNachDerWartezeit) {
    wartezeit = std::chrono::milliseconds(1500);
    dokument_anbieten(dokument());
    // The server holds the document back for 4 seconds, against a limit of 1.5.
    schreiben(peer->pfad() / "latest.stall", "4");
    auto p = holen();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->quelle, "eingebaut");
    ASSERT_TRUE(p->hinweis);
    // Had the client waited for the server, the document would have arrived and been used.
    EXPECT_NE(p->hinweis->find("timed out"), std::string::npos) << *p->hinweis;
    EXPECT_TRUE(anfragen("POST").empty());
}

// The limit is per wait: a download that takes longer than the limit but keeps delivering
// completes.
TEST_F(PaketGegenHersteller, LangsamerDownloadDessenDatenKommenLaeuftDurch) {
    wartezeit = std::chrono::milliseconds(1500);
    dokument_anbieten(dokument());
    paket_antwort({{"stueck", 100000}, {"pause_ms", 400}});  // about 2.8 s against a limit of 1.5 s
    auto p = holen();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->quelle, "Produktwebseite");
    EXPECT_EQ(lesen(heruntergeladen()), paket);
}

// Two runs that download the same file take turns: the second asks for the package only after
// the first has written and checked it.
TEST_F(PaketGegenHersteller, ZweiLaeufeMitDerselbenDateiNacheinander) {
    dokument_anbieten(dokument());
    paket_antwort({{"stueck", 100000}, {"pause_ms", 200}});
    // Both start as errors, so only a run that really finished can pass the assertions. Each
    // thread writes just its own variable, and the test reads them only after both joins, so they
    // need no lock.
    std::expected<SetupPaket, std::string> a = std::unexpected(std::string()), b = a;
    std::thread t1([&] { a = holen(); });
    std::thread t2([&] { b = holen(); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->quelle, "Produktwebseite");
    EXPECT_EQ(b->quelle, "Produktwebseite");
    EXPECT_EQ(lesen(heruntergeladen()), paket);
    auto posts = anfragen("POST");
    // The second run downloads the package again instead of taking over the first one's file.
    ASSERT_EQ(posts.size(), 2u);
    // Seven pieces with pauses of 200 ms take more than a second, so the second request can come
    // this late only if it waited for the first download. Two runs side by side would ask at
    // nearly the same time.
    EXPECT_GT(posts[1]["zeit"].get<double>() - posts[0]["zeit"].get<double>(), 1.0);
}

TEST_F(PaketGegenHersteller, OhneTestCaVertrautDerClientDemServerNicht) {
    dokument_anbieten(dokument());
    SetupHersteller h = hersteller();
    // Without this file the client falls back to its usual certificates, which do not include the
    // CA made for the test.
    h.http.ca_datei.clear();
    auto p = setup_paket_holen_ablauf(host, h, "verein.example");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->quelle, "eingebaut");
    ASSERT_TRUE(p->hinweis);
    EXPECT_NE(p->hinweis->find("certificate"), std::string::npos) << *p->hinweis;
    // The connection fails during the TLS handshake, before any HTTP request is sent, so neither
    // the path nor the domain reaches the server.
    EXPECT_TRUE(anfragen().empty());
}

TEST_F(PaketGegenHersteller, OhneEingebautesPaket) {
    eingebaut_entfernen();
    // With nothing shipped there is no version to compare with, so even a document without a
    // version leads to a download, and the answer says "?". With a shipped package of unknown
    // version the same document is not followed.
    Json ohne_version = dokument("");
    dokument_anbieten(ohne_version);
    auto p = holen();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->quelle, "Produktwebseite");
    EXPECT_EQ(p->version, "?");

    fs::remove(peer->pfad() / "latest.json");
    // The vendor fails and there is nothing to fall back on, so here the run returns an error
    // instead of a hint. The file from the first run still lies in the temp folder but is not
    // taken up.
    auto f = holen();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "Dieses Setup enthält kein Programmpaket.");

    // A folder in the package's place is no package either.
    fs::create_directories(ressourcen.pfad() / "resources/paket.zip");
    EXPECT_EQ(setup_eingebautes_paket(host).error(), "Dieses Setup enthält kein Programmpaket.");
}

TEST_F(PaketGegenHersteller, EingebautesPaketBeschreibung) {
    // Only a text under version in a JSON object counts, and an empty text is kept as it is.
    // Everything else, including a description that cannot be read or is missing, gives "?" and
    // leaves the package usable.
    struct Fall {
        const char* beschreibung;
        const char* version;
    } faelle[] = {
        {R"({"version":"2.0.1","anderes":1})", "2.0.1"},
        {R"({"version":""})", ""},
        {R"({"version":2})", "?"},
        {R"(["2.0"])", "?"},
        {"kein json", "?"},
        {nullptr, "?"},
    };
    std::string inhalt = zufallsbytes(600000, 2);
    for (const auto& f : faelle) {
        eingebaut_setzen(inhalt, f.beschreibung);
        auto s = setup_eingebautes_paket(host);
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->version, f.version);
        EXPECT_EQ(s->quelle, "eingebaut");
        // Size and digest are worked out from the zip file, so they are right even when the
        // description is broken.
        EXPECT_EQ(s->sha256, sha256_hex(inhalt));
        EXPECT_EQ(s->groesse, inhalt.size());
        EXPECT_FALSE(s->hinweis);
    }
}

// Sets an environment variable for one scope and puts the old value back.
class Umgebung {
public:
    Umgebung(const char* name, const char* wert) : name_(name) {
        // The old value is copied into a string, because the pointer from getenv may become
        // invalid once setenv changes the variable.
        if (const char* alt = std::getenv(name)) alt_ = alt;
        ::setenv(name, wert, 1);
    }
    ~Umgebung() {
        // An unset variable is not the same as an empty one: if there was no value before, the
        // variable is removed again.
        if (alt_)
            ::setenv(name_, alt_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name has to live longer than the object; the string
    // literals used below do.
    const char* name_;
    std::optional<std::string> alt_;
};

// The command itself uses the compiled-in vendor; a proxy on a closed loopback port makes that
// address fail without any name being looked up.
TEST_F(PaketGegenHersteller, BefehlNutztDenEingebautenHersteller) {
    Umgebung proxy("https_proxy", "http://127.0.0.1:9");
    // Both spellings are replaced, because an inherited value such as "*" would let the request
    // bypass the proxy and go out to the network.
    Umgebung ausnahmen("no_proxy", "127.0.0.1,localhost,::1");
    Umgebung ausnahmen_gross("NO_PROXY", "127.0.0.1,localhost,::1");
    auto antwort = setup_paket_holen(host, "verein.example");
    ASSERT_TRUE(antwort) << antwort.error();
    EXPECT_EQ((*antwort)["quelle"], "eingebaut");
    // Only the start is compared: the rest is the client's own description of the failed
    // connection.
    EXPECT_TRUE((*antwort)["hinweis"].get<std::string>().starts_with("Das neueste Paket konnte nicht geladen werden ("))
        << (*antwort)["hinweis"];
    // Shows that the command did not use the test's vendor, which was running all the time.
    EXPECT_TRUE(anfragen().empty());
}

}  // namespace

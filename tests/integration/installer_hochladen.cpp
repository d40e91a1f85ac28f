// Uploads with resume against OpenSSH's sshd, and the progress they report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <sys/stat.h>

#include "bench/relais.hpp"
#include "hochladen.hpp"
#include "installer_ssh_peer.hpp"
#include "ssh.hpp"

namespace klubwerk::test {
namespace {

namespace fs = std::filesystem;
using installer::setup_hochladen;
using installer::setup_vorbereitet_hochladen;

// The fixed start of the error an upload returns when its connection dies halfway. The tests
// compare only this prefix, because what follows it depends on how the connection broke.
const std::string abgebrochen = "Übertragung abgebrochen – „Erneut versuchen“ setzt fort: ";

// The same seed gives the same bytes on every run, so a failure can be repeated. Random content
// also makes a piece written at the wrong offset show up as a difference, which a repeating
// pattern could hide.
std::string zufall(std::size_t n, unsigned saat) {
    std::mt19937 g(saat);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(g());
    return s;
}

// No byte of it is 0, so that a hole the server left always differs from it.
std::string ohne_nullen(std::string s) {
    for (char& c : s)
        if (c == '\0') c = 1;
    return s;
}

// The temporary stream is closed at the end of the statement, so the whole content is on disk
// before the caller's next step. An existing file is cut to zero first.
void schreiben(const fs::path& p, const std::string& inhalt) { std::ofstream(p, std::ios::binary) << inhalt; }

// A recording host that can run something when a progress event arrives.
class UnterbrechenderHost : public AufzeichnenderHost {
public:
    // Empty by default. It runs inside emit, so the upload does not go on until it returns.
    std::function<void(const host::Json&)> bei_fortschritt;
    std::expected<void, std::string> emit(const std::string& event, const host::Json& payload) override {
        // The event is recorded before the callback runs, so the event that triggers an
        // interruption is itself in the list the test checks later.
        auto r = AufzeichnenderHost::emit(event, payload);
        if (event == "setup-fortschritt" && bei_fortschritt) bei_fortschritt(payload);
        return r;
    }
};

struct Fortschritt {
    std::string schritt;
    std::uint64_t aktuell, gesamt;
    bool operator==(const Fortschritt&) const = default;
};
// GoogleTest and the assertion messages below find this by argument-dependent lookup; an event
// prints as "hochladen 262144/614400".
std::ostream& operator<<(std::ostream& o, const Fortschritt& f) {
    return o << f.schritt << " " << f.aktuell << "/" << f.gesamt;
}

// As much as the upload keeps in flight (2 MiB, topped up by 256 KiB pieces); a resume reads
// back this much before the remote size.
constexpr std::uint64_t stueck = 262144;
// 2,097,152 + 262,144 = 2,359,296 bytes. A partial file larger than this is compared only from its
// size minus this value onwards.
constexpr std::uint64_t fenster = (2u << 20) + stueck;

// The progress of one upload from `anfang` to `gesamt`: acknowledged bytes, rising, never at
// `anfang` itself, at most one event per 256 KiB and one at the end.
::testing::AssertionResult fortschritt_passt(const std::vector<Fortschritt>& e, const std::string& schritt,
                                             std::uint64_t anfang, std::uint64_t gesamt) {
    // No event at all counts as a failure, so an upload that has nothing to send must be checked
    // with an empty list instead.
    if (e.empty()) return ::testing::AssertionFailure() << "no event";
    std::uint64_t vorher = anfang;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i].schritt != schritt || e[i].gesamt != gesamt) return ::testing::AssertionFailure() << "event " << e[i];
        if (e[i].aktuell <= vorher) return ::testing::AssertionFailure() << "not rising at " << e[i];
        // The test before this one guarantees that aktuell is above vorher, so the unsigned
        // subtraction cannot wrap. The last event is exempt: for 614,400 bytes the events may be
        // 262,144, 524,288 and 614,400, and the last step is only 90,112.
        if (i + 1 < e.size() && e[i].aktuell - vorher < stueck)
            return ::testing::AssertionFailure() << "less than 256 KiB since the last event: " << e[i];
        vorher = e[i].aktuell;
    }
    if (e.back().aktuell != gesamt) return ::testing::AssertionFailure() << "last event " << e.back();
    return ::testing::AssertionSuccess();
}

// Byte equality of large texts, naming the first difference instead of printing both.
::testing::AssertionResult gleich(const std::string& ist, const std::string& soll) {
    // If one text is the start of the other, the loop stops at the shorter size: "abc" against
    // "abcd" reports sizes 3 and 4 with the first difference at 3.
    if (ist == soll) return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < ist.size() && i < soll.size() && ist[i] == soll[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << ist.size() << " and " << soll.size() << ", first difference at "
                                         << i;
}

class Hochladen : public MitSshdPeer<Hochladen> {
public:
    static std::vector<std::string> sshd_optionen() { return {}; }

protected:
    void SetUp() override {
        // Without a peer the tests are skipped with the reason rather than failed. GoogleTest does
        // not run the test body after a skip or a fatal failure in SetUp, so the bodies may use
        // peer and ordner unchecked.
        if (!peer) GTEST_SKIP() << grund;
        auto r = peer->verbinden(zustand);
        ASSERT_TRUE(r) << r.error();
        // Built here and not as a plain member, because it needs the peer, which is known to exist
        // only after the check above.
        ordner.emplace(*peer, "hochladen");
    }

    // The list holds the progress of all uploads since the host was last emptied. A test that
    // uploads more than once has to call ereignisse_leeren in between, or the values would fall
    // back and fortschritt_passt would report it.
    std::vector<Fortschritt> fortschritte() {
        std::vector<Fortschritt> r;
        for (const auto& e : host.ereignisse("setup-fortschritt"))
            r.push_back({e.payload["schritt"], e.payload["aktuell"], e.payload["gesamt"]});
        return r;
    }

    UnterbrechenderHost host;
    installer::SetupState zustand;
    std::optional<BenutzerOrdner> ordner;
    TempOrdner lokal;
};

TEST_F(Hochladen, NeueDateiInStueckenVon256KiBMitFortschritt) {
    const std::string inhalt = zufall(600 * 1024, 1);
    fs::path quelle = lokal.pfad() / "paket.zip";
    schreiben(quelle, inhalt);

    // The blanks around the folder and the slash at its end stand for what a user may type;
    // neither may end up in the target path.
    auto r = setup_hochladen(host, zustand, " " + ordner->pfad().string() + "/ ", quelle.string());
    ASSERT_TRUE(r) << r.error();
    // Success carries a JSON null, not an empty object.
    EXPECT_EQ(*r, nullptr);
    fs::path ziel = ordner->pfad() / "klubwerk-paket.zip";
    EXPECT_EQ(datei_lesen(ziel), inhalt);
    struct stat st {};
    ASSERT_EQ(::stat(ziel.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // 600 KiB are two full pieces of 256 KiB and a rest of 88 KiB, so this covers both the regular
    // events and the shorter last step.
    EXPECT_TRUE(fortschritt_passt(fortschritte(), "hochladen", 0, 614400));
}

TEST_F(Hochladen, FortsetzenGehtAmErstenAbweichendenByteDesLetztenFenstersWeiter) {
    // 5,418,592 bytes: room for a partial file that is larger than one window and still clearly
    // short of the end.
    const std::uint64_t groesse = 2 * fenster + 700000;
    // Without zero bytes the first differing byte of a zeroed hole is exactly the hole's first
    // byte, so the expected resume offset is known to the byte.
    const std::string inhalt = ohne_nullen(zufall(groesse, 2));
    // Every byte of it differs from the local file's byte at the same place.
    auto fremd = [&](std::uint64_t n) {
        std::string f = inhalt.substr(0, n);
        // XOR with a value other than 0 changes every byte, so the comparison must already fail at
        // the first byte it looks at.
        for (char& c : f) c = static_cast<char>(c ^ 0x55);
        return f;
    };
    // Zeroes 10,000 bytes from loch on and keeps the size at n: the size alone does not give the
    // hole away.
    auto mit_loch = [&](std::uint64_t n, std::uint64_t loch) {
        std::string f = inhalt.substr(0, n);
        std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(loch), 10000, '\0');
        return f;
    };
    // 2,359,296 + 1,048,576 = 3,407,872 bytes, so the last window of a partial file this long
    // starts at exactly 1 MiB.
    const std::uint64_t teil = fenster + (1u << 20);
    // vorhanden is what the server holds before the upload: nullopt means no file, an empty string
    // means a file of 0 bytes. anfang is the offset at which sending must start, and ergebnis is
    // the file expected afterwards, which is not the local file in every case.
    struct Fall {
        const char* name;
        std::optional<std::string> vorhanden;
        std::string ergebnis;
        std::uint64_t anfang;
    };
    // For a file of 3,407,872 bytes the window runs from 1,048,576 to its end. The hole starts
    // 70,000 bytes into it, so sending starts at 1,118,576. The foreign file differs at the
    // window's first byte, so its first MiB stays and the rest is replaced. A file of 1,000 bytes
    // is shorter than the window and is compared from 0. A file as large as the local one or
    // larger is not continued at all.
    const Fall faelle[] = {
        {"der Anfang ist richtig: nichts davon neu", inhalt.substr(0, teil), inhalt, teil},
        {"ein Loch tief im letzten Fenster: ab dem Loch", mit_loch(teil, (1u << 20) + 70000), inhalt,
         (1u << 20) + 70000},
        // Below the last window the server's bytes stay, whatever they hold: the unpack
        // script's digest catches a mixed file.
        {"eine andere Datei: ab dem letzten Fenster", fremd(teil), fremd(1u << 20) + inhalt.substr(1u << 20), 1u << 20},
        {"kürzer als ein Fenster, richtig: am Ende weiter", inhalt.substr(0, 1000), inhalt, 1000},
        {"kürzer als ein Fenster, fremd: von vorn", fremd(1000), inhalt, 0},
        {"fehlt: neu", std::nullopt, inhalt, 0},
        {"leer: neu", std::string(), inhalt, 0},
        {"gleich groß: neu", fremd(groesse), inhalt, 0},
        {"größer: gekürzt und neu", fremd(groesse) + "ZZ", inhalt, 0},
    };
    fs::path quelle = lokal.pfad() / "paket.zip";
    schreiben(quelle, inhalt);
    fs::path ziel = ordner->pfad() / "klubwerk-paket.zip";
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        fs::remove(ziel);
        if (f.vorhanden) schreiben(ziel, *f.vorhanden);
        // Comes after the test has placed its file, since the upload works on the server as the
        // logged-in user and not as the test process.
        ordner->besitz_geben();
        // The host lives as long as the test, so the previous case's events would otherwise count
        // as part of this upload.
        host.ereignisse_leeren();
        auto r = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(gleich(datei_lesen(ziel), f.ergebnis));
        EXPECT_TRUE(fortschritt_passt(fortschritte(), "hochladen", f.anfang, groesse));
    }
}

// Whatever stands at the name, the package becomes a new file there, and the file a link
// names stays as it was.
TEST_F(Hochladen, EinLinkAmNamenWirdErsetztNieBeschrieben) {
    const std::string inhalt = zufall(600000, 6);
    fs::path quelle = lokal.pfad() / "paket.zip";
    schreiben(quelle, inhalt);
    const fs::path ziel = ordner->pfad() / "klubwerk-paket.zip";
    const fs::path vorbereitet = ordner->pfad() / "storage/app/vorbereitet.zip";
    const fs::path anderes = ordner->pfad() / "notizen.txt";
    const fs::path leer = ordner->pfad() / "neu.txt";
    struct Fall {
        const char* name;
        std::string anderes;  // the user's other file; empty: none
        std::function<void(const fs::path&)> anlegen;
        bool vorbereitet;
    };
    // The target is captured by value, because the returned function runs long after link_auf's
    // own parameter is gone.
    auto link_auf = [](fs::path wohin) { return [wohin](const fs::path& name) { fs::create_symlink(wohin, name); }; };
    // The package has 600,000 bytes. Writing through a link would lengthen the short note and
    // overwrite the start of the 700,000 byte file, so both sizes reveal it. The dangling link
    // would create its target instead, and /dev/null would swallow the upload.
    const Fall faelle[] = {
        {"ein Link auf eine kürzere Datei", "meine Notizen", link_auf(anderes), false},
        {"ein Link auf eine längere Datei", std::string(700000, 'N'), link_auf(anderes), false},
        {"ein Link ins Leere", "", link_auf(leer), false},
        {"ein Link auf /dev/null", "", link_auf("/dev/null"), false},
        {"ein harter Link auf eine längere Datei", std::string(700000, 'N'),
         [&](const fs::path& name) { fs::create_hard_link(anderes, name); }, false},
        {"die vorbereitete Website: ein Link auf eine kürzere Datei", "meine Notizen", link_auf(anderes), true},
    };
    // The link for the last case is created before the upload runs, so its folder has to exist
    // already.
    fs::create_directories(vorbereitet.parent_path());
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        const fs::path name = f.vorbereitet ? vorbereitet : ziel;
        // fs::remove deletes a symbolic link itself and not the file it names, so the order of
        // these paths does not matter and /dev/null stays untouched.
        for (const fs::path& p : {ziel, vorbereitet, anderes, leer}) fs::remove(p);
        if (!f.anderes.empty()) schreiben(anderes, f.anderes);
        f.anlegen(name);
        ordner->besitz_geben();
        auto r = f.vorbereitet ? setup_vorbereitet_hochladen(host, zustand, ordner->pfad().string(), quelle.string())
                               : setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
        ASSERT_TRUE(r) << r.error();
        // symlink_status does not follow links. A check on the name alone would look at the link's
        // target and accept a link that is still there.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
        EXPECT_TRUE(gleich(datei_lesen(name), inhalt));
        if (!f.anderes.empty()) {
            // This is what catches the hard link: it is a regular file like any other, so only the
            // changed content of its second name would show that the upload wrote into it.
            EXPECT_EQ(datei_lesen(anderes), f.anderes);
        }
        EXPECT_FALSE(fs::exists(leer));
    }
}

// The server's 12 old bytes are more than the local 0, so nothing is continued and the file ends
// up empty. No byte is acknowledged, hence no event, not even one at 0/0.
TEST_F(Hochladen, LeereDateiKuerztAufNullOhneEreignis) {
    fs::path quelle = lokal.pfad() / "leer.zip";
    schreiben(quelle, "");
    schreiben(ordner->pfad() / "klubwerk-paket.zip", "alter Inhalt");
    ordner->besitz_geben();
    auto r = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fs::file_size(ordner->pfad() / "klubwerk-paket.zip"), 0u);
    EXPECT_TRUE(fortschritte().empty());
}

TEST_F(Hochladen, Fehler) {
    fs::path quelle = lokal.pfad() / "paket.zip";
    schreiben(quelle, "inhalt");

    // The local file is looked at before anything is changed on the server.
    auto fehlt = setup_hochladen(host, zustand, ordner->pfad().string(), (lokal.pfad() / "fehlt.zip").string());
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(), "Datei nicht gefunden: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(ordner->pfad() / "klubwerk-paket.zip"));  // the server is left untouched

    // The explicit length keeps the zero byte inside the string. A path cut off at that byte would
    // name paket.zip, which exists, and the upload would wrongly succeed.
    auto nul = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string() + std::string("\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "Datei nicht gefunden: Invalid argument (os error 22)");

    auto kein_ordner = setup_hochladen(host, zustand, ordner->pfad().string() + "/gibt-es-nicht", quelle.string());
    ASSERT_FALSE(kein_ordner);
    EXPECT_EQ(kein_ordner.error(), "Hochladen nicht möglich: [SFTP(2)] no such file");

    // A folder at the name is neither removed nor written into.
    fs::create_directory(ordner->pfad() / "klubwerk-paket.zip");
    ordner->besitz_geben();
    auto ordner_am_namen = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_FALSE(ordner_am_namen);
    EXPECT_EQ(ordner_am_namen.error(), "Hochladen nicht möglich: [SFTP(4)] failure");
    EXPECT_TRUE(fs::is_directory(ordner->pfad() / "klubwerk-paket.zip"));
    // Cleared away so that the next attempt can fail only because of its local source.
    fs::remove(ordner->pfad() / "klubwerk-paket.zip");

    auto ordner_statt_datei = setup_hochladen(host, zustand, ordner->pfad().string(), lokal.pfad().string());
    ASSERT_FALSE(ordner_statt_datei);
    // Unlike the first two errors this one has no text in front: the folder is there, it just
    // cannot be read as a file.
    EXPECT_EQ(ordner_statt_datei.error(), "Is a directory (os error 21)");
    // Covers all five failed attempts above: none of them may report progress.
    EXPECT_TRUE(fortschritte().empty());
}

TEST_F(Hochladen, VorbereiteteWebsiteLegtStorageAppAnUndBeginntImmerVonVorn) {
    const std::string inhalt = zufall(300000, 4);
    fs::path quelle = lokal.pfad() / "vorbereitet.zip";
    schreiben(quelle, inhalt);

    // The folder storage/app does not exist yet, so the upload has to create both levels before it
    // can write the file.
    auto erst = setup_vorbereitet_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_TRUE(erst) << erst.error();
    fs::path ziel = ordner->pfad() / "storage/app/vorbereitet.zip";
    EXPECT_EQ(datei_lesen(ziel), inhalt);
    struct stat st {};
    ASSERT_EQ(::stat((ordner->pfad() / "storage").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // A shorter file of an older export is not continued.
    schreiben(ziel, std::string(1000, 'A'));
    ordner->besitz_geben();
    host.ereignisse_leeren();
    auto zweit = setup_vorbereitet_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_TRUE(zweit) << zweit.error();
    EXPECT_EQ(datei_lesen(ziel), inhalt);
    // The start is 0 although the server already held 1,000 bytes, and the events carry the step
    // name of this upload, not "hochladen".
    EXPECT_TRUE(fortschritt_passt(fortschritte(), "vorbereitet", 0, 300000));
}

TEST_F(Hochladen, AbgebrochenerServerWirdBeimNaechstenMalFortgesetzt) {
    // 48 MiB against a cut at 12 MiB leaves far more to send than the writes in flight, so the
    // upload cannot finish before the break takes effect.
    const std::uint64_t groesse = 48ull << 20;
    const std::string inhalt = ohne_nullen(zufall(groesse, 5));
    fs::path quelle = lokal.pfad() / "paket.zip";
    schreiben(quelle, inhalt);
    fs::path ziel = ordner->pfad() / "klubwerk-paket.zip";

    std::atomic<bool> getrennt = false;
    host.bei_fortschritt = [&](const host::Json& p) {
        // Progress counts acknowledged bytes, so the server has at least 12 MiB when the sessions
        // are cut. The exchange makes sure the cut happens only once, even if more events arrive
        // afterwards.
        if (p["aktuell"].get<std::uint64_t>() >= (12ull << 20) && !getrennt.exchange(true)) peer->sitzungen_trennen();
    };
    // Keeps hold of this connection so that it can be examined after the failure. The lock is
    // released at the end of the statement, before the upload needs the state.
    const installer::SshSitzung verbindung = zustand.lock()->sitzung;
    const std::size_t belegt_vorher = verbindung->belegt();
    auto r = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_FALSE(r);
    // The channel, the file handle and the writes in flight (over 2 MiB) are let go on the dead
    // connection too.
    EXPECT_TRUE(verbindung->kaputt());
    // 64 KiB are allowed for what may legitimately differ. Writes still held would add more than 2
    // MiB and exceed that by far.
    EXPECT_LT(verbindung->belegt(), belegt_vorher + 65536) << belegt_vorher;
    EXPECT_TRUE(r.error().starts_with(abgebrochen)) << r.error();
    // Something must follow the prefix, and the next check makes sure it is not the raw session
    // error.
    EXPECT_GT(r.error().size(), abgebrochen.size());
    EXPECT_EQ(r.error().find("[Session("), std::string::npos) << r.error();
    std::uint64_t angekommen = fs::file_size(ziel);
    // Also protects the subtractions below: with less than one window on the server, angekommen -
    // fenster would wrap around.
    ASSERT_GT(angekommen, fenster);
    EXPECT_LT(angekommen, groesse);
    // What a server that handles the writes in flight out of order may leave: a hole below
    // its size, as deep down in the last window as it can be.
    {
        // Opening for both reading and writing keeps the content, while a plain output stream
        // would cut the file to zero. The block closes the stream, so the hole is on disk before
        // the upload resumes.
        std::fstream f(ziel, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(angekommen - fenster));
        const std::string loch(65536, '\0');
        f.write(loch.data(), static_cast<std::streamsize>(loch.size()));
    }

    // The dead connection stays stored until the user connects again.
    host.bei_fortschritt = nullptr;
    // Connects the same state again, so the next upload no longer finds the dead connection in it.
    ASSERT_TRUE(peer->verbinden(zustand));
    host.ereignisse_leeren();
    auto weiter = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_TRUE(weiter) << weiter.error();
    auto cmp = ausfuehren("cmp " + shell_wort(quelle.string()) + " " + shell_wort(ziel.string()));
    EXPECT_TRUE(cmp) << cmp.error();

    // The hole starts at the first byte of the window and the content has no zero bytes, so
    // sending must begin exactly there.
    EXPECT_TRUE(fortschritt_passt(fortschritte(), "hochladen", angekommen - fenster, groesse));
}

// A line with a round trip, cut after 60 % of the package: the retry reads the server's copy
// back instead of sending its last window again, so it sends only what the server lacks.
TEST_F(Hochladen, NachDemAbbruchGehtNurUeberDieLeitungWasDemServerFehlt) {
    const std::uint64_t groesse = 4900000;
    const std::string inhalt = zufall(groesse, 7);
    fs::path quelle = lokal.pfad() / "paket.zip";
    schreiben(quelle, inhalt);
    const fs::path ziel = ordner->pfad() / "klubwerk-paket.zip";

    bench::VerzoegerndesRelais relais(peer->port, std::chrono::milliseconds(10), std::chrono::seconds(120));
    // A state of its own, because the one from SetUp is connected directly to the server and its
    // traffic would bypass the relay's counter.
    installer::SetupState ueber_relais;
    ASSERT_TRUE(peer->verbinden(ueber_relais, relais.port()));
    // 2,940,000 bytes. The relay sees encrypted traffic with its overhead, so the file on the
    // server must stay below this number, as checked further down.
    relais.abschneiden_nach(groesse * 6 / 10);
    auto r = setup_hochladen(host, ueber_relais, ordner->pfad().string(), quelle.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(abgebrochen)) << r.error();
    // The server writes what reached it.
    std::uint64_t angekommen = 0;
    // The size counts as settled after three readings in a row, 200 ms apart, that match the one
    // before. Any change sets the count back to 0, and a missing file reads as 0 bytes.
    for (int gleich_oft = 0; gleich_oft < 3;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::uint64_t jetzt = fs::exists(ziel) ? fs::file_size(ziel) : 0;
        gleich_oft = jetzt == angekommen ? gleich_oft + 1 : 0;
        angekommen = jetzt;
    }
    // More than 2,450,000 bytes is also more than one window, so the retry has a full window to
    // compare.
    ASSERT_GT(angekommen, groesse / 2);
    ASSERT_LT(angekommen, groesse * 6 / 10);

    ASSERT_TRUE(peer->verbinden(ueber_relais, relais.port()));
    // Read after connecting, so that the handshake of the new connection does not count as upload
    // traffic.
    const std::uint64_t vorher = relais.zum_ziel();
    auto weiter = setup_hochladen(host, ueber_relais, ordner->pfad().string(), quelle.string());
    ASSERT_TRUE(weiter) << weiter.error();
    const std::uint64_t gesendet = relais.zum_ziel() - vorher;
    const std::uint64_t fehlte = groesse - angekommen;
    // SSH and SFTP add under 1 % to each write, and a few requests around them.
    EXPECT_GE(gesendet, fehlte);
    // With 2,900,000 bytes arrived, 2,000,000 are missing and 2,052,768 may be sent. Sending the
    // last window again would add 2,359,296 and break the limit.
    EXPECT_LE(gesendet, fehlte + fehlte / 100 + 32768) << "for " << fehlte << " missing bytes";
    EXPECT_TRUE(gleich(datei_lesen(ziel), inhalt));
}

}  // namespace
}  // namespace klubwerk::test

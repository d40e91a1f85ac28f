// Uploads with resume against OpenSSH's sshd, and the progress they report.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include <sys/stat.h>

#include "hochladen.hpp"
#include "installer_ssh_peer.hpp"

namespace klubwerk::test {
namespace {

namespace fs = std::filesystem;
using installer::setup_hochladen;
using installer::setup_vorbereitet_hochladen;

const std::string abgebrochen = "Übertragung abgebrochen – „Erneut versuchen“ setzt fort: ";

std::string zufall(std::size_t n, unsigned saat) {
    std::mt19937 g(saat);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(g());
    return s;
}

void schreiben(const fs::path& p, const std::string& inhalt) { std::ofstream(p, std::ios::binary) << inhalt; }

// A recording host that can run something when a progress event arrives.
class UnterbrechenderHost : public AufzeichnenderHost {
public:
    std::function<void(const host::Json&)> bei_fortschritt;
    std::expected<void, std::string> emit(const std::string& event, const host::Json& payload) override {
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
std::ostream& operator<<(std::ostream& o, const Fortschritt& f) {
    return o << f.schritt << " " << f.aktuell << "/" << f.gesamt;
}

// As much as the upload keeps in flight (2 MiB, topped up by 256 KiB pieces); a resume starts
// this far before the remote size.
constexpr std::uint64_t stueck = 262144;
constexpr std::uint64_t fenster = (2u << 20) + stueck;

// The progress of one upload from `anfang` to `gesamt`: acknowledged bytes, rising, never at
// `anfang` itself, at most one event per 256 KiB and one at the end.
::testing::AssertionResult fortschritt_passt(const std::vector<Fortschritt>& e, const std::string& schritt,
                                             std::uint64_t anfang, std::uint64_t gesamt) {
    if (e.empty()) return ::testing::AssertionFailure() << "no event";
    std::uint64_t vorher = anfang;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i].schritt != schritt || e[i].gesamt != gesamt) return ::testing::AssertionFailure() << "event " << e[i];
        if (e[i].aktuell <= vorher) return ::testing::AssertionFailure() << "not rising at " << e[i];
        if (i + 1 < e.size() && e[i].aktuell - vorher < stueck)
            return ::testing::AssertionFailure() << "less than 256 KiB since the last event: " << e[i];
        vorher = e[i].aktuell;
    }
    if (e.back().aktuell != gesamt) return ::testing::AssertionFailure() << "last event " << e.back();
    return ::testing::AssertionSuccess();
}

// Byte equality of large texts, naming the first difference instead of printing both.
::testing::AssertionResult gleich(const std::string& ist, const std::string& soll) {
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
        if (!peer) GTEST_SKIP() << grund;
        auto r = peer->verbinden(zustand);
        ASSERT_TRUE(r) << r.error();
        ordner.emplace(*peer, "hochladen");
    }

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

    auto r = setup_hochladen(host, zustand, " " + ordner->pfad().string() + "/ ", quelle.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    fs::path ziel = ordner->pfad() / "klubwerk-paket.zip";
    EXPECT_EQ(datei_lesen(ziel), inhalt);
    struct stat st {};
    ASSERT_EQ(::stat(ziel.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(fortschritt_passt(fortschritte(), "hochladen", 0, 614400));
}

TEST_F(Hochladen, FortsetzenEntscheidetAlleinDieGroesseAufDemServer) {
    const std::uint64_t groesse = fenster + 5000;
    const std::string inhalt = zufall(groesse, 2);
    struct Fall {
        const char* name;
        std::optional<std::string> vorhanden;
        std::string ergebnis;
        std::uint64_t anfang;
    };
    const std::string fremd(fenster + 1000, 'X');
    const Fall faelle[] = {
        // The server's first 1000 bytes stay as they are, whatever they hold: the unpack
        // script's digest catches a mixed file. The last window before the size is written again.
        {"kürzer: ein Fenster vor dem Ende fortgesetzt", fremd, fremd.substr(0, 1000) + inhalt.substr(1000), 1000},
        {"kürzer als ein Fenster: von vorn, ohne zu kürzen", std::string(1000, 'X'), inhalt, 0},
        {"fehlt: neu", std::nullopt, inhalt, 0},
        {"leer: neu", std::string(), inhalt, 0},
        {"gleich groß: neu", std::string(groesse, 'Y'), inhalt, 0},
        {"größer: gekürzt und neu", std::string(groesse + 2000, 'Z'), inhalt, 0},
    };
    fs::path quelle = lokal.pfad() / "paket.zip";
    schreiben(quelle, inhalt);
    fs::path ziel = ordner->pfad() / "klubwerk-paket.zip";
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.name);
        fs::remove(ziel);
        if (f.vorhanden) schreiben(ziel, *f.vorhanden);
        ordner->besitz_geben();
        host.ereignisse_leeren();
        auto r = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(gleich(datei_lesen(ziel), f.ergebnis));
        EXPECT_TRUE(fortschritt_passt(fortschritte(), "hochladen", f.anfang, groesse));
    }
}

TEST_F(Hochladen, FortsetzenMitMehrerenStueckenZaehltAbEinemFensterVorDerServerGroesse) {
    const std::uint64_t groesse = 2 * fenster + 700000;
    const std::string inhalt = zufall(groesse, 3);
    fs::path quelle = lokal.pfad() / "paket.zip";
    schreiben(quelle, inhalt);
    // 1 MiB foreign bytes that stay, then one window of them that is written again.
    const std::uint64_t anfang = 1u << 20;
    schreiben(ordner->pfad() / "klubwerk-paket.zip", std::string(anfang, 'X') + std::string(fenster, 'Y'));
    ordner->besitz_geben();
    auto r = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(
        gleich(datei_lesen(ordner->pfad() / "klubwerk-paket.zip"), std::string(anfang, 'X') + inhalt.substr(anfang)));
    EXPECT_TRUE(fortschritt_passt(fortschritte(), "hochladen", anfang, groesse));
}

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

    auto fehlt = setup_hochladen(host, zustand, ordner->pfad().string(), (lokal.pfad() / "fehlt.zip").string());
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(), "Datei nicht gefunden: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(ordner->pfad() / "klubwerk-paket.zip"));  // the server is left untouched

    auto nul = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string() + std::string("\0x", 2));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "Datei nicht gefunden: Invalid argument (os error 22)");

    auto kein_ordner = setup_hochladen(host, zustand, ordner->pfad().string() + "/gibt-es-nicht", quelle.string());
    ASSERT_FALSE(kein_ordner);
    EXPECT_EQ(kein_ordner.error(), "Hochladen nicht möglich: [SFTP(2)] no such file");

    // Everything written, nothing kept: only the final size check notices.
    fs::create_symlink("/dev/null", ordner->pfad() / "klubwerk-paket.zip");
    auto verschluckt = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_FALSE(verschluckt);
    EXPECT_EQ(verschluckt.error(), abgebrochen + "die Datei auf dem Server hat 0 statt 6 Bytes");
    host.ereignisse_leeren();

    auto ordner_statt_datei = setup_hochladen(host, zustand, ordner->pfad().string(), lokal.pfad().string());
    ASSERT_FALSE(ordner_statt_datei);
    EXPECT_EQ(ordner_statt_datei.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fortschritte().empty());
}

TEST_F(Hochladen, VorbereiteteWebsiteLegtStorageAppAnUndBeginntImmerVonVorn) {
    const std::string inhalt = zufall(300000, 4);
    fs::path quelle = lokal.pfad() / "vorbereitet.zip";
    schreiben(quelle, inhalt);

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
    EXPECT_TRUE(fortschritt_passt(fortschritte(), "vorbereitet", 0, 300000));
}

TEST_F(Hochladen, AbgebrochenerServerWirdBeimNaechstenMalFortgesetzt) {
    const std::uint64_t groesse = 48ull << 20;
    const std::string inhalt = zufall(groesse, 5);
    fs::path quelle = lokal.pfad() / "paket.zip";
    schreiben(quelle, inhalt);
    fs::path ziel = ordner->pfad() / "klubwerk-paket.zip";

    std::atomic<bool> getrennt = false;
    host.bei_fortschritt = [&](const host::Json& p) {
        if (p["aktuell"].get<std::uint64_t>() >= (12ull << 20) && !getrennt.exchange(true)) peer->sitzungen_trennen();
    };
    auto r = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(abgebrochen)) << r.error();
    EXPECT_GT(r.error().size(), abgebrochen.size());
    EXPECT_EQ(r.error().find("[Session("), std::string::npos) << r.error();
    std::uint64_t angekommen = fs::file_size(ziel);
    ASSERT_GT(angekommen, fenster);
    EXPECT_LT(angekommen, groesse);
    // What a server that handles the writes in flight out of order may leave: a hole below
    // its size, as deep down in the last window as it can be.
    {
        std::fstream f(ziel, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(angekommen - fenster));
        const std::string loch(65536, '\0');
        f.write(loch.data(), static_cast<std::streamsize>(loch.size()));
    }

    // The dead connection stays stored until the user connects again.
    host.bei_fortschritt = nullptr;
    ASSERT_TRUE(peer->verbinden(zustand));
    host.ereignisse_leeren();
    auto weiter = setup_hochladen(host, zustand, ordner->pfad().string(), quelle.string());
    ASSERT_TRUE(weiter) << weiter.error();
    auto cmp = ausfuehren("cmp " + shell_wort(quelle.string()) + " " + shell_wort(ziel.string()));
    EXPECT_TRUE(cmp) << cmp.error();

    EXPECT_TRUE(fortschritt_passt(fortschritte(), "hochladen", angekommen - fenster, groesse));
}

}  // namespace
}  // namespace klubwerk::test

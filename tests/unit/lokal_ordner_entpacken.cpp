// Unpacking the shipped package into the site folder, against real zips.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ordner.hpp"
#include "support/aufzeichnender_host.hpp"
#include "unit/lokal_ordner_hilfen.hpp"

namespace klubwerk::lokal {
namespace {

namespace fs = std::filesystem;
using test::datei_schreiben;
using test::datei_text;
using test::ZipEintrag;

class LokalEntpacken : public ::testing::Test {
protected:
    void SetUp() override {
        host_.ressourcen = temp_.pfad() / "app";
        fs::create_directories(host_.ressourcen / "resources");
        paket_version("1.3.5");
    }
    fs::path paket() const { return host_.ressourcen / "resources" / "paket.zip"; }
    void paket_version(const std::string& v) {
        datei_schreiben(host_.ressourcen / "resources" / "paket.json", R"({"version":")" + v + R"("})");
    }
    void paket_bauen(const std::vector<ZipEintrag>& eintraege) { test::zip_bauen(paket(), eintraege); }
    std::vector<std::string> fortschritt() const {
        std::vector<std::string> texte;
        for (const auto& e : host_.ereignisse("lokal-fortschritt")) texte.push_back(e.payload.get<std::string>());
        return texte;
    }
    // Every path below `ordner`, relative, sorted, links marked.
    static std::vector<std::string> inhalt(const fs::path& ordner) {
        std::vector<std::string> pfade;
        for (const auto& e : fs::recursive_directory_iterator(ordner))
            pfade.push_back(fs::relative(e.path(), ordner).generic_string() + (e.is_symlink() ? " ->" : ""));
        std::ranges::sort(pfade);
        return pfade;
    }
    test::TempOrdner temp_;
    test::AufzeichnenderHost host_;
    fs::path site_ = temp_.pfad() / "daten" / "lokal";
};

TEST_F(LokalEntpacken, TausendDateienMeldenNullVierzigUndAchtzigProzent) {
    std::vector<ZipEintrag> eintraege;
    for (int i = 0; i < 1000; ++i) eintraege.push_back({"d" + std::to_string(i / 100) + "/f" + std::to_string(i), "x"});
    paket_bauen(eintraege);
    ASSERT_TRUE(lokal_paket_einspielen(host_, site_));
    EXPECT_EQ(fortschritt(), (std::vector<std::string>{
                                 "Programm wird eingerichtet \u2026", "Programm wird eingerichtet \u2026 0 %",
                                 "Programm wird eingerichtet \u2026 40 %", "Programm wird eingerichtet \u2026 80 %"}));
    EXPECT_EQ(inhalt(site_).size(), 1010u);
    EXPECT_EQ(datei_text(site_ / "d9" / "f999"), "x");
}

TEST_F(LokalEntpacken, NamenDieHinausfuehrenWerdenUebersprungen) {
    paket_bauen({
        {"../aussen", "1"},
        {"/abs", "2"},
        {"a\\..\\..\\b", "3"},
        {"a/../b", "4"},
        {"C:/laufwerk", "5"},
        {"c:relativ", "6"},
        {"nulXname", "7"},
        {"win\\pfad\\datei.txt", "8"},
        {"./punkt/./x", "9"},
        {"leer/", ""},
        {"auch\\leer\\", ""},
        {"artisan", "<?php"},
    });
    test::bytes_ersetzen(paket(), "nulXname", std::string("nul\0name", 8));
    ASSERT_TRUE(lokal_paket_einspielen(host_, site_));
    // libzip hands a name with a NUL on with a blank in its place: it stays inside the site.
    EXPECT_EQ(inhalt(temp_.pfad()),
              (std::vector<std::string>{"app", "app/resources", "app/resources/paket.json", "app/resources/paket.zip",
                                        "daten", "daten/lokal", "daten/lokal/artisan", "daten/lokal/auch",
                                        "daten/lokal/auch/leer", "daten/lokal/leer", "daten/lokal/nul name",
                                        "daten/lokal/punkt", "daten/lokal/punkt/x", "daten/lokal/win",
                                        "daten/lokal/win/pfad", "daten/lokal/win/pfad/datei.txt"}));
    EXPECT_EQ(datei_text(site_ / "win" / "pfad" / "datei.txt"), "8");
}

TEST_F(LokalEntpacken, KeineDateiDurchEineSymbolischeVerknuepfung) {
    auto aussen = temp_.pfad() / "aussen";
    datei_schreiben(aussen / "ziel.txt", "bleibt");
    fs::create_directories(site_);
    fs::create_symlink(aussen / "ziel.txt", site_ / "index.php");

    // A link at the target is replaced by the file; what it pointed at is untouched.
    paket_bauen({{"index.php", "neu"}, {"artisan", "<?php"}});
    ASSERT_TRUE(lokal_paket_einspielen(host_, site_));
    EXPECT_FALSE(fs::is_symlink(site_ / "index.php"));
    EXPECT_EQ(datei_text(site_ / "index.php"), "neu");
    EXPECT_EQ(datei_text(aussen / "ziel.txt"), "bleibt");

    // A link as one of the folders on the way that leads out: its entries are skipped and
    // nothing is written through it, the rest goes on.
    fs::create_directory_symlink(aussen, site_ / "storage");
    fs::remove(site_ / "artisan");
    paket_bauen({{"storage/ziel.txt", "boese"}, {"storage/neu.txt", "boese"}, {"artisan", "<?php"}});
    ASSERT_TRUE(lokal_paket_einspielen(host_, site_));
    EXPECT_EQ(datei_text(aussen / "ziel.txt"), "bleibt");
    EXPECT_FALSE(fs::exists(aussen / "neu.txt"));
    EXPECT_EQ(datei_text(site_ / "artisan"), "<?php");
}

// A link on the way is followed while what it resolves to lies in the site (Laravel's
// public/storage), and skips its entries when it leads out or nowhere; VERSION is written, so
// the next start does not repeat the update, and a later update goes through the links again.
TEST_F(LokalEntpacken, VerknuepfungenImOrdnerGefolgtHinausfuehrendeUebersprungen) {
    auto aussen = temp_.pfad() / "aussen";
    fs::create_directories(aussen);
    fs::create_directories(site_ / "storage" / "app" / "public");
    fs::create_directories(site_ / "public");
    datei_schreiben(site_ / "artisan", "alt");
    datei_schreiben(site_ / "VERSION", "1.3.4");
    struct Link {
        fs::path name;
        fs::path ziel;
    };
    const std::vector<Link> links{
        {"public/storage", "../storage/app/public"},    // relative, inside
        {"public/absolut", site_ / "storage" / "app"},  // absolute, inside
        {"public/oben", ".."},                          // the site folder itself
        {"raus", aussen},                               // absolute, outside
        {"public/raus", "../../../aussen"},             // relative, outside
        {"leer", temp_.pfad() / "gibt-es-nicht"},       // nowhere
        {"schleife", "schleife"},                       // a loop
        {"public/kette", "../raus"},                    // inside, then outside
        // relative, in a folder reached through public/storage: relative to where that is
        {"storage/app/public/bilder", "../bilder"},
    };
    // Where the link would lead if taken from public/ instead.
    fs::create_directories(site_ / "storage" / "app" / "bilder");
    fs::create_directories(site_ / "bilder");
    for (const auto& l : links) fs::create_directory_symlink(l.ziel, site_ / l.name);

    auto paket_mit = [&](const std::string& inhalt) {
        paket_bauen({{"VERSION", "1.3.5"},
                     {"public/storage/bild.txt", inhalt},
                     {"public/storage/neu/tief.txt", inhalt},
                     {"public/storage/bilder/b.txt", inhalt},
                     {"public/absolut/a.txt", inhalt},
                     {"public/oben/wurzel.txt", inhalt},
                     {"raus/x.txt", "boese"},
                     {"raus/neu/", ""},
                     {"public/raus/x.txt", "boese"},
                     {"leer/x.txt", "boese"},
                     {"schleife/x.txt", "boese"},
                     {"public/kette/x.txt", "boese"},
                     {"danach.txt", inhalt},
                     {"artisan", "neu"}});
    };
    paket_mit("eins");
    auto ergebnis = lokal_paket_einspielen(host_, site_);
    ASSERT_TRUE(ergebnis) << ergebnis.error();
    EXPECT_EQ(datei_text(site_ / "storage/app/public/bild.txt"), "eins");
    EXPECT_EQ(datei_text(site_ / "storage/app/public/neu/tief.txt"), "eins");
    EXPECT_EQ(datei_text(site_ / "storage/app/bilder/b.txt"), "eins");
    EXPECT_TRUE(fs::is_empty(site_ / "bilder"));
    EXPECT_EQ(datei_text(site_ / "storage/app/a.txt"), "eins");
    EXPECT_EQ(datei_text(site_ / "wurzel.txt"), "eins");
    EXPECT_EQ(datei_text(site_ / "danach.txt"), "eins");
    EXPECT_EQ(datei_text(site_ / "VERSION"), "1.3.5");
    EXPECT_TRUE(fs::is_empty(aussen));
    EXPECT_FALSE(fs::exists(temp_.pfad() / "gibt-es-nicht"));
    for (const auto& l : links) EXPECT_TRUE(fs::is_symlink(site_ / l.name)) << l.name;

    // The next start finds the version in place; a newer package goes through again.
    host_.ereignisse_leeren();
    ASSERT_TRUE(lokal_paket_einspielen(host_, site_));
    EXPECT_TRUE(fortschritt().empty());
    paket_version("1.3.6");
    paket_mit("zwei");
    ASSERT_TRUE(lokal_paket_einspielen(host_, site_));
    EXPECT_EQ(datei_text(site_ / "storage/app/public/bild.txt"), "zwei");
    EXPECT_TRUE(fs::is_empty(aussen));
}

// A name part of up to 255 bytes is legal: the temporary name beside it must still fit.
TEST_F(LokalEntpacken, NamenBisZweihundertfuenfundfuenfzigBytes) {
    const std::string lang(255, 'n');
    std::vector<ZipEintrag> eintraege{{"ordner/" + lang, "lang"}, {std::string(241, 'k'), "kurz genug"}};
    std::string ae;
    for (int i = 0; i < 127; ++i) ae += "\xc3\xa4";  // 254 bytes of two-byte letters
    eintraege.push_back({ae, "umlaute"});
    eintraege.push_back({"artisan", "<?php"});
    paket_bauen(eintraege);
    auto ergebnis = lokal_paket_einspielen(host_, site_);
    ASSERT_TRUE(ergebnis) << ergebnis.error();
    EXPECT_EQ(datei_text(site_ / "ordner" / lang), "lang");
    EXPECT_EQ(datei_text(site_ / std::string(241, 'k')), "kurz genug");
    EXPECT_EQ(datei_text(site_ / ae), "umlaute");
    EXPECT_EQ(inhalt(site_).size(), 5u);
}

TEST_F(LokalEntpacken, BeschaedigterEintragHinterlaesstKeineHalbeDatei) {
    fs::create_directories(site_);
    datei_schreiben(site_ / "artisan", "alt");
    datei_schreiben(site_ / "VERSION", "1.3.4");
    datei_schreiben(site_ / "kaputt.txt", "alte Fassung");
    // VERSION comes first in the archive, yet is written last.
    paket_bauen({{"VERSION", "1.3.5\n"}, {"artisan", "neu"}, {"kaputt.txt", "GUTEDATEN-GUTEDATEN"}, {"danach", "x"}});
    test::bytes_ersetzen(paket(), "GUTEDATEN-GUTEDATEN", "BOESEDATEN-BOESEDAT");

    auto ergebnis = lokal_paket_einspielen(host_, site_);
    ASSERT_FALSE(ergebnis);
    EXPECT_EQ(ergebnis.error(), "CRC error");
    EXPECT_EQ(datei_text(site_ / "kaputt.txt"), "alte Fassung");
    EXPECT_EQ(datei_text(site_ / "artisan"), "neu");
    EXPECT_EQ(datei_text(site_ / "VERSION"), "1.3.4");
    EXPECT_EQ(inhalt(site_), (std::vector<std::string>{"VERSION", "artisan", "kaputt.txt"}));
    EXPECT_EQ(fortschritt().front(), "Neue Version wird eingespielt \u2026");

    // The next start repeats the update, since VERSION still names the old version.
    paket_bauen({{"VERSION", "1.3.5\n"}, {"artisan", "neu"}, {"kaputt.txt", "GUTEDATEN-GUTEDATEN"}, {"danach", "x"}});
    ASSERT_TRUE(lokal_paket_einspielen(host_, site_));
    EXPECT_EQ(datei_text(site_ / "kaputt.txt"), "GUTEDATEN-GUTEDATEN");
    EXPECT_EQ(datei_text(site_ / "VERSION"), "1.3.5\n");
}

TEST_F(LokalEntpacken, NurWennDieSiteFehltOderDasPaketNeuerIst) {
    struct Fall {
        const char* name;
        bool artisan;
        std::optional<std::string> installiert;  // VERSION in the site
        std::string paket;
        bool entpackt;
        const char* meldung;
    };
    const Fall faelle[] = {
        {"neuer Teil 10 über 9", true, "1.3.9", "1.3.10", true, "Neue Version wird eingespielt \u2026"},
        {"1.3 gegen 1.3.0", true, "1.3.0", "1.3", false, nullptr},
        {"1.3.0 gegen 1.3", true, "1.3", "1.3.0", true, "Neue Version wird eingespielt \u2026"},
        {"gleich", true, "1.3.5", "1.3.5", false, nullptr},
        {"älter", true, "1.4", "1.3.5", false, nullptr},
        {"VERSION fehlt", true, std::nullopt, "1.3.5", true, "Neue Version wird eingespielt \u2026"},
        {"VERSION fehlt, Paket ohne Version", true, std::nullopt, "", false, nullptr},
        {"artisan fehlt", false, "9.9.9", "1.3.5", true, "Programm wird eingerichtet \u2026"},
    };
    paket_bauen({{"artisan", "<?php"}, {"neu.txt", "aus dem Paket"}});
    for (const auto& f : faelle) {
        fs::remove_all(site_);
        fs::create_directories(site_);
        if (f.artisan) datei_schreiben(site_ / "artisan", "<?php");
        if (f.installiert) datei_schreiben(site_ / "VERSION", *f.installiert);
        paket_version(f.paket);
        host_.ereignisse_leeren();
        ASSERT_TRUE(lokal_paket_einspielen(host_, site_)) << f.name;
        EXPECT_EQ(fs::exists(site_ / "neu.txt"), f.entpackt) << f.name;
        auto texte = fortschritt();
        if (f.meldung) {
            EXPECT_EQ(texte, (std::vector<std::string>{f.meldung, "Programm wird eingerichtet \u2026 0 %"})) << f.name;
        } else {
            EXPECT_TRUE(texte.empty()) << f.name;
        }
    }
}

TEST_F(LokalEntpacken, FehlendesOderUnlesbaresPaket) {
    auto fehlt = lokal_paket_einspielen(host_, site_);
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(), "Das Setup enthält kein Programmpaket.");
    EXPECT_TRUE(fs::is_directory(site_));

    fs::create_directory(paket());
    EXPECT_EQ(lokal_paket_einspielen(host_, site_).error(), "Das Setup enthält kein Programmpaket.");
    fs::remove(paket());

    datei_schreiben(paket(), "kein zip, nur Text");
    EXPECT_EQ(lokal_paket_einspielen(host_, site_).error(), "Not a zip archive");

    // A file where the package has a folder.
    paket_bauen({{"public/index.php", "x"}});
    datei_schreiben(site_ / "public", "eine Datei");
    EXPECT_EQ(lokal_paket_einspielen(host_, site_).error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace klubwerk::lokal

// Texts made of a child's output and exit status, the PHP command and the folders.
#include <gtest/gtest.h>

#include <fstream>

#include "pfade.hpp"
#include "plattform.hpp"
#include "prozess.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::lokal {
namespace {

// The error output is searched first and the standard output only if it holds nothing but
// whitespace. In the first case it is blanks and a tab, so the first line of `ausgabe` is taken,
// trimmed to "Warnung: x", and "zweite" is dropped.
TEST(LokalAusgabeText, ErsteNichtleereZeileMitFehlerausgabeZuerst) {
    struct Fall {
        const char* name;
        std::string ausgabe, fehlerausgabe, erwartet;
    };
    const std::string lang400(400, 'x');
    const std::string umlaute400 = [] {
        std::string s;
        for (int i = 0; i < 400; ++i) s += "ä";
        return s;
    }();
    // substr counts bytes and "ä" takes two in UTF-8, so 600 bytes are exactly 300 letters. A
    // limit counted in bytes would leave 150 letters and fail the case.
    const std::string umlaute300 = umlaute400.substr(0, 600);
    // The no-break space U+00A0 counts as whitespace too. In the last case the literal is split
    // after \xFF because a following b would be read as another hex digit of the escape.
    const Fall faelle[] = {
        {"leerzeichen_fehler_dann_ausgabe", "  Warnung: x  \nzweite\n", "   \t ", "Warnung: x"},
        {"fehlerausgabe_gewinnt", "ausgabe\n", "\n\n  fehler hier \r\n", "fehler hier"},
        {"beide_leer", "", "", "keine Ausgabe"},
        {"nur_leerraum", " \n\t\r\n", "\n \u00A0\n", "keine Ausgabe"},
        {"auf_300_gekuerzt", lang400, "", lang400.substr(0, 300)},
        {"300_skalarwerte_nicht_bytes", umlaute400, "", umlaute300},
        {"ungueltiges_utf8_ersetzt",
         "a\xFF"
         "b",
         "",
         "a\uFFFD"
         "b"},
    };
    for (const auto& f : faelle) {
        ProzessAusgabe a{f.ausgabe, f.fehlerausgabe, {}};
        EXPECT_EQ(lokal_ausgabe_text(a), f.erwartet) << f.name;
    }
}

// The second member is the signal, 0 for a normal exit. When it is set, the text names the signal
// and not the code: {137, 9} gives "Signal 9", while {255, 0} stays a plain exit code.
TEST(LokalRueckgabecodeText, LinuxExitcodesUndSignale) {
    struct Fall {
        Rueckgabecode code;
        const char* erwartet;
    };
    const Fall faelle[] = {
        {{0, 0}, "Rückgabecode 0"},
        {{1, 0}, "Rückgabecode 1"},
        {{255, 0}, "Rückgabecode 255"},
        {{128 + 9, 9}, "abgestürzt (Signal 9)"},
        {{128 + 11, 11}, "abgestürzt (Signal 11)"},
    };
    for (const auto& f : faelle) EXPECT_EQ(lokal_rueckgabecode_text(f.code), f.erwartet) << f.code.code;
}

// The Windows wording is a function of its own that also runs on Linux. Codes are unsigned 32-bit:
// 0x80000003 has to print as 2147483651, where a signed type would give a negative number.
TEST(LokalRueckgabecodeText, WindowsTabelleBleibtFuerDenWindowsBau) {
    struct Fall {
        std::uint32_t code;
        const char* erwartet;
    };
    const Fall faelle[] = {
        {0, "Rückgabecode 0"},
        {1, "Rückgabecode 1"},
        {0x80000003, "Rückgabecode 2147483651"},
        {0xC0000005, "abgestürzt (Zugriffsverletzung 0xC0000005)"},
        {0xC0000409, "abgestürzt (0xC0000409)"},
        {0xC0000428, "von einer Windows- bzw. Firmen-Richtlinie blockiert (Code-Integrität/AppLocker)"},
        {0xC0000135, "von Windows beendet (0xC0000135)"},
        {0xFFFFFFFF, "von Windows beendet (0xFFFFFFFF)"},
    };
    for (const auto& f : faelle) EXPECT_EQ(rueckgabecode_text_windows(f.code), f.erwartet) << f.code;
}

// SetUp creates the PHP folder but no program in it, so each test decides whether "php" is a file,
// a folder or absent.
class LokalPhpBefehl : public ::testing::Test {
protected:
    void SetUp() override {
        host_.ressourcen = temp_.pfad();
        std::filesystem::create_directories(php_ordner());
    }
    std::filesystem::path php_ordner() const { return temp_.pfad() / "resources" / "php"; }
    test::TempOrdner temp_;
    test::AufzeichnenderHost host_;
};

TEST_F(LokalPhpBefehl, ArgumenteUndLeererIniScanOrdner) {
    // The stream creates the file without execute permission, and php.ini, ext and cacert.pem do
    // not exist. The command is still built, since nothing is started here.
    std::ofstream(php_ordner() / "php") << "#!/bin/sh\n";
    auto befehl = lokal_php_befehl(host_);
    ASSERT_TRUE(befehl) << befehl.error();
    auto o = php_ordner().string();
    EXPECT_EQ(befehl->programm, php_ordner() / "php");
    // The vector is compared whole, so order counts: each "-d" must stand directly before its
    // setting, and all paths are absolute, below the PHP folder.
    EXPECT_EQ(befehl->argumente, (std::vector<std::string>{"-c", o + "/php.ini", "-d", "extension_dir=" + o + "/ext",
                                                           "-d", "curl.cainfo=" + o + "/cacert.pem", "-d",
                                                           "openssl.cafile=" + o + "/cacert.pem"}));
    EXPECT_FALSE(befehl->arbeitsordner);
    // PHP reads this variable in place of its built-in folder for additional ini files, so it must
    // be in the child's environment.
    EXPECT_EQ(befehl->umgebung, (std::vector<std::pair<std::string, std::string>>{{"PHP_INI_SCAN_DIR", ""}}));
}

TEST_F(LokalPhpBefehl, FehlendesPhpOderOrdnerMitSeinemNamen) {
    const std::string text =
        "Dieses Setup enthält kein PHP für die lokale Vorbereitung. Bitte das vollständige Setup verwenden.";
    auto fehlt = lokal_php_befehl(host_);
    ASSERT_FALSE(fehlt);
    EXPECT_EQ(fehlt.error(), text);
    // With a folder of that name, a check for mere existence would succeed; the program must be a
    // file, and the message is the same as for a missing one.
    std::filesystem::create_directory(php_ordner() / "php");
    auto ordner = lokal_php_befehl(host_);
    ASSERT_FALSE(ordner);
    EXPECT_EQ(ordner.error(), text);
}

// The paths are only joined, not looked up, so these folders need not exist on the test machine.
TEST(LokalPfade, OrdnerUndLinuxPfadeUnveraendert) {
    test::AufzeichnenderHost host;
    host.ressourcen = "/opt/klubwerk";
    host.daten = "/home/a/.local/share/de.klubwerk.cms";
    EXPECT_EQ(lokal_ressource_pfad(host, "resources/php").value(),
              std::filesystem::path("/opt/klubwerk/resources/php"));
    EXPECT_EQ(lokal_ordner(host).value(), std::filesystem::path("/home/a/.local/share/de.klubwerk.cms/lokal"));
    // '\' is an ordinary character of a Linux file name.
    EXPECT_EQ(lokal_pfad_ohne_praefix("\\\\?\\C:\\x"), std::filesystem::path("\\\\?\\C:\\x"));
    EXPECT_EQ(lokal_pfad_mit_schraegstrichen("/a/b\\c"), "/a/b\\c");
}

TEST(LokalPlattform, LinuxNamenOhneVisualCppLaufzeit) {
    EXPECT_EQ(plattform.php_programm, "php");
    EXPECT_FALSE(plattform.vcpp_laufzeit);
    EXPECT_EQ(plattform.php_startet_name, "PHP");
    EXPECT_EQ(windows_texte.php_startet_name, "PHP und Microsoft-Laufzeit");
    // Only the scheme and the end of the address are pinned; the part between may change without
    // failing this test.
    EXPECT_TRUE(vcpp_adresse.starts_with("https://"));
    EXPECT_TRUE(vcpp_adresse.ends_with("/vs/17/release/vc_redist.x64.exe"));
}

}  // namespace
}  // namespace klubwerk::lokal

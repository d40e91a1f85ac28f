// Folder paths, names and their order, without a server.
#include <gtest/gtest.h>

#include "installer/befehle.hpp"
#include "installer/zustand.hpp"
#include "ordner.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::test {
namespace {

using installer::setup_kleinschreibung;

// Surrounding white space, including the Unicode blanks U+3000 and U+00A0, and trailing slashes
// go, and a leading slash is added where none stands. In " www/klub/ " the last blank must go
// before the slash counts as trailing; the result is /www/klub. The root becomes empty text, and a
// double slash at the front stays.
TEST(OrdnerNormalisieren, Tabelle) {
    struct Fall {
        const char* ein;
        const char* aus;
    };
    for (const Fall& f : {Fall{" www/klub/ ", "/www/klub"}, Fall{"klub", "/klub"}, Fall{"//x//", "//x"}, Fall{"/", ""},
                          Fall{"///", ""}, Fall{"", ""}, Fall{"\u3000/www\u00a0", "/www"}, Fall{"a b/", "/a b"}})
        EXPECT_EQ(installer::setup_ordner_normalisieren(f.ein), f.aus) << f.ein;
}

TEST(OrdnerAnlegen, SchlechteNamenWerdenOhneVerbindungAbgelehnt) {
    // A fresh state has no connection. The error text therefore tells how far a call got: a bad
    // name is refused for its form, a good one only at the connection step.
    installer::SetupState zustand;
    for (const char* name : {"a/b", "a\\b", ".neu", "   ", "", ".", "..", " /klub"}) {
        auto r = installer::setup_ordner_anlegen(zustand, "/www", name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error(), "Bitte einen einfachen Ordnernamen ohne Schrägstriche eingeben, z. B. klubwerk") << name;
    }
    // A good name gets as far as the connection step.
    EXPECT_EQ(installer::setup_ordner_anlegen(zustand, "/www", " Neuer Ordner ").error(),
              "Keine Verbindung zum Server. Bitte zurück zu Schritt 2.");
}

// The lower-case form of Σ depends on its neighbours: ς if a cased letter stands before it and
// none after, σ otherwise, with case-ignorable characters skipped in both directions. In Α'Σ the
// search back passes the apostrophe and finds Α, giving ς; in ΑΣ'Α the search ahead finds Α,
// giving σ. A digit is not a cased letter, so 1Σ gives 1σ.
TEST(Kleinschreibung, VolleUnicodeAbbildungMitWortendeSigma) {
    struct Fall {
        const char* ein;
        const char* aus;
    };
    // The length in bytes can change either way: U+0130 grows from two bytes to three, while
    // U+212A shrinks from three to one.
    for (const Fall& f : {
             Fall{"ÄRGER Straße", "ärger straße"},
             Fall{"\u0130stanbul", "i\u0307stanbul"},  // one character becomes two
             Fall{"\u1E9E", "\u00DF"},                 // capital sharp s
             Fall{"\u2126\u212A\u01C5", "\u03C9k\u01C6"},
             Fall{"ΟΔΟΣ", "οδος"},  // final sigma at the end of a word
             Fall{"ΟΔΟΣ ΟΔΟΣ", "οδος οδος"},
             Fall{"Σ", "σ"},  // no cased letter before it
             Fall{"ΣΑ", "σα"},
             Fall{"ΑΣΑ", "ασα"},  // a cased letter follows
             Fall{"Α'Σ", "α'ς"},  // the apostrophe is case-ignorable
             Fall{"ΑΣ'Α", "ασ'α"},
             Fall{"ΑΣ.", "ας."},
             Fall{"1Σ", "1σ"},
         })
        EXPECT_EQ(setup_kleinschreibung(f.ein), f.aus) << f.ein;
}

// Names are compared by the UTF-8 bytes of their lower-case forms. So a-b comes before ab, as - is
// 0x2D and b is 0x62, and ä, which starts with 0xC3, follows z at 0x7A.
TEST(Namensfolge, KleinformenAlsBytesStabil) {
    struct Fall {
        const char* name;
        std::vector<std::string> ein, aus;
    };
    const Fall faelle[] = {
        {"Groß und klein gemischt", {"Zeta", "alpha", "Beta"}, {"alpha", "Beta", "Zeta"}},
        {"Umlaut nach allen ASCII-Buchstaben", {"Ärger", "zoo", "Apfel"}, {"Apfel", "zoo", "Ärger"}},
        {"Anfang vor dem Längeren", {"ab", "a-b", "a"}, {"a", "a-b", "ab"}},
        {"gleiche Kleinform bleibt in Server-Reihenfolge",
         {"Bilder", "archiv", "bilder"},
         {"archiv", "Bilder", "bilder"}},
        {"und umgekehrt", {"bilder", "Bilder"}, {"bilder", "Bilder"}},
        {"İ wird zu i und Punkt", {"\u0130z", "ia"}, {"ia", "\u0130z"}},
        {"leer", {}, {}},
    };
    for (const Fall& f : faelle) {
        // Sorting works in place and the table is const, so each row sorts a copy.
        auto namen = f.ein;
        installer::setup_namen_sortieren(namen);
        EXPECT_EQ(namen, f.aus) << f.name;
    }
    EXPECT_TRUE(installer::setup_namen_vergleichen("Zeta", "ärger"));
    // Names with the same lower-case form must compare false in both directions. Sorting
    // algorithms need such a strict order, and a stable sort keeps Bilder and bilder as they came
    // only if neither counts as smaller.
    EXPECT_FALSE(installer::setup_namen_vergleichen("Bilder", "bilder"));
    EXPECT_FALSE(installer::setup_namen_vergleichen("bilder", "Bilder"));
}

}  // namespace
}  // namespace klubwerk::test

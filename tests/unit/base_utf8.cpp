// UTF-8 of names, paths and child output: checking, repair, trimming and cutting.
#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace klubwerk::base {
namespace {

// One replacement stands for the longest start of a character that could still have become valid.
// E2 82 is such a start and gives one; after ED the byte A0 is not permitted, so ED A0 80 gives
// three. F4 90 would lie above U+10FFFF, so its four bytes count singly.
TEST(Utf8Reparieren, JedeUngueltigeFolgeWirdEinErsatzzeichen) {
    struct Fall {
        std::string ein, aus;
    };
    const std::string ersatz = "\uFFFD";
    // Some literals are split because a hexadecimal escape takes in all hex digits that follow:
    // "\xffb" would be read as one escape, not as a byte and a letter.
    for (const Fall& f : {
             Fall{"ä€😀\uFFFD", "ä€😀\uFFFD"},
             Fall{"\xC3\xA4\xF0\x9F\x98\x80", "ä😀"},
             Fall{"a\xff"
                  "b",
                  "a" + ersatz + "b"},
             Fall{"\xe2\x82", ersatz},  // cut off: one replacement
             Fall{"\xe2\x82x", ersatz + "x"},
             Fall{"\xed\xa0\x80", ersatz + ersatz + ersatz},  // a surrogate is no character
             Fall{"\xc0\xaf", ersatz + ersatz},               // overlong
             Fall{"\xf4\x90\x80\x80", ersatz + ersatz + ersatz + ersatz},
         }) {
        EXPECT_EQ(utf8_repair(f.ein), f.aus);
        // Valid means that repair changes nothing. The first row already contains U+FFFD and is
        // valid, so finding that character in a text proves no damage.
        EXPECT_EQ(utf8_valid(f.ein), f.ein == f.aus) << f.ein;
    }
}

// An invalid start reports U+FFFD and the number of bytes to skip, which is at least 1 in these
// rows, so a reader that adds the length moves on. In F0 9F 'a' the length is 2, and the letter is
// left for the next read.
TEST(Utf8Lesen, WertUndLaengeAuchDesUngueltigenAnfangs) {
    struct Fall {
        const char* name;
        std::string text;
        char32_t wert;
        std::size_t laenge;
        bool gueltig;
    } faelle[] = {
        {"ASCII", "a", U'a', 1, true},
        {"zwei Bytes", "\xC3\xA4", U'ä', 2, true},
        {"drei Bytes", "\xE2\x82\xAC", U'€', 3, true},
        {"vier Bytes", "\xF0\x9F\x98\x80", U'😀', 4, true},
        {"letzter Wert", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
        {"abgeschnitten nach zwei von drei", "\xE2\x82", 0xFFFD, 2, false},
        {"falsches Folgebyte",
         "\xF0\x9F"
         "a",
         0xFFFD, 2, false},
        {"Folgebyte ohne Anfang", "\x80", 0xFFFD, 1, false},
        {"Ersatzhaelfte", "\xED\xA0\x80", 0xFFFD, 1, false},
    };
    for (const auto& f : faelle) {
        auto z = utf8_decode(f.text, 0);
        EXPECT_EQ(z.value, f.wert) << f.name;
        EXPECT_EQ(z.length, f.laenge) << f.name;
        EXPECT_EQ(z.valid, f.gueltig) << f.name;
    }
}

// The values sit on both sides of each change in length: 0x7F takes one byte and 0x80 two, 0x7FF
// two and 0x800 three, 0xFFFF three and 0x10000 four.
TEST(Utf8Schreiben, GrenzenDerLaengenUndZurueck) {
    for (char32_t wert : {U'\0', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFD},
                          char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string text;
        utf8_append(text, wert);
        auto z = utf8_decode(text, 0);
        // U+FFFD is among the values, so `valid` has to tell a real replacement character from a
        // failed read; the value alone cannot.
        EXPECT_TRUE(z.valid) << std::hex << static_cast<std::uint32_t>(wert);
        EXPECT_EQ(z.value, wert);
        // Decoding must use up exactly what was appended, also for U+0000, which is stored as one
        // zero byte.
        EXPECT_EQ(z.length, text.size());
    }
}

TEST(Leerraum, EntferntUnicodeLeerraumNurAnDenEnden) {
    EXPECT_EQ(utf8_trim(" \xE2\x80\xA8x y\xC2\xA0\n"), "x y");
    EXPECT_EQ(utf8_trim("\xE3\x80\x80\xE3\x80\x80"), "");
    EXPECT_EQ(utf8_trim("\xC3\xA4"), "\xC3\xA4");  // not white space
    EXPECT_EQ(utf8_trim("a\xC2\x85"), "a");        // NEL
    EXPECT_EQ(utf8_trim("\u3000 ok\u2028\n"), "ok");
    // The emoji ends in byte 0x80, as the ideographic space E3 80 80 does. Trimming from the end
    // must therefore look at whole characters, not at single bytes.
    EXPECT_EQ(utf8_trim(" x\xF0\x9F\x98\x80 "), "x\xF0\x9F\x98\x80");
    // An overlong or cut-off form of a blank is no blank.
    EXPECT_EQ(utf8_trim("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0");
    // The cut-off bytes stay, and so does the blank in front of them, since it is no longer at the
    // end.
    EXPECT_EQ(utf8_trim("x \xE3\x80"), "x \xE3\x80");
}

TEST(Utf8Kuerzen, ZaehltZeichenNichtBytes) {
    // Two characters are four bytes here; a cut after two bytes would return only "ä".
    EXPECT_EQ(utf8_prefix("äöü", 2), "äö");
    EXPECT_EQ(utf8_prefix("äöü", 0), "");
    // A limit above the number of characters returns the whole text.
    EXPECT_EQ(utf8_prefix("ä😀", 5), "ä😀");
}

}  // namespace
}  // namespace klubwerk::base

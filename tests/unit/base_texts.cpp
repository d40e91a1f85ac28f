// The fixed text forms: system errors, hexadecimal, Base64 and the poisoned state.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/poisoned_state.hpp"
#include "base/system_error.hpp"

namespace klubwerk::base {
namespace {

// ENOENT is 2, EACCES 13 and EIO 5 on Linux, and the words are the C library's English messages,
// so the expected texts hold only in a process locale that does not translate them.
TEST(Systemfehler, TextDesSystemsMitNummer) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
    // This code carries the generic category, the one two lines down the system category. Both
    // must give the same form as a plain errno value.
    EXPECT_EQ(system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
              "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(std::error_code(EIO, std::system_category())), "Input/output error (os error 5)");
}

TEST(Hex, KleineZiffernZweiJeByte) {
    // 0x00 and 0x0F show that a small byte keeps its leading zero: 0x0F becomes "0f", not "f".
    const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(hex_lower(bytes), "000fa5ff");
    // The length is given so that the view does not depend on a terminator. 0xAB is negative where
    // char is signed; widened with its sign it would give more than two digits.
    EXPECT_EQ(hex_lower(std::string_view("\x01\xab", 2)), "01ab");
    EXPECT_EQ(hex_lower(std::string_view()), "");
}

TEST(Hex, ProzentformMitGrossenZiffern) {
    std::string aus = "a";
    // The text already in `aus` must stay in front. 0x2F is a printable slash and is escaped too,
    // so choosing which bytes need an escape is left to the caller.
    for (unsigned char b : {0x00, 0x2F, 0xAB, 0xFF}) append_percent_escape(aus, b);
    EXPECT_EQ(aus, "a%00%2F%AB%FF");
}

TEST(Base64, KodiertMitPolster) {
    struct Fall {
        std::string_view bytes;
        const char* text;
    } faelle[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {{"\xFB\xFF\xBF", 3}, "+/+/"},
        {{"\0\0", 2}, "AAA="},
    };
    // Each row is checked in both directions. One byte such as 'f' (0x66) splits into 25 and 32
    // after four zero bits are added, which gives "Zg" and two pad signs.
    for (const auto& f : faelle) {
        EXPECT_EQ(base64_encode(f.bytes), f.text) << f.text;
        auto zurueck = base64_decode_strict(f.text);
        // A failed decode must end the test here, because the next line dereferences the result.
        ASSERT_TRUE(zurueck.has_value()) << f.text;
        EXPECT_EQ(std::string(zurueck->begin(), zurueck->end()), f.bytes) << f.text;
    }
    // 256 is 85 groups of three plus one byte, so the round trip covers every byte value and also
    // ends in padding.
    std::vector<unsigned char> alle(256);
    for (std::size_t i = 0; i < alle.size(); ++i) alle[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(base64_decode_strict(base64_encode(alle)), std::vector<std::uint8_t>(alle.begin(), alle.end()));
}

// The refusals include unused bits that are not zero: "TQ==" is "M", but the R in "TR==" is 17
// (010001), whose low four bits belong to no byte. "TWF=" fails in the same way with its low two
// bits.
TEST(Base64, NurKorrektGepolsterteStandardTexte) {
    struct Fall {
        const char* text;
        const char* erwartet;  // nullptr: does not decode
    } faelle[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWFuTWE=", "ManMa"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"TWE", nullptr},
        {"TQ", nullptr},
        {"TQ=", nullptr},
        {"TWF=", nullptr},
        {"TR==", nullptr},
        {"T===", nullptr},
        {"====", nullptr},
        {"TW=u", nullptr},
        {"TWE=TWE=", nullptr},
        {"TQ==TWFu", nullptr},
        {" TWFu", nullptr},
        {"TWFu\n", nullptr},
        {"TW\r\nFu", nullptr},
        {"TW-u", nullptr},
        {"TW_u", nullptr},
        {"TWF\xC3\xA4", nullptr},
    };
    for (const auto& f : faelle) {
        auto ergebnis = base64_decode_strict(f.text);
        if (!f.erwartet) {
            EXPECT_FALSE(ergebnis.has_value()) << f.text;
            // Without this the loop would dereference an empty result and build a comparison from
            // a null pointer.
            continue;
        }
        ASSERT_TRUE(ergebnis.has_value()) << f.text;
        EXPECT_EQ(std::string(ergebnis->begin(), ergebnis->end()), f.erwartet) << f.text;
    }
}

TEST(VergifteterZustand, GibtDieSperreFreiUndDenFehlertext) {
    // The type offers nothing but unlock(), so the call below compiles only while the function
    // asks no more of a lock than that.
    struct Sperre {
        bool gesperrt = true;
        void unlock() { gesperrt = false; }
    } sperre;
    EXPECT_EQ(poisoned_state_text(sperre), "Interner Fehler");
    EXPECT_FALSE(sperre.gesperrt);
}

}  // namespace
}  // namespace klubwerk::base

/*
 * Pins down the exact canonical text of JSON documents, the text that gets signed, so a different
 * order, blank or number form would matter. Input passes through setup_json_lesen, which throws on
 * invalid or too deeply nested text, and the value then goes to setup_kanonisches_json. Its flag
 * leaves out the member signatur at the outermost level only. Further tests cover the helpers for
 * names, single members and nesting depth.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kanonisch.hpp"

using namespace klubwerk::installer;
using klubwerk::host::Json;

namespace {

// Names sort by UTF-8 bytes: B (0x42), a (0x61), ab, then ä (0xC3 0xA4). Integers keep their
// digits while they fit 64 bits; 18446744073709551616 is one too large and becomes
// 1.8446744073709552e19. Floating values switch to an exponent below 0.00001 and from 1e16 on, so
// 0.000001 becomes 1e-6 while 9999999999999998.0 stays. A bare -0 becomes -0.0, because an integer
// cannot hold a negative zero.
TEST(KanonischesJson, TextWieDerHerstellerIhnSigniert) {
    struct Fall {
        const char* name;
        const char* eingabe;
        const char* erwartet;
    } faelle[] = {
        {"Beispiel ohne signatur", R"({"b": 1, "a": [true, null, "x"], "signatur": "abc"})",
         R"({"a":[true,null,"x"],"b":1})"},
        {"Namen nach UTF-8-Bytes", R"({"a":1,"ä":4,"ab":3,"B":2})", R"({"B":2,"a":1,"ab":3,"ä":4})"},
        {"kürzerer Name zuerst", R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
        {"verschachtelte signatur bleibt", R"({"voll":{"signatur":"s","datei":"p.zip"},"signatur":"t"})",
         R"({"voll":{"datei":"p.zip","signatur":"s"}})"},
        {"signatur in Liste bleibt", R"([{"signatur":1}])", R"([{"signatur":1}])"},
        {"nur signatur", R"({"signatur":"x"})", "{}"},
        {"Signatur mit Großbuchstabe bleibt", R"({"Signatur":1})", R"({"Signatur":1})"},
        {"leer", R"({"a":{},"b":[]})", R"({"a":{},"b":[]})"},
        {"letzter doppelter Name zählt", R"({"a":1,"b":0,"a":{"x":2}})", R"({"a":{"x":2},"b":0})"},
        {"Zahlen", R"([1.0, 10, 1e2, 1e-7, 1e16, -0.0, 1.5e-7, 1.50, 0.00001, 0.000001, 1.5, -2.5e-9, 1E+2])",
         "[1.0,10,100.0,1e-7,1e16,-0.0,1.5e-7,1.5,0.00001,1e-6,1.5,-2.5e-9,100.0]"},
        {"Grenzen der Schreibweise",
         "[9999999999999998.0, 12345678.9, 1e300, 0.1, 0, -0, 0.0, 5e-324, 1.7976931348623157e308]",
         "[9999999999999998.0,12345678.9,1e300,0.1,0,-0.0,0.0,5e-324,1.7976931348623157e308]"},
        {"ganze Zahlen bleiben ganz",
         "[-5, 18446744073709551615, -9223372036854775808, 9007199254740993, 18446744073709551616, 123456789012345678901]",
         "[-5,18446744073709551615,-9223372036854775808,9007199254740993,1.8446744073709552e19,1.2345678901234568e20]"},
        {"Exponent -0 ist keine negative Null", "[1e-0, 2.5E-0, -0, 1e-05]", "[1.0,2.5,-0.0,0.00001]"},
        {"-0 im Text bleibt Text", R"({"s":"a\"-0","n":-0,"t":"-0"})", R"({"n":-0.0,"s":"a\"-0","t":"-0"})"},
        {"Escapes werden dekodiert und neu geschrieben",
         R"({"s":"\u00e4\/\"\\\b\f\n\r\t\u0001\u001F\u007f\ud83d\ude00 ü"})",
         "{\"s\":\"\xC3\xA4/\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\xF0\x9F\x98\x80 \xC3\xBC\"}"},
        {"Escapes in Namen", R"({"\u0041\n":true})", R"({"A\n":true})"},
        {"Skalare", R"({"a":null,"b":false,"c":true,"d":"x"})", R"({"a":null,"b":false,"c":true,"d":"x"})"},
    };
    for (const auto& f : faelle) {
        EXPECT_EQ(setup_kanonisches_json(setup_json_lesen(f.eingabe), true), f.erwartet) << f.name;
    }
}

TEST(KanonischesJson, UnterEbenenBehaltenSignatur) {
    Json j = setup_json_lesen(R"({"signatur":"x","a":1})");
    // false treats the value as an inner level, so signatur is kept and sorted like other names.
    EXPECT_EQ(setup_kanonisches_json(j, false), R"({"a":1,"signatur":"x"})");
    EXPECT_EQ(setup_json_schluessel_sammeln(j, true), std::vector<std::string>{"a"});
    // The name is escaped as well as the value: n" is written as "n\"".
    EXPECT_EQ(setup_json_eintrag_formatieren("n\"", Json::array({1.0})), R"("n\"":[1.0])");
}

// A scalar that JSON cannot express gives empty text instead of an exception. Within a list just
// that element is missing, so NaN and 1 give [,1], which is not JSON and so cannot equal the
// canonical text of a readable document.
TEST(KanonischesJson, NichtSchreibbareSkalareGebenLeerenText) {
    EXPECT_EQ(setup_kanonisches_json(Json(std::numeric_limits<double>::quiet_NaN()), true), "");
    EXPECT_EQ(setup_kanonisches_json(Json(std::numeric_limits<double>::infinity()), true), "");
    EXPECT_EQ(setup_kanonisches_json(Json("\xFF"), true), "");
    EXPECT_EQ(setup_kanonisches_json(Json::array({Json(std::nan("")), 1}), false), "[,1]");
}

TEST(KanonischesJson, UngueltigesJsonWirftDenFehlerDesLesers) {
    for (const char* text : {"", "{", "{\"a\":1,}", "-", "-0x", "\"\\ud800\"", "{\"a\":\"\xFF\"}"})
        EXPECT_THROW(setup_json_lesen(text), nlohmann::json::parse_error) << text;
}

// Writing and the canonical text recurse per level: a hostile document must be refused
// before it reaches them, while brackets inside strings do not count.
TEST(KanonischesJson, ZuTiefVerschachtelteDokumenteWerdenAbgelehnt) {
    // Builds n lists inside each other, so 2 gives [[]] and the accepted limit is exactly 256.
    auto verschachtelt = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_FALSE(setup_json_zu_tief(verschachtelt(256)));
    EXPECT_TRUE(setup_json_zu_tief(verschachtelt(257)));
    // The real depth here is 1: the thousand brackets are string content, and so is the escaped
    // quote after them.
    EXPECT_FALSE(setup_json_zu_tief("{\"a\":\"" + std::string(1000, '[') + "\\\"\"}"));
    // The text is well-formed JSON and is refused for its depth alone, so the test asks only for
    // the common base class of exceptions.
    EXPECT_THROW(setup_json_lesen(verschachtelt(200000)), std::exception);
    EXPECT_NO_THROW(setup_json_lesen(verschachtelt(256)));
}

}  // namespace

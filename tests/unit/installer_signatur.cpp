/*
 * Signs sample documents with test keys and checks that setup_signatur_pruefen accepts them in
 * another spelling but refuses altered content, malformed signatures and wrong keys. The check
 * works on the canonical text of the parsed document without its outermost signatur, so order,
 * blanks and escapes may differ while a changed value may not. The failure cases start from one
 * correctly signed document and alter a copy or swap the key, so each refusal has a single cause.
 * A last test looks at the vendor address and key that are built in.
 */
#include <functional>

#include <gtest/gtest.h>

#include "kanonisch.hpp"
#include "signatur.hpp"
#include "unit/installer_signatur_werkzeug.hpp"

using namespace klubwerk::installer;
using klubwerk::base::base64_decode_strict;
using klubwerk::base::base64_encode;
using klubwerk::host::Json;
using klubwerk::test::TestSchluessel;

namespace {

// Wrong key, malformed signature and changed content all give this same text, so one constant
// serves the whole failure table.
const char* const fehler = "Versionsinformation nicht korrekt signiert";

// Still unsigned at the outermost level. The signatur inside voll is ordinary content that the
// signature has to cover, and extra adds a further level, so that changes deep down can be tested.
Json beispiel() {
    return setup_json_lesen(R"({"version":"1.4.0","voll":{"datei":"klubwerk-1.4.0.zip","groesse":1234,
        "sha256":"ABCDEF","signatur":"innen","extra":{"tiefer":"Zeichen"}},"notiz":"Grüße"})");
}

// Expects a document that is already signed: the decoded value is dereferenced directly. The
// result is the raw 64 bytes.
std::vector<unsigned char> signatur_bytes(const Json& dok) {
    auto b = base64_decode_strict(dok["signatur"].get<std::string>());
    return {b->begin(), b->end()};
}

TEST(Signatur, GueltigAuchInAndererSchreibweise) {
    TestSchluessel k;
    Json dok = k.signiert(beispiel());
    EXPECT_TRUE(setup_signatur_pruefen(dok, k.oeffentlich_base64()));

    // The same document as another server might write it: other order, white space, escapes.
    std::string anders =
        "{ \"notiz\" : \"Gr\\u00fc\\u00dfe\", \"signatur\":" + dok["signatur"].dump() +
        ",\n \"voll\": {\"extra\":{\"tiefer\":\"Zeich\\u0065n\"}, \"signatur\":\"innen\", \"sha256\":\"ABCDEF\","
        " \"groesse\":1234, \"datei\":\"klubwerk-1.4.0.zip\"}, \"version\":\"1.4.0\"}";
    EXPECT_TRUE(setup_signatur_pruefen(setup_json_lesen(anders), k.oeffentlich_base64()));
}

TEST(Signatur, JedeAenderungOderFalscheFormScheitert) {
    TestSchluessel k, fremd;
    const Json gut = k.signiert(beispiel());
    const auto sig = signatur_bytes(gut);

    // Encodes the altered bytes in proper Base64, so that a refusal is due to the bytes or their
    // number and not to the encoding.
    auto mit_signatur = [&](std::vector<unsigned char> bytes) {
        Json d = gut;
        d["signatur"] = base64_encode(bytes);
        return d;
    };
    // S + L: the same scalar in a second encoding, which a strict check refuses.
    auto s_plus_l = [&] {
        // Least significant byte first, which lets the loop below carry upwards from index 0.
        static const unsigned char l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
        auto b = sig;
        unsigned uebertrag = 0;
        // S fills the second half of the signature, hence 32 + i. If its first byte were 0x20,
        // adding 0xed would give 0x10d: 0x0d is stored and 1 carried. S is below L, whose top byte
        // is 0x10, so the sum fits 32 bytes and no carry is left at the end.
        for (int i = 0; i < 32; ++i) {
            unsigned summe = b[32 + i] + l[i] + uebertrag;
            b[32 + i] = static_cast<unsigned char>(summe);
            uebertrag = summe >> 8;
        }
        return mit_signatur(b);
    };
    // Edits the Base64 text itself, for spellings that encoding some bytes would not produce.
    auto text_ersetzen = [&](std::function<std::string(std::string)> f) {
        Json d = gut;
        d["signatur"] = f(d["signatur"].get<std::string>());
        return d;
    };

    struct Fall {
        const char* name;
        Json dokument;
        // The public key in Base64. Its 32 bytes take 44 characters with one = at the end, so
        // cutting to 43 removes just the padding; the 64 bytes of a signature take 88 with two,
        // hence the cut to 86.
        std::string schluessel;
    } faelle[] = {
        {"Zeichen tief in voll geändert",
         [&] {
             // These lambdas are called on the spot while the table is built, each altering its
             // own copy and leaving gut intact for the next row.
             Json d = gut;
             d["voll"]["extra"]["tiefer"] = "Zeichem";
             return d;
         }(),
         k.oeffentlich_base64()},
        {"nicht gelesenes Mitglied geändert",
         [&] {
             Json d = gut;
             d["notiz"] = "Gruesse";
             return d;
         }(),
         k.oeffentlich_base64()},
        {"Mitglied hinzugefügt",
         [&] {
             Json d = gut;
             // Even a null member adds its name to the canonical text.
             d["neu"] = nullptr;
             return d;
         }(),
         k.oeffentlich_base64()},
        {"signatur in voll ist signiert",
         [&] {
             Json d = gut;
             d["voll"]["signatur"] = "anders";
             return d;
         }(),
         k.oeffentlich_base64()},
        {"Zahl als Text",
         [&] {
             Json d = gut;
             // 1234 and "1234" differ in the canonical text by the quotes.
             d["voll"]["groesse"] = "1234";
             return d;
         }(),
         k.oeffentlich_base64()},
        {"fremder Schlüssel", gut, fremd.oeffentlich_base64()},
        {"Schlüssel 31 Bytes", gut, base64_encode(std::vector<unsigned char>(31, 7))},
        {"Schlüssel ohne Polster", gut, k.oeffentlich_base64().substr(0, 43)},
        {"signatur fehlt",
         [&] {
             Json d = gut;
             d.erase("signatur");
             return d;
         }(),
         k.oeffentlich_base64()},
        {"signatur ist Zahl",
         [&] {
             Json d = gut;
             // Reading a number as a string would throw in the JSON library; the test wants a
             // returned error.
             d["signatur"] = 5;
             return d;
         }(),
         k.oeffentlich_base64()},
        {"ohne Polster (86 Zeichen)", text_ersetzen([](std::string s) { return s.substr(0, 86); }),
         k.oeffentlich_base64()},
        {"Zeilenumbruch", text_ersetzen([](std::string s) { return s.insert(44, "\n"); }), k.oeffentlich_base64()},
        {"63 Bytes", mit_signatur({sig.begin(), sig.end() - 1}), k.oeffentlich_base64()},
        {"65 Bytes",
         [&] {
             auto b = sig;
             // The valid 64 bytes still stand in front, so a check that ignored the surplus byte
             // would accept this.
             b.push_back(0);
             return mit_signatur(b);
         }(),
         k.oeffentlich_base64()},
        {"S plus Gruppenordnung", s_plus_l(), k.oeffentlich_base64()},
        {"ungenutzte Bits gesetzt", text_ersetzen([](std::string s) {
             // The last character before "==" carries four unused bits; set the lowest.
             static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
             // 86 characters carry 516 bits for 512 bits of data. The four spare bits are zero in
             // the proper form, so the last character's index is a multiple of 16, and | 1 picks
             // its neighbour, for example R (17) for Q (16). A lenient decoder would return the
             // same 64 bytes for both.
             s[85] = alphabet[alphabet.find(s[85]) | 1];
             return s;
         }),
         k.oeffentlich_base64()},
        {"Dokument ist keine Liste", Json::array({gut}), k.oeffentlich_base64()},
    };
    for (const auto& f : faelle) {
        auto r = setup_signatur_pruefen(f.dokument, f.schluessel);
        ASSERT_FALSE(r.has_value()) << f.name;
        EXPECT_EQ(r.error(), fehler) << f.name;
    }
}

TEST(Signatur, Base64UrlZeichenScheitern) {
    TestSchluessel k;
    // Sign variants until the signature's text holds "+" or "/", which Base64url writes as "-" and "_".
    for (int n = 0;; ++n) {
        Json d = beispiel();
        // The counter is part of the signed content, so each round yields a different signature;
        // it has to be set before signing.
        d["zaehler"] = n;
        d = k.signiert(d);
        std::string s = d["signatur"].get<std::string>();
        // About one signature in fifteen holds neither character, since (62/64) to the power of 86
        // is roughly 0.065, so the loop soon ends.
        if (s.find_first_of("+/") == std::string::npos) continue;
        // The unchanged text has to pass first; the refusal below is then due to the swapped
        // characters alone.
        ASSERT_TRUE(setup_signatur_pruefen(d, k.oeffentlich_base64()));
        for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
        d["signatur"] = s;
        EXPECT_FALSE(setup_signatur_pruefen(d, k.oeffentlich_base64()));
        break;
    }
}

}  // namespace

namespace {

// The vendor that the program is built with: an https base without a trailing "/" and a key
// of 32 bytes in the strict form.
TEST(Signatur, EingebauterHerstellerIstWohlgeformt) {
    std::string basis = KLUBWERK_HERSTELLER_BASIS;
    EXPECT_TRUE(basis.starts_with("https://"));
    EXPECT_FALSE(basis.ends_with("/"));
    EXPECT_EQ(basis.find('/', 8), std::string::npos);
    auto schluessel = base64_decode_strict(KLUBWERK_HERSTELLER_SCHLUESSEL);
    ASSERT_TRUE(schluessel);
    EXPECT_EQ(schluessel->size(), 32u);
}

}  // namespace

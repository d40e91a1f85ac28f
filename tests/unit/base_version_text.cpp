// Reading version texts, as both subsystems do.
#include <gtest/gtest.h>

#include "base/version_text.hpp"

namespace klubwerk::base {
namespace {

// White space at the ends and a single leading plus are accepted; after that only ASCII digits
// count. 4294967295 is the largest 32-bit value, and one more gives 0 instead of wrapping round. A
// result of 0 therefore does not tell a real zero from an unreadable part.
TEST(Versionsteil, LiestZahlenUndGibtSonstNull) {
    struct Fall {
        const char* teil;
        std::uint32_t erwartet;
    } faelle[] = {
        {"5", 5},
        {"007", 7},
        {"+5", 5},
        {"  12\t", 12},
        {"\xC2\xA0"
         "12\xE3\x80\x80",
         12},  // NBSP, ideographic space
        {"\xE2\x80\xA8"
         "3",
         3},  // line separator
        {"4294967295", 4294967295u},
        {"4294967296", 0},
        {"99999999999999999999999", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"-1", 0},
        {"++1", 0},
        {"1 2", 0},
        {"1a", 0},
        {"beta", 0},
        {"\xEF\xBC\x91", 0},  // fullwidth digit one
        {"\xE2\x80\x8B"
         "5",
         0},  // zero width space is no white space
    };
    for (const auto& f : faelle) EXPECT_EQ(version_part(f.teil), f.erwartet) << "teil: " << f.teil;
}

// The number of parts is the number of dots plus one, so "1.2." has three and the empty text has
// one. An unreadable part becomes 0 but keeps its place: "V2.1" gives 0 and 1, which leaves the
// later parts in position.
TEST(Version, ZerlegtJedenTeilUndZaehltLeereTeile) {
    struct Fall {
        const char* text;
        std::vector<std::uint32_t> erwartet;
    } faelle[] = {
        {"1.3.5", {1, 3, 5}}, {" 1 . 10 ", {1, 10}}, {"1..2", {1, 0, 2}}, {"1.2.", {1, 2, 0}},
        {"V2.1", {0, 1}},     {"1.2-beta", {1, 0}},  {"?", {0}},          {"", {0}},
        {".", {0, 0}},
    };
    for (const auto& f : faelle) EXPECT_EQ(version_parts(f.text), f.erwartet) << "text: " << f.text;
}

}  // namespace
}  // namespace klubwerk::base

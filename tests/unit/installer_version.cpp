#include <gtest/gtest.h>

#include "installer/version.hpp"

using namespace klubwerk::installer;

namespace {

TEST(Versionsteil, LiestZahlenUndGibtSonstNull) {
    struct Fall {
        const char* teil;
        std::uint32_t erwartet;
    } faelle[] = {
        {"5", 5}, {"007", 7}, {"+5", 5}, {"  12\t", 12}, {"\xC2\xA0" "12\xE3\x80\x80", 12},  // NBSP, ideographic space
        {"\xE2\x80\xA8" "3", 3},                                                             // line separator
        {"4294967295", 4294967295u}, {"4294967296", 0}, {"99999999999999999999999", 0},
        {"", 0}, {"+", 0}, {"-", 0}, {"-1", 0}, {"++1", 0}, {"1 2", 0}, {"1a", 0}, {"beta", 0},
        {"\xEF\xBC\x91", 0},            // fullwidth digit one
        {"\xE2\x80\x8B" "5", 0},        // zero width space is no white space
    };
    for (const auto& f : faelle) EXPECT_EQ(setup_versionsteil_lesen(f.teil), f.erwartet) << "teil: " << f.teil;
}

TEST(Version, ZerlegtJedenTeilUndZaehltLeereTeile) {
    struct Fall {
        const char* text;
        std::vector<std::uint32_t> erwartet;
    } faelle[] = {
        {"1.3.5", {1, 3, 5}}, {" 1 . 10 ", {1, 10}}, {"1..2", {1, 0, 2}}, {"1.2.", {1, 2, 0}}, {"V2.1", {0, 1}},
        {"1.2-beta", {1, 0}}, {"?", {0}}, {"", {0}}, {".", {0, 0}},
    };
    for (const auto& f : faelle) EXPECT_EQ(setup_version_zerlegen(f.text), f.erwartet) << "text: " << f.text;
}

TEST(Version, VergleichFuelltDieKuerzereMitNullen) {
    struct Fall {
        const char* angeboten;
        const char* installiert;
        bool neuer;
    } faelle[] = {
        {"1.3.5", "1.3.5", false}, {"1.3.0", "1.3", false}, {"1.3", "1.3.0", false}, {"1.10", "1.9", true},
        {"1.9", "1.10", false},   {"2", "1.99.99", true},  {"1.0", "?", true},     {"0", "?", false},
        {"1.3.0.1", "1.3", true}, {"1.2", "1.3.0", false},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(setup_version_neuer(setup_version_zerlegen(f.angeboten), setup_version_zerlegen(f.installiert)), f.neuer)
            << f.angeboten << " gegen " << f.installiert;
}

TEST(Leerraum, EntferntUnicodeLeerraumNurAnDenEnden) {
    EXPECT_EQ(setup_leerraum_entfernen(" \xE2\x80\xA8x y\xC2\xA0\n"), "x y");
    EXPECT_EQ(setup_leerraum_entfernen("\xE3\x80\x80\xE3\x80\x80"), "");
    EXPECT_EQ(setup_leerraum_entfernen("\xC3\xA4"), "\xC3\xA4");  // not white space
    EXPECT_EQ(setup_leerraum_entfernen("a\xC2\x85"), "a");      // NEL
}

}  // namespace

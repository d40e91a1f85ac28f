/*
 * Checks the installer's version parser and comparison together: missing parts count as zero, so
 * 1.3 equals 1.3.0, parts compare as numbers, so 1.10 beats 1.9, and an installed "?" loses to 1.0
 * but not to 0.
 */
#include <gtest/gtest.h>

#include "version.hpp"

using namespace klubwerk::installer;

namespace {

TEST(Version, VergleichFuelltDieKuerzereMitNullen) {
    struct Fall {
        const char* angeboten;
        const char* installiert;
        bool neuer;
    } faelle[] = {
        {"1.3.5", "1.3.5", false}, {"1.3.0", "1.3", false}, {"1.3", "1.3.0", false}, {"1.10", "1.9", true},
        {"1.9", "1.10", false},    {"2", "1.99.99", true},  {"1.0", "?", true},      {"0", "?", false},
        {"1.3.0.1", "1.3", true},  {"1.2", "1.3.0", false},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(setup_version_neuer(setup_version_zerlegen(f.angeboten), setup_version_zerlegen(f.installiert)),
                  f.neuer)
            << f.angeboten << " gegen " << f.installiert;
}

}  // namespace

// How the GTK host cuts a window's title for the window system.
#include <gtest/gtest.h>

#include <string>

#include "window_title.hpp"

namespace klubwerk::host_gtk {
namespace {

TEST(Fenster, TitlesAreCutAtACharacterBoundary) {
    const std::string kurz = "Turnverein „Musterstadt“ · 1920";
    EXPECT_EQ(window_title(kurz), kurz);
    EXPECT_EQ(window_title(""), "");
    EXPECT_EQ(window_title(std::string(max_title_length, 'a')).size(), max_title_length);
    EXPECT_EQ(window_title(std::string(20u << 20, 'a')), std::string(max_title_length, 'a'));
    // A character that does not fit whole is left out, whatever its length.
    for (const std::string zeichen : {"ä", "€", "😀"}) {
        SCOPED_TRACE(zeichen);
        const std::string titel = std::string(max_title_length - 1, 'a') + zeichen + "b";
        EXPECT_EQ(window_title(titel), std::string(max_title_length - 1, 'a'));
        std::string voll;
        while (voll.size() + zeichen.size() <= max_title_length + 8) voll += zeichen;
        const auto geschnitten = window_title(voll);
        EXPECT_LE(geschnitten.size(), max_title_length);
        EXPECT_GT(geschnitten.size() + zeichen.size(), max_title_length);
        EXPECT_EQ(geschnitten.size() % zeichen.size(), 0u);
    }
}

}  // namespace
}  // namespace klubwerk::host_gtk

// The GTK host's rules for its windows apart from WebKit: at which stage a navigation is judged
// as the window's own, which failed loads are judged again, when an ended web process is no
// longer restarted, and how a title is cut.
#include <gtest/gtest.h>

#include <string>

#include "regeln.hpp"

namespace klubwerk::host_gtk {
namespace {

TEST(Navigation, StageByHowTheNavigationStarted) {
    struct Fall {
        const char* name;
        const char* ziel;
        bool angeklickt;
        bool geste;
        Stufe stufe;
    };
    const Fall faelle[] = {
        // Decided before the request leaves, so a foreign link never reaches the network.
        {"link to the web", "https://andere.example/", true, true, Stufe::hauptrahmen},
        {"form sent by script", "http://andere.example/senden", true, false, Stufe::hauptrahmen},
        {"mail link", "mailto:vorstand@club.example", true, true, Stufe::hauptrahmen},
        // Script navigations, redirects and embedded frames: the response says which frame.
        {"script", "https://andere.example/", false, false, Stufe::bei_antwort},
        {"consent button that embeds a video", "https://video.example/embed", false, true, Stufe::bei_antwort},
        {"plain http", "http://127.0.0.1:8080/", false, false, Stufe::bei_antwort},
        // No response ever comes for these.
        {"mail by a script in a click", "mailto:a@b.example", false, true, Stufe::hauptrahmen},
        {"telephone without the user", "tel:+4930123456", false, false, Stufe::unterrahmen},
        {"local file without the user", "file:///etc/passwd", false, false, Stufe::unterrahmen},
        {"empty frame", "about:blank", false, false, Stufe::unterrahmen},
        {"not an address", "::", false, false, Stufe::hauptrahmen},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(stufe_fuer(f.ziel, f.angeklickt, f.geste), f.stufe);
    }
}

TEST(Navigation, FailedWebLoadsAreJudgedAgain) {
    EXPECT_TRUE(scheitern_pruefen("http://127.0.0.1:9/ziel"));
    EXPECT_TRUE(scheitern_pruefen("https://andere.example/"));
    // A script's mail or telephone link is refused as a frame's load; its failure must not
    // reach the system.
    EXPECT_FALSE(scheitern_pruefen("mailto:vorstand@club.example"));
    EXPECT_FALSE(scheitern_pruefen("tel:+4930123456"));
    EXPECT_FALSE(scheitern_pruefen("ftp://andere.example/"));
    EXPECT_FALSE(scheitern_pruefen("::"));
}

TEST(Fenster, TitlesAreCutAtACharacterBoundary) {
    const std::string kurz = "Turnverein „Musterstadt“ · 1920";
    EXPECT_EQ(fenstertitel(kurz), kurz);
    EXPECT_EQ(fenstertitel(""), "");
    EXPECT_EQ(fenstertitel(std::string(titel_hoechstlaenge, 'a')).size(), titel_hoechstlaenge);
    EXPECT_EQ(fenstertitel(std::string(20u << 20, 'a')), std::string(titel_hoechstlaenge, 'a'));
    // A character that does not fit whole is left out, whatever its length.
    for (const std::string zeichen : {"ä", "€", "😀"}) {
        SCOPED_TRACE(zeichen);
        const std::string titel = std::string(titel_hoechstlaenge - 1, 'a') + zeichen + "b";
        EXPECT_EQ(fenstertitel(titel), std::string(titel_hoechstlaenge - 1, 'a'));
        std::string voll;
        while (voll.size() + zeichen.size() <= titel_hoechstlaenge + 8) voll += zeichen;
        const auto geschnitten = fenstertitel(voll);
        EXPECT_LE(geschnitten.size(), titel_hoechstlaenge);
        EXPECT_GT(geschnitten.size() + zeichen.size(), titel_hoechstlaenge);
        EXPECT_EQ(geschnitten.size() % zeichen.size(), 0u);
    }
}

TEST(Navigation, ASecondEndSoonAfterIsTooOften) {
    using namespace std::chrono;
    const auto jetzt = steady_clock::now();
    EXPECT_FALSE(zu_oft_beendet(std::nullopt, jetzt));
    EXPECT_TRUE(zu_oft_beendet(jetzt - seconds(1), jetzt));
    EXPECT_TRUE(zu_oft_beendet(jetzt - absturz_frist + milliseconds(1), jetzt));
    EXPECT_FALSE(zu_oft_beendet(jetzt - absturz_frist, jetzt));
    EXPECT_FALSE(zu_oft_beendet(jetzt - minutes(5), jetzt));
}

}  // namespace
}  // namespace klubwerk::host_gtk

// The rules every host applies apart from its engine: the bridge's message check, where a
// window's view may go, at which stage a navigation is judged, which failed loads are judged
// again and when an ended web process is no longer restarted.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "host/policy.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::host {
namespace {

// The check gets this token as its second argument; the messages below must carry the same text.
constexpr const char* token = "0123456789abcdef0123456789abcdef";

TEST(Bruecke, OnlyMainOnTheOwnOriginWithTheTokenGivesCommands) {
    const std::string richtig =
        std::string(R"({"command":"setup_verbinden","args":{"port":22},"token":")") + token + R"("})";
    // Differs from the right token in the last character only, so a comparison that stops early
    // would let it through.
    const std::string falsch = R"({"command":"setup_verbinden","args":{},"token":"0123456789abcdef0123456789abcdee"})";
    struct Fall {
        const char* name;
        const char* sender;
        // An absent value means that the engine could give no address, which is refused like a
        // foreign one.
        std::optional<std::string_view> adresse;
        std::string text;
        const char* fehler;  // nullptr: the command is delivered
    };
    // The refusal names the command that was asked for. Where none can be read, as with text that
    // is not JSON, the name is empty and two spaces remain in the message.
    const char* acl = "Command setup_verbinden not allowed by ACL";
    const Fall faelle[] = {
        {"the page of main", "main", "app://localhost/index.html", richtig, nullptr},
        {"the origin's root", "main", "app://localhost/", richtig, nullptr},
        {"wrong token", "main", "app://localhost/index.html", falsch, acl},
        {"foreign http address", "main", "http://andere.example/", richtig, acl},
        {"foreign https address", "main", "https://andere.example/app://localhost/", richtig, acl},
        {"look-alike host", "main", "app://localhost.example/", richtig, acl},
        {"other host of the scheme", "main", "app://andere/index.html", richtig, acl},
        {"empty page", "main", "about:blank", richtig, acl},
        {"no address", "main", std::nullopt, richtig, acl},
        {"another window", "club", "app://localhost/index.html", richtig, acl},
        {"no token", "main", "app://localhost/", R"({"command":"setup_verbinden"})", acl},
        {"token not a text", "main", "app://localhost/", R"({"command":"setup_verbinden","token":1})", acl},
        {"no command", "main", "app://localhost/", std::string(R"({"token":")") + token + R"("})",
         "Command  not allowed by ACL"},
        {"not JSON", "main", "app://localhost/", "setup_verbinden", "Command  not allowed by ACL"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // Text that does not parse must come back as an error too; an exception leaving this call
        // would fail the test.
        auto r = check_bridge_message({.sender = f.sender, .sender_address = f.adresse, .text = f.text}, token);
        if (f.fehler) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), f.fehler);
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            // Only the first two rows reach this branch, and both carry the same message, so the
            // expected command and arguments can be fixed here.
            EXPECT_EQ(r->name, "setup_verbinden");
            EXPECT_EQ(r->args, Json({{"port", 22}}));
            // The window name comes from the sender; the message itself has no such field.
            EXPECT_EQ(r->window, "main");
        }
    }
    // Without arguments the command gets an empty object.
    auto ohne = check_bridge_message({.sender = "main",
                                      .sender_address = "app://localhost/",
                                      .text = std::string(R"({"command":"x","token":")") + token + R"("})"},
                                     token);
    ASSERT_TRUE(ohne.has_value());
    // An object rather than null, so a command can look up its arguments without first asking
    // whether there are any.
    EXPECT_EQ(ohne->args, Json::object());
}

TEST(Navigation, EachWindowByItsRule) {
    test::AufzeichnenderHost h;
    // Only the label is set. Without a navigation rule this window may go to any address the table
    // tries.
    WindowOptions ohne_regel;
    ohne_regel.label = "frei";
    ASSERT_TRUE(h.create_window(ohne_regel).has_value());
    WindowOptions kaputt;
    kaputt.label = "kaputt";
    // The exception must end inside the host and count as a refusal, so a broken rule closes the
    // window's navigation instead of opening it.
    kaputt.navigation = [](const std::string&, bool) -> bool { throw std::runtime_error("Regel kaputt"); };
    ASSERT_TRUE(h.create_window(kaputt).has_value());
    struct Fall {
        const char* name;
        const char* label;
        const char* ziel;
        bool erlaubt;
    };
    const Fall faelle[] = {
        {"main within its origin", "main", "app://localhost/index.html#schritt-2", true},
        {"main to a foreign site", "main", "https://andere.example/", false},
        {"main to a look-alike host", "main", "app://localhost.example/", false},
        {"main to an empty page", "main", "about:blank", false},
        {"a window without rule", "frei", "https://andere.example/", true},
        {"a rule that throws refuses", "kaputt", "https://club.example/", false},
        {"no such window", "club", "https://club.example/", false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // The label "club" was never created, and an unknown window is refused just as a failing
        // rule is.
        EXPECT_EQ(h.navigieren(f.label, f.ziel), f.erlaubt);
    }
    // Main hands nothing to the system.
    EXPECT_TRUE(h.geoeffnet().empty());
    // The host's error text after repeated ends stays.
    EXPECT_TRUE(navigation_allowed("frei", {}, true, "about:blank", true));
    // The table above lets "frei" go to this very address. With the third argument true, the
    // missing rule no longer opens the way, and of the two addresses tried for this window only
    // the empty page passes.
    EXPECT_FALSE(navigation_allowed("frei", {}, true, "https://andere.example/", true));
    // Main is refused even its own start page in this state, although the table above allows that
    // address.
    EXPECT_FALSE(navigation_allowed("main", {}, true, "app://localhost/index.html", true));
}

// In these rows a clicked web address is judged at once, and an unclicked one waits for the
// response whether or not there was a gesture. For other schemes the gesture decides: with it the
// main frame's rule applies, without it the load counts as a sub-frame's. An address that cannot
// be parsed goes to the main frame's rule.
TEST(Navigation, StageByHowTheNavigationStarted) {
    struct Fall {
        const char* name;
        const char* ziel;
        bool angeklickt;
        bool geste;
        Stage stufe;
    };
    const Fall faelle[] = {
        // Decided before the request leaves, so a foreign link never reaches the network.
        {"link to the web", "https://andere.example/", true, true, Stage::main_frame},
        {"form sent by script", "http://andere.example/senden", true, false, Stage::main_frame},
        {"mail link", "mailto:vorstand@club.example", true, true, Stage::main_frame},
        // Script navigations, redirects and embedded frames: the response says which frame.
        {"script", "https://andere.example/", false, false, Stage::at_response},
        {"consent button that embeds a video", "https://video.example/embed", false, true, Stage::at_response},
        {"plain http", "http://127.0.0.1:8080/", false, false, Stage::at_response},
        // No response ever comes for these.
        {"mail by a script in a click", "mailto:a@b.example", false, true, Stage::main_frame},
        {"telephone without the user", "tel:+4930123456", false, false, Stage::sub_frame},
        {"local file without the user", "file:///etc/passwd", false, false, Stage::sub_frame},
        {"empty frame", "about:blank", false, false, Stage::sub_frame},
        {"not an address", "::", false, false, Stage::main_frame},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // Both flags are bool, so swapping them would compile. The form row (true, false) and the
        // consent row (false, true) would then fail.
        EXPECT_EQ(navigation_stage(f.ziel, f.angeklickt, f.geste), f.stufe);
    }
}

// Of the schemes tried, only http and https are judged again.
TEST(Navigation, FailedWebLoadsAreJudgedAgain) {
    EXPECT_TRUE(judge_failed_load("http://127.0.0.1:9/ziel"));
    EXPECT_TRUE(judge_failed_load("https://andere.example/"));
    // A script's mail or telephone link is refused as a frame's load; its failure must not
    // reach the system.
    EXPECT_FALSE(judge_failed_load("mailto:vorstand@club.example"));
    EXPECT_FALSE(judge_failed_load("tel:+4930123456"));
    // Having a network host is not enough: ftp is left out as well.
    EXPECT_FALSE(judge_failed_load("ftp://andere.example/"));
    // The unreadable address is not judged again, although navigation_stage assigns it to the main
    // frame.
    EXPECT_FALSE(judge_failed_load("::"));
}

TEST(Navigation, ASecondEndSoonAfterIsTooOften) {
    using namespace std::chrono;
    // The time is read once, so the differences below are exact and do not depend on how fast the
    // test runs.
    const auto jetzt = steady_clock::now();
    // Without an earlier end there is nothing to compare with, so the first one is never too
    // often.
    EXPECT_FALSE(ended_too_often(std::nullopt, jetzt));
    EXPECT_TRUE(ended_too_often(jetzt - seconds(1), jetzt));
    // One millisecond inside the interval still counts as too soon; the next line shows that an
    // end exactly restart_interval ago does not, so the limit itself is excluded.
    EXPECT_TRUE(ended_too_often(jetzt - restart_interval + milliseconds(1), jetzt));
    EXPECT_FALSE(ended_too_often(jetzt - restart_interval, jetzt));
    // Holds only while restart_interval is at most five minutes, just as the check with one second
    // needs it to be longer than that.
    EXPECT_FALSE(ended_too_often(jetzt - minutes(5), jetzt));
}

}  // namespace
}  // namespace klubwerk::host

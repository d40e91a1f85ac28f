/*
 * Drives the club window's rules against a recording host and compares what it recorded with
 * tables of expected results. A test builds a fresh Umgebung, calls the app functions or lets the
 * host raise window events, and then reads back windows, log entries, handed-out addresses and the
 * exit code. Opening a club address fixes the host name that the window's navigation hook later
 * compares with, so the address rules and the navigation rules depend on each other. The close
 * rules come last and show which window ends the program and which one brings the main page back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "club.hpp"
#include "support/aufzeichnender_host.hpp"

namespace {

using klubwerk::app::app_club_navigation_pruefen;
using klubwerk::app::app_fensterereignis;
using klubwerk::app::AppClubNavigation;
using klubwerk::app::extern_oeffnen;
using klubwerk::app::open_club;
using klubwerk::host::WindowEvent;
using klubwerk::test::AufzeichnenderHost;

// The callback captures this, so an Umgebung has to stay where it was built; a copy would carry a
// callback that still points at the first object. The tests keep it as a local variable for that
// reason.
struct Umgebung {
    AufzeichnenderHost host;
    Umgebung() {
        // Feeds the host's window events back into the app, so that request_close on the host
        // reaches the close rules without the test calling them itself.
        host.fensterereignis = [this](const std::string& label, WindowEvent e) { app_fensterereignis(host, label, e); };
    }
};

// The label matters most here, since the close rules choose their action by it. The window is
// created straight on the host because no server has to answer at the address.
klubwerk::host::WindowOptions lokal_fenster() {
    klubwerk::host::WindowOptions o;
    o.label = "lokal";
    o.url = "http://127.0.0.1:8790/";
    return o;
}

// Counts whole entries, so "hide main" does not match a longer line that merely contains it.
long anzahl(const std::vector<std::string>& v, const std::string& s) { return std::count(v.begin(), v.end(), s); }

TEST(OpenClub, AddressRules) {
    struct Fall {
        const char* name;
        std::string url;
        // A row fills either this or fehler. The loop picks its branch by this pointer and then
        // compares with the other one, so a failing row needs its text.
        const char* fenster;  // address the window opens, or nullptr
        const char* fehler;   // answer when it fails
    };
    // Answer for addresses that parse but are neither https nor on one of the two accepted local
    // names.
    const char* https = "Bitte eine Adresse mit https:// angeben.";
    const Fall faelle[] = {
        {"blanks, tabs and line breaks around", " \t\r\n https://club.example/ \n\t ", "https://club.example/admin",
         nullptr},
        {"Unicode white space around", "\u00a0\u3000https://club.example\u2028\u00a0", "https://club.example/admin",
         nullptr},
        {"bare domain", "club.example", nullptr, "Ungültige Adresse"},
        {"empty text", "", nullptr, "Ungültige Adresse"},
        {"only white space", " \u00a0 ", nullptr, "Ungültige Adresse"},
        {"http on another host", "http://club.example/", nullptr, https},
        {"another IPv4 loopback", "http://127.0.0.2/", nullptr, https},
        {"the IPv6 loopback", "http://[::1]:8000/", nullptr, https},
        {"localhost spelled as a sub-domain", "http://localhost.club.example/", nullptr, https},
        {"capitals count as localhost", "HTTP://LOCALHOST:8000/", "http://localhost:8000/admin", nullptr},
        {"capitals on a https host", "HTTPS://Club.Example/", "https://club.example/admin", nullptr},
        {"port, path, query and fragment", "http://localhost:8000/verein/seite?x=1#oben", "http://localhost:8000/admin",
         nullptr},
        {"sub-page of the club site", "https://club.example/news/2026/fest", "https://club.example/admin", nullptr},
        {"another https port kept", "https://club.example:8443/", "https://club.example:8443/admin", nullptr},
        {"default port dropped", "https://club.example:443/", "https://club.example/admin", nullptr},
        {"127.0.0.1 over http", "http://127.0.0.1:8790", "http://127.0.0.1:8790/admin", nullptr},
        {"a local address may have any scheme", "ws://localhost:9000/", "ws://localhost:9000/admin", nullptr},
        {"https without host", "https:///admin", nullptr, "Ungültige Adresse"},
        {"international domain", "https://tsv-müller.example/", "https://xn--tsv-mller-u9a.example/admin", nullptr},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // A new host for every row, so a club window left by an earlier row cannot satisfy the
        // checks.
        Umgebung u;
        auto r = open_club(u.host, f.url, "Turnverein Beispiel");
        auto fenster = u.host.fenster();
        if (!f.fenster) {
            // ASSERT leaves the whole test, not just this row. It stands before r.error() because
            // an error may only be read when there is no value.
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), f.fehler);
            EXPECT_FALSE(fenster.contains("club"));
            EXPECT_TRUE(fenster.at("main").sichtbar);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        // Success carries a null value: the answer itself is present but has nothing to tell the
        // caller.
        EXPECT_TRUE(r->is_null());
        ASSERT_TRUE(fenster.contains("club"));
        const auto& o = fenster.at("club").optionen;
        EXPECT_EQ(o.url, f.fenster);
        EXPECT_EQ(o.title, "Turnverein Beispiel");
        EXPECT_EQ(o.width, 1400);
        EXPECT_EQ(o.height, 920);
        ASSERT_TRUE(o.min_size.has_value());
        EXPECT_EQ(*o.min_size, (std::pair{960.0, 640.0}));
        EXPECT_TRUE(o.maximized);
        EXPECT_FALSE(o.centered);
        // Checks only that a hook is installed; its decisions are covered by the ClubNavigation
        // tests.
        EXPECT_TRUE(o.navigation);
        EXPECT_FALSE(fenster.at("main").sichtbar);
    }
}

// A close request on the club window ends the program, so replacing the window has to go through
// removal instead. The log must therefore hold "remove club" and no "close club".
TEST(OpenClub, SecondCallReplacesTheWindowWithoutEndingTheProgram) {
    Umgebung u;
    ASSERT_TRUE(open_club(u.host, "https://club.example/", "Alt").has_value());
    ASSERT_TRUE(open_club(u.host, "https://anderer.example/", "Neu").has_value());
    auto p = u.host.protokoll();
    EXPECT_EQ(anzahl(p, "close club"), 0);
    auto entfernt = std::find(p.begin(), p.end(), "remove club");
    ASSERT_NE(entfernt, p.end());
    // Searching from the removal onwards skips the "create club" of the first call, which would
    // otherwise make this check pass without a second window.
    EXPECT_NE(std::find(entfernt, p.end(), "create club"), p.end()) << "the new window comes after the removal";
    EXPECT_FALSE(u.host.exit_code().has_value());
    auto fenster = u.host.fenster();
    EXPECT_EQ(fenster.at("club").optionen.url, "https://anderer.example/admin");
    EXPECT_EQ(fenster.at("club").optionen.title, "Neu");
    // The new window keeps the new site's host.
    EXPECT_TRUE(fenster.at("club").optionen.navigation("https://anderer.example/x", true));
    EXPECT_FALSE(fenster.at("club").optionen.navigation("https://club.example/x", true));
}

TEST(OpenClub, FailedCreationLeavesThePageVisible) {
    Umgebung u;
    // Makes the host refuse to create windows; open_club has to hand this text on unchanged.
    u.host.erstellen_fehler = "Fenster konnte nicht angelegt werden";
    auto r = open_club(u.host, "https://club.example/", "Verein");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Fenster konnte nicht angelegt werden");
    EXPECT_TRUE(u.host.fenster().at("main").sichtbar);
    // Visibility at the end would also hold if the page had been hidden and shown again. The log
    // proves it was not hidden at all, so hiding has to wait until the window exists.
    EXPECT_EQ(anzahl(u.host.protokoll(), "hide main"), 0);
}

// Differs from the first-time failure: the page is already hidden and the old club window is
// removed before the new one is tried. Without showing the page again, the user would be left with
// no window.
TEST(OpenClub, FailedReplacementBringsThePageBack) {
    Umgebung u;
    ASSERT_TRUE(open_club(u.host, "https://club.example/", "Verein").has_value());
    ASSERT_FALSE(u.host.fenster().at("main").sichtbar);
    u.host.erstellen_fehler = "kaputt";
    auto r = open_club(u.host, "https://club.example/", "Verein");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "kaputt");
    auto fenster = u.host.fenster();
    EXPECT_FALSE(fenster.contains("club"));
    EXPECT_TRUE(fenster.at("main").sichtbar);
    EXPECT_TRUE(fenster.at("main").fokussiert);
    EXPECT_FALSE(u.host.exit_code().has_value());
}

// For the main frame only the host name counts, not scheme or port. A foreign http, https, mailto
// or tel target is refused and passed to the default handler, and other schemes are refused
// silently. Sub-frames may load http and https from elsewhere, about:blank and about:srcdoc, and
// hand nothing to the handler.
TEST(ClubNavigation, KeepsTheWindowOnItsHost) {
    struct Fall {
        const char* name;
        const char* ziel;
        bool hauptrahmen;
        bool erlaubt;
        const char* handler;  // what the default handler gets, or nullptr
    };
    const Fall faelle[] = {
        {"same host, other path", "https://club.example/admin/mitglieder", true, true, nullptr},
        {"same host, other port", "https://club.example:8443/", true, true, nullptr},
        {"same host, http", "http://club.example/", true, true, nullptr},
        {"same host in capitals", "https://CLUB.Example/x", true, true, nullptr},
        {"look-alike international host", "https://clüb.example/", true, false, "https://xn--clb-ioa.example/"},
        {"sub-domain", "https://www.club.example/", true, false, "https://www.club.example/"},
        {"foreign site", "https://andere.example/seite?a=1#b", true, false, "https://andere.example/seite?a=1#b"},
        {"foreign site over http", "http://andere.example", true, false, "http://andere.example/"},
        {"mail", "mailto:vorstand@club.example", true, false, "mailto:vorstand@club.example"},
        {"telephone", "tel:+4930123456", true, false, "tel:+4930123456"},
        {"data", "data:text/html,<b>x</b>", true, false, nullptr},
        {"file", "file:///etc/passwd", true, false, nullptr},
        {"ftp", "ftp://andere.example/", true, false, nullptr},
        {"script", "javascript:alert(1)", true, false, nullptr},
        {"about", "about:blank", true, false, nullptr},
        {"not an address", "::", true, false, nullptr},
        {"sub-frame on the same host", "https://club.example/widget", false, true, nullptr},
        {"sub-frame elsewhere", "https://video.example/embed/1", false, true, nullptr},
        {"sub-frame elsewhere over http", "http://karte.example/", false, true, nullptr},
        {"sub-frame file", "file:///etc/passwd", false, false, nullptr},
        {"sub-frame of the program's own", "app://localhost/index.html", false, false, nullptr},
        {"sub-frame ftp", "ftp://andere.example/", false, false, nullptr},
        {"sub-frame telephone", "tel:+4930123456", false, false, nullptr},
        {"sub-frame mail", "mailto:a@b.example", false, false, nullptr},
        {"empty sub-frame", "about:blank", false, true, nullptr},
        {"inline sub-frame", "about:srcdoc", false, true, nullptr},
        {"other about sub-frame", "about:config", false, false, nullptr},
        {"data sub-frame", "data:text/html,x", false, false, nullptr},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Umgebung u;
        ASSERT_TRUE(open_club(u.host, "https://club.example/", "Verein").has_value());
        EXPECT_EQ(u.host.navigieren("club", f.ziel, f.hauptrahmen), f.erlaubt);
        auto geoeffnet = u.host.geoeffnet();
        if (f.handler) {
            // Exactly one entry rules out a double opening and also guards the index below.
            ASSERT_EQ(geoeffnet.size(), 1u);
            EXPECT_EQ(geoeffnet[0], f.handler);
        } else {
            EXPECT_TRUE(geoeffnet.empty());
        }
    }
}

// A link the system cannot open must not be followed inside the window instead. The recorded
// attempt shows the refusal came after the handler was tried.
TEST(ClubNavigation, HandlerFailureStillRefuses) {
    Umgebung u;
    u.host.oeffnen_fehler = "kein Browser";
    EXPECT_FALSE(app_club_navigation_pruefen(u.host, AppClubNavigation{"club.example"}, "https://andere.example/"));
    EXPECT_EQ(u.host.geoeffnet().size(), 1u);
}

TEST(ClubNavigation, WindowKeepsTheHostOfTheOpenedAddress) {
    Umgebung u;
    ASSERT_TRUE(open_club(u.host, " HTTP://LOCALHOST:8000/start ", "Verein").has_value());
    auto hook = u.host.fenster().at("club").optionen.navigation;
    // The window was opened on port 8000, yet port 9000 passes because the stored value is just
    // "localhost".
    EXPECT_TRUE(hook("http://localhost:9000/admin", true));
    EXPECT_FALSE(hook("http://127.0.0.1:8000/admin", true));
    EXPECT_EQ(u.host.geoeffnet(), std::vector<std::string>{"http://127.0.0.1:8000/admin"});
}

TEST(ExternOeffnen, OnlyWebAddressesAsTheyStand) {
    struct Fall {
        const char* url;
        bool ok;
    };
    const Fall faelle[] = {
        {"https://hilfe.example/php?x=1", true},
        {"http://hilfe.example", true},
        {"http://", true},
        {" https://hilfe.example", false},
        {"HTTPS://hilfe.example", false},
        {"Https://hilfe.example", false},
        {"https:/hilfe.example", false},
        {"mailto:a@b.example", false},
        {"ftp://hilfe.example", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.url);
        Umgebung u;
        auto r = extern_oeffnen(u.host, f.url);
        if (f.ok) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(u.host.geoeffnet(), std::vector<std::string>{f.url});
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), "Ungültige Adresse");
            EXPECT_TRUE(u.host.geoeffnet().empty());
        }
    }
}

// The caller gets the handler's own message, whereas the navigation hook answers with a bare
// refusal.
TEST(ExternOeffnen, HandlerFailureIsTheAnswer) {
    Umgebung u;
    u.host.oeffnen_fehler = "Kein Programm für „https“ eingerichtet";
    auto r = extern_oeffnen(u.host, "https://hilfe.example/");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Kein Programm für „https“ eingerichtet");
}

TEST(CloseRules, ClubEndsTheProgramWithZero) {
    Umgebung u;
    ASSERT_TRUE(open_club(u.host, "https://club.example/", "Verein").has_value());
    // A second window is open on purpose: closing the club window ends the program regardless of
    // it.
    ASSERT_TRUE(u.host.create_window(lokal_fenster()).has_value());
    // Only close_requested counts for the club window; these two events must leave the exit code
    // unset.
    app_fensterereignis(u.host, "club", WindowEvent::destroyed);
    app_fensterereignis(u.host, "club", WindowEvent::other);
    EXPECT_FALSE(u.host.exit_code().has_value());
    ASSERT_TRUE(u.host.request_close("club").has_value());
    EXPECT_EQ(u.host.exit_code(), 0);
}

TEST(CloseRules, LokalBringsThePageBackAndRefreshesIt) {
    Umgebung u;
    ASSERT_TRUE(u.host.create_window(lokal_fenster()).has_value());
    // Hidden first, since a page that was visible all along would prove nothing about being
    // brought back.
    ASSERT_TRUE(u.host.hide("main").has_value());
    auto vorher = u.host.protokoll().size();
    ASSERT_TRUE(u.host.request_close("lokal").has_value());
    auto p = u.host.protokoll();
    // Skips the entries made before the request plus the one for the request itself. With "create
    // lokal" and "hide main" logged, vorher is 2, entry 2 is the request and the slice starts at
    // 3.
    std::vector<std::string> danach(p.begin() + static_cast<long>(vorher) + 1, p.end());
    EXPECT_EQ(danach, (std::vector<std::string>{"show main", "focus main", "eval main"}));
    auto main = u.host.fenster().at("main");
    EXPECT_TRUE(main.sichtbar);
    EXPECT_TRUE(main.fokussiert);
    // The script tests for the function before calling it, so a page that does not define it
    // raises no error.
    EXPECT_EQ(main.skripte, std::vector<std::string>{"window.lokalZurueck && window.lokalZurueck()"});
    EXPECT_FALSE(u.host.exit_code().has_value());
}

TEST(CloseRules, OtherWindowsAndEventsDoNothing) {
    Umgebung u;
    app_fensterereignis(u.host, "main", WindowEvent::close_requested);
    app_fensterereignis(u.host, "lokal", WindowEvent::destroyed);
    app_fensterereignis(u.host, "irgendwas", WindowEvent::close_requested);
    ASSERT_TRUE(u.host.remove_window("main").has_value());
    app_fensterereignis(u.host, "lokal", WindowEvent::close_requested);  // no main: nothing to show
    // Comparing the whole log also proves that the earlier calls recorded nothing.
    EXPECT_EQ(u.host.protokoll(), std::vector<std::string>{"remove main"});
    EXPECT_FALSE(u.host.exit_code().has_value());
}

}  // namespace

/*
 * Drives the commands that show the local website in its own window or in the default browser,
 * against a host that records what it is asked to do. A test sets up a new Umgebung, calls a
 * command and reads back the windows, the log and the addresses handed to the default handler.
 * Opening the window hides main and ties a navigation rule to the host and port of the opened
 * address; the navigation cases put their targets to that rule through the host. A failure must
 * leave main visible, since it is then the user's only window.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fenster.hpp"
#include "lokal/befehle.hpp"
#include "support/aufzeichnender_host.hpp"

namespace {

using klubwerk::host::WindowEvent;
using klubwerk::lokal::lokal_browser;
using klubwerk::lokal::lokal_direkt;
using klubwerk::lokal::lokal_navigation_pruefen;
using klubwerk::lokal::lokal_oeffnen;
using klubwerk::lokal::LokalNavigation;
using klubwerk::test::AufzeichnenderHost;

struct Umgebung {
    AufzeichnenderHost host;
};

bool hat(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(LokalOeffnen, AddressRules) {
    struct Fall {
        const char* name;
        const char* url;
        const char* fenster;  // address the window opens, or nullptr
        const char* fehler;
    };
    const Fall faelle[] = {
        {"address from the start", "http://127.0.0.1:8790/admin", "http://127.0.0.1:8790/admin", nullptr},
        {"without port", "http://127.0.0.1", "http://127.0.0.1/", nullptr},
        {"https on 127.0.0.1", "https://127.0.0.1:8790/", "https://127.0.0.1:8790/", nullptr},
        {"localhost is another host", "http://localhost:8790/", nullptr, "Nur die lokale Website"},
        {"another loopback address", "http://127.0.0.2:8790/", nullptr, "Nur die lokale Website"},
        {"IPv6 loopback", "http://[::1]:8790/", nullptr, "Nur die lokale Website"},
        {"foreign host", "https://club.example/", nullptr, "Nur die lokale Website"},
        {"no host", "mailto:a@127.0.0.1", nullptr, "Nur die lokale Website"},
        {"scheme-like text without host", "localhost:8790", nullptr, "Nur die lokale Website"},
        {"no scheme", "127.0.0.1:8790", nullptr, "Ungültige Adresse"},
        {"not parseable", "http://127.0.0.1:99999/", nullptr, "Ungültige Adresse"},
        {"empty", "", nullptr, "Ungültige Adresse"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Umgebung u;
        auto r = lokal_oeffnen(u.host, f.url);
        auto fenster = u.host.fenster();
        // A refused address must have no effect: no window is created and main is not hidden.
        if (!f.fenster) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), f.fehler);
            EXPECT_FALSE(fenster.contains("lokal"));
            EXPECT_TRUE(fenster.at("main").sichtbar);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(r->is_null());
        ASSERT_TRUE(fenster.contains("lokal"));
        const auto& o = fenster.at("lokal").optionen;
        // The window gets the parsed address written out again, so an address without a path gains
        // its closing slash.
        EXPECT_EQ(o.url, f.fenster);
        EXPECT_EQ(o.title, "Klubwerk CMS \u2013 lokale Vorbereitung");
        EXPECT_EQ(o.width, 1400);
        EXPECT_EQ(o.height, 920);
        EXPECT_FALSE(o.min_size.has_value());
        EXPECT_TRUE(o.maximized);
        EXPECT_FALSE(o.centered);
        EXPECT_FALSE(fenster.at("main").sichtbar);
    }
}

TEST(LokalOeffnen, OldWindowGetsACloseRequestFirst) {
    Umgebung u;
    std::vector<std::string> schliessregel;
    // Set before the first opening, so a close request sent when there is no old window would be
    // recorded too. The list must hold exactly one entry after two openings.
    u.host.fensterereignis = [&](const std::string& label, WindowEvent e) {
        if (e == WindowEvent::close_requested) schliessregel.push_back(label);
    };
    ASSERT_TRUE(lokal_oeffnen(u.host, "http://127.0.0.1:8790/admin").has_value());
    ASSERT_TRUE(lokal_oeffnen(u.host, "http://127.0.0.1:8791/").has_value());
    EXPECT_EQ(schliessregel, std::vector<std::string>{"lokal"});
    auto p = u.host.protokoll();
    auto schliessen = std::find(p.begin(), p.end(), "close lokal");
    ASSERT_NE(schliessen, p.end());
    // The search starts at the close entry because the log already holds a "create lokal" from the
    // first opening; searching from the beginning would succeed whatever the order of the second
    // one.
    EXPECT_NE(std::find(schliessen, p.end(), "create lokal"), p.end());
    auto o = u.host.fenster().at("lokal").optionen;
    EXPECT_EQ(o.url, "http://127.0.0.1:8791/");
    // A fresh rule for the new port.
    EXPECT_TRUE(o.navigation("http://127.0.0.1:8791/x", true));
    EXPECT_FALSE(o.navigation("http://127.0.0.1:8790/x", true));
}

// The window has to be created before main is hidden. In the other order a failed creation would
// leave the user with no window at all, so the log must not contain "hide main" even for a moment.
TEST(LokalOeffnen, FailedCreationLeavesThePage) {
    Umgebung u;
    u.host.erstellen_fehler = "Fenster konnte nicht angelegt werden";
    auto r = lokal_oeffnen(u.host, "http://127.0.0.1:8790/");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Fenster konnte nicht angelegt werden");
    EXPECT_TRUE(u.host.fenster().at("main").sichtbar);
    EXPECT_FALSE(hat(u.host.protokoll(), "hide main"));
}

TEST(LokalNavigation, HostAndPortDecide) {
    struct Fall {
        const char* name;
        const char* geoeffnet;  // address the window was opened on
        const char* ziel;
        // false means a sub-frame. There other web addresses may load, as an embedded video does,
        // and nothing goes to the handler: port 8791 is refused in the main frame but allowed
        // here. File, app, mail and data are refused, and about:blank and about:srcdoc pass.
        bool hauptrahmen;
        bool erlaubt;
        const char* handler;
    };
    const char* mit = "http://127.0.0.1:8790/admin";
    // Opened without a port, the rule expects a target without one. Parsing drops a scheme's
    // default port, so http with :80 and plain https match; http with :443 keeps its port, since
    // 443 is the default of https only, and is refused.
    const char* ohne = "http://127.0.0.1/";
    const Fall faelle[] = {
        {"other path, same host and port", mit, "http://127.0.0.1:8790/seite?x=1", true, true, nullptr},
        {"https on same host and port", mit, "https://127.0.0.1:8790/", true, true, nullptr},
        {"other port", mit, "http://127.0.0.1:8791/", true, false, "http://127.0.0.1:8791/"},
        {"no port at all", mit, "http://127.0.0.1/", true, false, "http://127.0.0.1/"},
        {"localhost", mit, "http://localhost:8790/", true, false, "http://localhost:8790/"},
        {"foreign host", mit, "https://club.example/hilfe", true, false, "https://club.example/hilfe"},
        {"mail", mit, "mailto:vorstand@club.example", true, false, "mailto:vorstand@club.example"},
        {"telephone", mit, "tel:+4930123456", true, false, "tel:+4930123456"},
        {"about", mit, "about:blank", true, false, nullptr},
        {"data", mit, "data:text/html,x", true, false, nullptr},
        {"file without host", mit, "file:///etc/passwd", true, false, nullptr},
        {"ftp on the same host", mit, "ftp://127.0.0.1:8790/", true, true, nullptr},
        {"sub-frame elsewhere", mit, "https://video.example/embed", false, true, nullptr},
        {"sub-frame on another local port", mit, "http://127.0.0.1:8791/", false, true, nullptr},
        {"sub-frame file", mit, "file:///etc/passwd", false, false, nullptr},
        {"sub-frame of the program's own", mit, "app://localhost/index.html", false, false, nullptr},
        {"sub-frame mail", mit, "mailto:vorstand@club.example", false, false, nullptr},
        {"sub-frame data", mit, "data:text/html,x", false, false, nullptr},
        {"sub-frame on the site", mit, "http://127.0.0.1:8790/widget", false, true, nullptr},
        {"empty sub-frame", mit, "about:blank", false, true, nullptr},
        {"inline sub-frame", mit, "about:srcdoc", false, true, nullptr},
        {"blank main frame", mit, "about:blank", true, false, nullptr},
        {"port 80 is no port", ohne, "http://127.0.0.1:80/x", true, true, nullptr},
        {"no port, no port", ohne, "http://127.0.0.1/x", true, true, nullptr},
        {"https default port is no port", ohne, "https://127.0.0.1/", true, true, nullptr},
        {"explicit port elsewhere", ohne, "http://127.0.0.1:8080/", true, false, "http://127.0.0.1:8080/"},
        {"explicit 443 on http", ohne, "http://127.0.0.1:443/", true, false, "http://127.0.0.1:443/"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        Umgebung u;
        ASSERT_TRUE(lokal_oeffnen(u.host, f.geoeffnet).has_value());
        // The host puts the target to the rule stored with the window, so this also proves that
        // lokal_oeffnen installed it.
        EXPECT_EQ(u.host.navigieren("lokal", f.ziel, f.hauptrahmen), f.erlaubt);
        auto geoeffnet = u.host.geoeffnet();
        if (f.handler) {
            // Exactly one entry: a refused link must not open twice in the browser.
            ASSERT_EQ(geoeffnet.size(), 1u);
            EXPECT_EQ(geoeffnet[0], f.handler);
        } else {
            EXPECT_TRUE(geoeffnet.empty());
        }
    }
}

// Calls the check directly, without a window. When the handler fails the answer must still be no,
// or the foreign page would load inside the local window; the one recorded address shows that the
// handler was tried.
TEST(LokalNavigation, HandlerFailureStillRefuses) {
    Umgebung u;
    u.host.oeffnen_fehler = "kein Browser";
    EXPECT_FALSE(lokal_navigation_pruefen(u.host, LokalNavigation{"127.0.0.1", 8790}, "https://club.example/"));
    EXPECT_EQ(u.host.geoeffnet().size(), 1u);
}

TEST(LokalBrowser, OnlyTheLocalSiteOverHttp) {
    struct Fall {
        const char* url;
        const char* handler;  // what the default handler gets, or nullptr
        const char* fehler;
    };
    const Fall faelle[] = {
        {"http://127.0.0.1:8790/admin", "http://127.0.0.1:8790/admin", nullptr},
        {"http://127.0.0.1:8790", "http://127.0.0.1:8790/", nullptr},
        {"http://127.0.0.1:80/", "http://127.0.0.1/", nullptr},
        {"https://127.0.0.1:8790/", nullptr, "Nur die lokale Website"},
        {"http://localhost:8790/", nullptr, "Nur die lokale Website"},
        {"http://club.example/", nullptr, "Nur die lokale Website"},
        {"ftp://127.0.0.1/", nullptr, "Nur die lokale Website"},
        {"127.0.0.1:8790", nullptr, "Ungültige Adresse"},
        {"kein Text einer Adresse", nullptr, "Ungültige Adresse"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.url);
        Umgebung u;
        auto r = lokal_browser(u.host, f.url);
        if (f.handler) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_TRUE(r->is_null());
            EXPECT_EQ(u.host.geoeffnet(), std::vector<std::string>{f.handler});
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), f.fehler);
            EXPECT_TRUE(u.host.geoeffnet().empty());
        }
        // No window changes either way.
        EXPECT_TRUE(u.host.protokoll().empty());
    }
}

TEST(LokalBrowser, HandlerFailureIsNamed) {
    Umgebung u;
    u.host.oeffnen_fehler = "Kein Programm eingerichtet";
    auto r = lokal_browser(u.host, "http://127.0.0.1:8790/");
    ASSERT_FALSE(r.has_value());
    // The handler's own text is appended to a fixed beginning, so the user sees both what failed
    // and why.
    EXPECT_EQ(r.error(), "Browser konnte nicht geöffnet werden: Kein Programm eingerichtet");
}

// The switch counts at any position, even as the first argument, but only as an exact match: case,
// a leading space, a value after = or one extra byte make it a different argument. An empty
// argument list is simply false.
TEST(LokalDirekt, ExactSwitchOnly) {
    struct Fall {
        std::vector<std::string> argv;
        bool erwartet;
    };
    const Fall faelle[] = {
        {{"/opt/klubwerk/klubwerk-cms", "--lokal-browser"}, true},
        {{"/opt/klubwerk/klubwerk-cms", "--automation", "--lokal-browser"}, true},
        {{"--lokal-browser"}, true},
        {{"/opt/klubwerk/klubwerk-cms"}, false},
        {{"/opt/klubwerk/klubwerk-cms", "--LOKAL-BROWSER"}, false},
        {{"/opt/klubwerk/klubwerk-cms", "--lokal-browser=1"}, false},
        {{"/opt/klubwerk/klubwerk-cms", "--lokal-browserx"}, false},
        {{"/opt/klubwerk/klubwerk-cms", " --lokal-browser"}, false},
        {{"/opt/klubwerk/klubwerk-cms", "-lokal-browser"}, false},
        {{"/opt/klubwerk/klubwerk-cms", "--lokal-browser\xff"}, false},
        {{}, false},
    };
    for (const auto& f : faelle) {
        Umgebung u;
        u.host.argv = f.argv;
        auto r = lokal_direkt(u.host);
        // The command succeeds in either case; whether the switch was given is in the JSON
        // boolean, not in an error.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, klubwerk::host::Json(f.erwartet)) << ::testing::PrintToString(f.argv);
    }
}

}  // namespace

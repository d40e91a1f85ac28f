// The embedded assets: lookup rules, the policy completed per delivery, the configuration
// values, and the build-time generator's refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <openssl/evp.h>

#include "app/assets.hpp"
#include "app/konfiguration.hpp"
#include "base/base64.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::app {
namespace {

// Hashes the bytes exactly as given, whitespace included, since a policy hash covers the precise
// text between the script tags. The 32 raw bytes become 44 base64 characters.
std::string base64_sha256(std::string_view text) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_sha256(), nullptr);
    return base::base64_encode(d);
}

// Splits at ';' and then at whitespace, so "style-src 'self' 'nonce-1'; img-src *" gives style-src
// two sources and img-src one. A directive without sources gets no entry, because the map is only
// touched when a source is read; a repeated directive has its sources joined.
std::map<std::string, std::vector<std::string>> direktiven(const std::string& richtlinie) {
    std::map<std::string, std::vector<std::string>> r;
    std::stringstream s(richtlinie);
    std::string teil;
    while (std::getline(s, teil, ';')) {
        std::stringstream w(teil);
        std::string name, q;
        w >> name;
        while (w >> q) r[name].push_back(q);
    }
    return r;
}

// Keeps the order of the sources; the result is empty when none matches.
std::vector<std::string> mit_praefix(const std::vector<std::string>& quellen, std::string_view praefix) {
    std::vector<std::string> r;
    for (const auto& q : quellen)
        if (q.starts_with(praefix)) r.push_back(q);
    return r;
}

std::string richtlinie() { return std::string(app_konfiguration().inhaltsrichtlinie); }

TEST(Konfiguration, FixedValues) {
    const auto& k = app_konfiguration();
    EXPECT_EQ(k.produktname, "Klubwerk CMS");
    EXPECT_EQ(k.version, "1.3.5");
    EXPECT_EQ(k.kennung.size(), 22u);
    // At least three parts separated by dots, in lower-case letters, digits and hyphens.
    EXPECT_TRUE(std::regex_match(std::string(k.kennung), std::regex(R"([a-z0-9-]+(\.[a-z0-9-]+){2,})")));
    EXPECT_EQ(k.inhaltsrichtlinie.size(), 145u);
    // ASSERT rather than EXPECT, because the following lines index the first window.
    ASSERT_EQ(k.fenster.size(), 1u);
    EXPECT_EQ(k.fenster[0].label, "main");
    EXPECT_EQ(k.fenster[0].seite, "index.html");
    EXPECT_EQ(k.fenster[0].titel, "Klubwerk CMS");
    EXPECT_EQ(k.fenster[0].breite, 760.0);
    EXPECT_EQ(k.fenster[0].hoehe, 680.0);
    EXPECT_TRUE(k.fenster[0].zentriert);
}

// A path without a match falls back to the start page instead of failing. Names are
// case-sensitive, and a slash at the end is tolerated ("/logo.png/") while a doubled one at the
// front is not ("//logo.png").
TEST(Assets, LookupRules) {
    struct Fall {
        const char* anfrage;
        const char* gefunden;
    } faelle[] = {
        {"/index.html", "/index.html"}, {"/", "/index.html"},         {"", "/index.html"},
        {"index.html", "/index.html"},  {"/index", "/index.html"},    {"/index/", "/index.html"},
        {"/logo.png", "/logo.png"},     {"/logo.png/", "/logo.png"},  {"/gibt/es/nicht", "/index.html"},
        {"/logo", "/index.html"},       {"/LOGO.PNG", "/index.html"}, {"//logo.png", "/index.html"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.anfrage);
        const AppAsset* a = app_asset_finden(f.anfrage);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->pfad, f.gefunden);
    }
}

// Reads the completed policy and the served body together, because a hash or nonce only works when
// both sides agree.
TEST(Assets, PageCarriesItsHashAndTheStyleElementsNonce) {
    auto a = app_ausliefern("/", richtlinie());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->path, "/index.html");
    EXPECT_EQ(a->content_type, "text/html");
    ASSERT_TRUE(a->content_security_policy);
    EXPECT_EQ(a->body.find(app_style_nonce_platzhalter), std::string::npos);

    auto d = direktiven(*a->content_security_policy);
    // The configured sources stay, in their order.
    for (auto [name, quellen] : direktiven(richtlinie())) {
        // Completion may only append, so the first sources, as many as were configured, have to
        // equal the configured list.
        std::vector<std::string> anfang(d[name].begin(), d[name].begin() + static_cast<long>(quellen.size()));
        EXPECT_EQ(anfang, quellen) << name;
    }

    // One hash: that of the page's one inline script, as served. Found without a regex: a
    // lazy match over the whole script recurses once per character.
    const std::string_view auf = "<script>";
    // Matches only a tag without attributes, so a script loaded by src is not taken for the inline
    // one.
    const auto anfang = a->body.find(auf);
    ASSERT_NE(anfang, std::string::npos);
    const auto ende = a->body.find("</script>", anfang);
    ASSERT_NE(ende, std::string::npos);
    const std::string skript = a->body.substr(anfang + auf.size(), ende - anfang - auf.size());
    auto hashes = mit_praefix(d["script-src"], "'sha256-");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0], "'sha256-" + base64_sha256(skript) + "'");
    // 8 characters for 'sha256- with its opening quote, 44 of base64 and the closing quote make
    // 53.
    EXPECT_EQ(hashes[0].size(), 53u);
    EXPECT_TRUE(mit_praefix(d["script-src"], "'nonce-").empty());

    // One nonce, the one on the style element.
    auto nonces = mit_praefix(d["style-src"], "'nonce-");
    ASSERT_EQ(nonces.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(a->body, m, std::regex(R"re(<style nonce="(\d+)">)re")));
    EXPECT_EQ(nonces[0], "'nonce-" + m[1].str() + "'");
    // stoull throws when the digits exceed 64 bits, so this bounds the nonce as well as its form.
    EXPECT_NO_THROW((void)std::stoull(m[1].str()));

    auto b = app_ausliefern("/index.html", richtlinie());
    ASSERT_TRUE(b && b->content_security_policy);
    EXPECT_NE(*a->content_security_policy, *b->content_security_policy) << "every delivery has its own nonce";
    // The nonce is also written into the page, so the bodies differ along with the policies.
    EXPECT_NE(a->body, b->body);
}

TEST(Assets, LogoIsAPngWithoutPolicy) {
    auto a = app_ausliefern("/logo.png", richtlinie());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->content_type, "image/png");
    EXPECT_FALSE(a->content_security_policy);
    // The 8 byte signature and the 25 byte IHDR chunk (length 4, type 4, data 13, checksum 4) make
    // 33, so the fixed offsets below lie inside the body.
    ASSERT_GT(a->body.size(), 33u);
    EXPECT_EQ(a->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // PNG stores numbers with the highest byte first: 00 00 03 84 is 3 * 256 + 132 = 900. The cast
    // through unsigned char keeps bytes from 0x80 up from being sign-extended.
    auto be32 = [&](std::size_t at) {
        auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(a->body[at + i])); };
        return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    };
    // The IHDR data starts at 16: width at 16, height at 20, bit depth at 24, colour type at 25.
    EXPECT_EQ(be32(16), 900u);
    EXPECT_EQ(be32(20), 381u);
    EXPECT_EQ(a->body[25], 6) << "RGBA";
}

// Each placeholder occurrence gets its own number: in "a" + st + "b" + st the first becomes 1 and
// the second 2, and both appear as nonces in style-src. The first case also shows that the policy
// is written anew, with its double space reduced to one.
TEST(Richtlinie, CompletionRules) {
    struct Fall {
        const char* name;
        const char* richtlinie;
        std::string text;
        std::vector<std::string_view> hashes;
        std::string erwartet;
        std::string text_danach;
    };
    const std::string st(app_style_nonce_platzhalter), sk(app_skript_nonce_platzhalter);
    const std::vector<Fall> faelle{
        {"nothing to add keeps the directives",
         "default-src 'self';  img-src *",
         "<p>",
         {},
         "default-src 'self'; img-src *",
         "<p>"},
        {"style-src is created with 'self' when missing",
         "default-src 'none'",
         "a" + st + "b" + st,
         {},
         "default-src 'none'; style-src 'self' 'nonce-1' 'nonce-2'",
         "a1b2"},
        {"'self' is not doubled",
         "style-src 'unsafe-inline' 'self'",
         st,
         {},
         "style-src 'unsafe-inline' 'self' 'nonce-1'",
         "1"},
        {"script nonces come before the hashes",
         "script-src 'unsafe-inline'",
         sk,
         {"'sha256-x'", "'sha256-y'"},
         "script-src 'unsafe-inline' 'self' 'nonce-1' 'sha256-x' 'sha256-y'",
         "1"},
        {"hashes alone",
         "default-src 'self'",
         "",
         {"'sha256-x'"},
         "default-src 'self'; script-src 'self' 'sha256-x'",
         ""},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // A counter in place of random numbers makes the nonces predictable; it restarts at 1 for
        // each case.
        std::uint64_t n = 0;
        std::string text = f.text;
        EXPECT_EQ(app_richtlinie_vervollstaendigen(f.richtlinie, text, f.hashes, [&] { return ++n; }), f.erwartet);
        // The text is changed in place, so it is compared after the call.
        EXPECT_EQ(text, f.text_danach);
    }
}

// The generator refuses pages whose inline parts would silently fail under the policy.
TEST(Generator, RefusesWhatThePolicyWouldBreak) {
    const std::string generator = std::string(KLUBWERK_BAU) + "/klubwerk-assets-erzeugen";
    // The accepted page is full of near misses: a script inside a comment, a class value starting
    // with "on", an onclick inside script text and an upper-case STYLE tag. None of them may be
    // counted as a second script or a forbidden attribute.
    struct Fall {
        const char* name;
        const char* html;
        bool gut;
        const char* meldung;
    } faelle[] = {
        {"one inline script, an external one, two styles",
         "<!doctype html><html><head><style>a{}</style><STYLE media=print>b{}</STYLE>"
         "<script src=\"x.js\"></script></head><body><!-- <script>no</script> --><p class=\"onx\">"
         "<script>let s = \"<b onclick=x>\";</script></body></html>",
         true, ""},
        {"two inline scripts", "<script>a()</script><script>b()</script>", false, "exactly one"},
        {"no inline script", "<p>leer</p>", false, "exactly one"},
        {"style attribute", "<p style=\"color:red\">x</p><script>a()</script>", false, "style attribute"},
        {"inline event handler", "<button ONCLICK='go()'>x</button><script>a()</script>", false, "onclick"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // A new folder for each case, so an output file found later can only come from this run.
        test::TempOrdner ordner;
        std::filesystem::create_directories(ordner.pfad() / "fe");
        // The temporary stream is closed at the end of the statement, so the generator reads a
        // complete file.
        std::ofstream(ordner.pfad() / "fe/index.html") << f.html;
        const auto aus = ordner.pfad() / "aus.cpp";
        const auto log = ordner.pfad() / "log.txt";
        // The paths are in single quotes for the shell, and the error output goes to a file so
        // that the message can be compared.
        const std::string befehl =
            generator + " '" + (ordner.pfad() / "fe").string() + "' '" + aus.string() + "' 2>'" + log.string() + "'";
        const int status = std::system(befehl.c_str());
        std::stringstream meldung;
        meldung << std::ifstream(log).rdbuf();
        if (f.gut) {
            ASSERT_EQ(status, 0) << meldung.str();
            std::stringstream cpp;
            cpp << std::ifstream(aus).rdbuf();
            // The hash has to cover the script text without its tags; finding it in the generated
            // source shows that the right script was chosen.
            EXPECT_NE(cpp.str().find("'sha256-" + base64_sha256("let s = \"<b onclick=x>\";") + "'"),
                      std::string::npos);
        } else {
            EXPECT_NE(status, 0);
            EXPECT_NE(meldung.str().find(f.meldung), std::string::npos) << meldung.str();
            // A refusal must leave no output behind that a build could pick up.
            EXPECT_FALSE(std::filesystem::exists(aus));
        }
    }
}

}  // namespace
}  // namespace klubwerk::app

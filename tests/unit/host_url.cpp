/*
 * Parses web addresses with parse_url and compares the normalised text, host and port with fixed
 * expectations, then feeds parsed addresses into resolve_path and carries_one_time_key. Parsing
 * comes first in each test because both later functions take the parsed value, not text. Failure
 * travels in the return value, so a result is checked before it is dereferenced. The rows are
 * independent of each other, and a SCOPED_TRACE names the one that failed.
 */
#include <gtest/gtest.h>

#include "host/url.hpp"

namespace {

using klubwerk::host::carries_one_time_key;
using klubwerk::host::parse_url;
using klubwerk::host::resolve_path;

struct Fall {
    const char* name;
    const char* eingabe;
    const char* href;  // nullptr: parsing fails
    const char* host;  // nullptr: no host
    // A scheme's default port counts as none: https with :443 expects -1, but http with :443
    // expects 443. An int leaves room for -1 outside the real port range of 0 to 65535.
    int port;          // -1: none
};

// What the browser engine reports for the same text decides the expected values: the window
// rules compare our host with the engine's.
const Fall faelle[] = {
    {"plain https", "https://club.example/", "https://club.example/", "club.example", -1},
    {"empty path becomes slash", "https://club.example", "https://club.example/", "club.example", -1},
    {"scheme and host lower case", "HTTPS://Club.EXAMPLE/Pfad", "https://club.example/Pfad", "club.example", -1},
    {"default port dropped", "https://club.example:443/x", "https://club.example/x", "club.example", -1},
    {"http default port dropped", "http://127.0.0.1:80/", "http://127.0.0.1/", "127.0.0.1", -1},
    {"other port kept", "http://localhost:8000/a?b=1#c", "http://localhost:8000/a?b=1#c", "localhost", 8000},
    {"port 443 on http kept", "http://club.example:443/", "http://club.example:443/", "club.example", 443},
    {"empty port is no port", "https://club.example:/", "https://club.example/", "club.example", -1},
    {"leading zeros in port", "http://localhost:0080/", "http://localhost/", "localhost", -1},
    {"port out of range", "http://localhost:65536/", nullptr, nullptr, -1},
    {"IPv6 in brackets", "http://[::1]:8080/", "http://[::1]:8080/", "[::1]", 8080},
    {"IPv6 compressed", "http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]", -1},
    {"IPv6 lower hex", "http://[2001:DB8::A]/", "http://[2001:db8::a]/", "[2001:db8::a]", -1},
    {"IPv4 short form", "http://127.1/", "http://127.0.0.1/", "127.0.0.1", -1},
    {"IPv4 hex", "http://0x7f.0.0.1/", "http://127.0.0.1/", "127.0.0.1", -1},
    {"IPv4 one number", "http://2130706433/", "http://127.0.0.1/", "127.0.0.1", -1},
    {"IPv4 out of range", "http://256.0.0.1/", nullptr, nullptr, -1},
    {"five IPv4 parts", "http://1.2.3.4.5/", nullptr, nullptr, -1},
    {"five IPv4 parts and a port", "http://1.2.3.4.5:8080/", nullptr, nullptr, -1},
    {"international name in ASCII form", "https://TSV-Müller.example/", "https://xn--tsv-mller-u9a.example/",
     "xn--tsv-mller-u9a.example", -1},
    {"sharp s kept apart", "https://straße.example/", "https://xn--strae-oqa.example/", "xn--strae-oqa.example", -1},
    {"ASCII form unchanged", "https://xn--tsv-mller-u9a.example/", "https://xn--tsv-mller-u9a.example/",
     "xn--tsv-mller-u9a.example", -1},
    {"encoded host decoded", "http://l%6Fcalhost/", "http://localhost/", "localhost", -1},
    {"encoded slash in host refused", "http://a%2Fb/", nullptr, nullptr, -1},
    {"blanks and controls around dropped", " \t https://club.example/ \n", "https://club.example/", "club.example", -1},
    {"line break inside removed", "https://club.\nexample/", "https://club.example/", "club.example", -1},
    {"no scheme", "club.example", nullptr, nullptr, -1},
    {"web scheme without host", "https:club.example", nullptr, nullptr, -1},
    {"empty host", "https:///admin", nullptr, nullptr, -1},
    {"user information kept", "https://a:b@club.example/", "https://a:b@club.example/", "club.example", -1},
    {"mailto has no host", "mailto:vorstand@club.example", "mailto:vorstand@club.example", nullptr, -1},
    {"data has no host", "data:text/plain,hallo", "data:text/plain,hallo", nullptr, -1},
    {"file localhost is the empty host", "file://localhost/etc/hosts", "file:///etc/hosts", "", -1},
    {"other schemes keep their host", "foo://LOCALHOST/", "foo://LOCALHOST/", "LOCALHOST", -1},
    {"blank in the host refused", "https://club example/", nullptr, nullptr, -1},
    {"blank and umlaut in path and query encoded", "https://club.example/neue seite?q=Fußball#ä",
     "https://club.example/neue%20seite?q=Fu%C3%9Fball#%C3%A4", "club.example", -1},
    {"quotes and braces encoded", "https://club.example/a\"b{c}", "https://club.example/a%22b%7Bc%7D", "club.example",
     -1},
    {"backslash is a slash in web addresses", "https://andere.example\\@club.example/",
     "https://andere.example/@club.example/", "andere.example", -1},
    {"empty text", "", nullptr, nullptr, -1},
};

TEST(Url, ParsesLikeTheEngine) {
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        auto r = parse_url(f.eingabe);
        if (!f.href) {
            // r->href() may be read only on success and r.error() only on failure, hence two
            // branches. An unexpected success reports what the text was taken for, and a proper
            // failure must also bring a non-empty message.
            if (r)
                ADD_FAILURE() << "parsed as " << r->href();
            else
                EXPECT_FALSE(r.error().empty());
            // The checks below compare against f.href, which is null for this row.
            continue;
        }
        // ASSERT ends the whole test at a row that does not parse, so later rows do not run. A
        // mere difference in a value uses EXPECT and lets the loop go on.
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->href(), f.href);
        if (f.host) {
            // Presence has to be settled first, because dereferencing an empty optional is
            // undefined behaviour.
            ASSERT_TRUE(r->host.has_value());
            EXPECT_EQ(*r->host, f.host);
        } else {
            EXPECT_FALSE(r->host.has_value());
        }
        if (f.port < 0) {
            EXPECT_FALSE(r->port.has_value());
        } else {
            // This compares the optional itself with a number, so an absent port counts as unequal
            // and needs no check of its own. The cast cannot meet a negative value, since the
            // branch above has taken those.
            EXPECT_EQ(r->port, static_cast<std::uint16_t>(f.port));
        }
    }
}

TEST(Url, ResolvesAnAbsolutePath) {
    struct Aufloesung {
        const char* basis;
        const char* ergebnis;
    };
    // Hides the table of the same name at namespace level for the rest of this function.
    const Aufloesung faelle[] = {
        {"http://localhost:8000/unter/seite?x=1#oben", "http://localhost:8000/admin"},
        {"https://a:b@club.example/", "https://a:b@club.example/admin"},
        {"https://club.example", "https://club.example/admin"},
        {"http://[::1]:81/", "http://[::1]:81/admin"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.basis);
        auto basis = parse_url(f.basis);
        ASSERT_TRUE(basis.has_value());
        auto r = resolve_path(*basis, "/admin");
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->href(), f.ergebnis);
    }
    // A mailto address parses, but what follows the scheme is opaque and offers no path hierarchy
    // to resolve against. The parse must therefore succeed and only the resolving fail.
    auto opak = parse_url("mailto:a@b");
    ASSERT_TRUE(opak.has_value());
    EXPECT_FALSE(resolve_path(*opak, "/admin").has_value());
}

// A match needs a query parameter whose whole name is schluessel. A longer name (schluesselbund),
// a value (x=schluessel), the path and the fragment do not count, while a missing or empty value
// still does. The mailto row carries the parameter in its query and expects false because of its
// scheme.
TEST(Url, OneTimeKeyIsTheParameterSchluesselOfAWebAddress) {
    const std::pair<const char*, bool> faelle[] = {
        {"https://club.example/install?schluessel=1f2e&art=verein", true},
        {"http://127.0.0.1:8123/install?art=verein&schluessel=1f2e", true},
        {"http://127.0.0.1:8123/install?schluessel", true},
        {"http://127.0.0.1:8123/install?schluessel=", true},
        {"https://club.example/install?art=verein", false},
        {"https://club.example/install?schluesselbund=1", false},
        {"https://club.example/install?x=schluessel", false},
        {"https://club.example/schluessel=1", false},
        {"https://club.example/#schluessel=1", false},
        {"http://127.0.0.1:8123/", false},
        {"mailto:a@club.example?schluessel=1", false},
    };
    for (const auto& [adresse, erwartet] : faelle) {
        SCOPED_TRACE(adresse);
        auto a = parse_url(adresse);
        // Rows that expect false must parse as well, so that the false comes from the key check
        // and not from a failed parse.
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ(carries_one_time_key(*a), erwartet);
    }
}

}  // namespace

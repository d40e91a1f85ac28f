/*
 * Checks how name and value pairs become the body of a web form, in the given order, with a blank
 * as + and reserved bytes as % and two upper-case hex digits, and how a status number becomes an
 * error text.
 */
#include <gtest/gtest.h>

#include "http.hpp"

using namespace klubwerk::installer;

namespace {

TEST(HttpForm, KodiertWieEinBrowserFormulare) {
    struct Fall {
        HttpFelder felder;
        const char* erwartet;
    } faelle[] = {
        {{{"datei", "klubwerk-1.4.zip"}, {"domain", ""}, {"version", "setup"}},
         "datei=klubwerk-1.4.zip&domain=&version=setup"},
        {{{"a b", "c d"}}, "a+b=c+d"},
        {{{"x", "*-._~"}}, "x=*-._%7E"},
        {{{"x", "&=+/?#%"}}, "x=%26%3D%2B%2F%3F%23%25"},
        {{{"x", "\xC3\xA4\n"}}, "x=%C3%A4%0A"},
        {{}, ""},
    };
    for (const auto& f : faelle) EXPECT_EQ(http_form_kodieren(f.felder), f.erwartet);
}

TEST(HttpForm, StatusFehlerText) { EXPECT_EQ(http_status_fehler(404), "The requested URL returned error: 404"); }

}  // namespace

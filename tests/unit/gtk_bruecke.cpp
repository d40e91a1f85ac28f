// The texts of the GTK host's script bridge, without a display: the reply envelopes and the
// per-launch token baked into the user script.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge.hpp"

namespace klubwerk::host_gtk {
namespace {

TEST(Bruecke, EnvelopesAreJsonTextsAndTheTokenIsFresh) {
    EXPECT_EQ(envelope(std::string(R"({"b":1,"a":[null]})")), R"({"ok":{"b":1,"a":[null]}})");
    EXPECT_EQ(envelope(std::string("null")), R"({"ok":null})");
    EXPECT_EQ(envelope(std::unexpected(std::string("Zeile 1\n„zwei“ \"drei\""))),
              R"({"err":"Zeile 1\n„zwei“ \"drei\""})");
    // Broken UTF-8 in an error text still gives valid JSON.
    auto kaputt = envelope(std::unexpected(std::string("a\xff")));
    EXPECT_TRUE(nlohmann::json::accept(kaputt)) << kaputt;

    const auto a = launch_token(), b = launch_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
    EXPECT_NE(bridge_script(a).find(a), std::string::npos);
}

}  // namespace
}  // namespace klubwerk::host_gtk

// The run-event hook: only the exit event stops the local server.
#include <gtest/gtest.h>

#include "app/start.hpp"
#include "installer/zustand.hpp"
#include "lokal/zustand.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::app {
namespace {

TEST(Laufereignis, OnlyTheExitStopsTheLocalServer) {
    test::AufzeichnenderHost host;
    host::App app(host);
    app.manage<installer::SetupState>();
    auto& lokal = app.manage<lokal::LokalState>();
    // Stands in for a running server; the temporary lock is released at the end of this statement.
    lokal.lock()->port = 8790;

    app_laufereignis(lokal, AppLaufereignis::bereit);
    {
        // The guard has its own block so that the state is unlocked before the hook runs again.
        auto g = lokal.lock();
        EXPECT_EQ(g->port, std::optional<std::uint16_t>(8790));
        EXPECT_FALSE(g->geschlossen);
    }
    app_laufereignis(lokal, AppLaufereignis::beenden);
    {
        // Clearing the port alone would not be enough: geschlossen remains set for a start still
        // under way.
        auto g = lokal.lock();
        EXPECT_FALSE(g->port);
        EXPECT_TRUE(g->geschlossen) << "a start that finishes later must not keep its server";
    }
    EXPECT_FALSE(host.exit_code()) << "the hook requests nothing of the host";
}

}  // namespace
}  // namespace klubwerk::app

// The GTK host's window operations from other threads run on the main thread only, also
// while no event loop holds the main context (before it starts, after it ended). No display
// is needed: nothing here touches GTK.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <glib.h>

#include "host_gtk/gtk_host.hpp"

namespace klubwerk::host_gtk {
namespace {

TEST(GtkHostFaeden, FensterbefehlAusAnderemFadenWartetAufDenHauptfaden) {
    GtkHost host(0, nullptr);
    std::atomic<bool> fertig{false};
    std::expected<void, std::string> ergebnis;
    std::thread faden([&] {
        ergebnis = host.hide("gibt-es-nicht");
        fertig = true;
    });

    // Nobody iterates the main context yet, so the operation must still be waiting. (A host
    // that ran it on the calling thread would be done long before.)
    for (int i = 0; i < 50 && !fertig; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fertig.load()) << "the window operation ran off the main thread";

    while (!fertig) g_main_context_iteration(nullptr, FALSE);
    faden.join();
    ASSERT_FALSE(ergebnis.has_value());
    EXPECT_EQ(ergebnis.error(), "window `gibt-es-nicht` not found");
}

}  // namespace
}  // namespace klubwerk::host_gtk

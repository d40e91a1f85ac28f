// The GTK host's window operations from other threads run on the main thread only, also
// while no event loop holds the main context (before it starts, after it ended); once the loop
// has ended, waiting and later callers get the exit's error. No display is needed: nothing
// here touches GTK.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <glib.h>

#include "host_gtk/gtk_host.hpp"
#include "jobs.hpp"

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

TEST(GtkHostFaeden, NachDemEndeDerSchleifeBekommtJederAufruferDenFehler) {
    MainThreadJobs jobs;
    std::atomic<bool> gelaufen{false};
    std::expected<int, std::string> wartend = 0;
    std::thread faden([&] {
        wartend = jobs.call<int>([&]() -> std::expected<int, std::string> {
            gelaufen = true;
            return 1;
        });
    });
    // Queued or not yet: either way the caller must not wait for ever once the queue stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    jobs.stop();
    faden.join();
    ASSERT_FALSE(wartend.has_value());
    EXPECT_EQ(wartend.error(), "the application is exiting");

    std::expected<int, std::string> spaeter = 0;
    std::thread zweiter([&] { spaeter = jobs.call<int>([]() -> std::expected<int, std::string> { return 1; }); });
    zweiter.join();
    ASSERT_FALSE(spaeter.has_value());
    EXPECT_EQ(spaeter.error(), "the application is exiting");
    EXPECT_FALSE(jobs.post([](bool) {}));

    // Nobody iterated the main loop, so no job ran; the idle sources left find nothing to do.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    EXPECT_FALSE(gelaufen.load());
}

}  // namespace
}  // namespace klubwerk::host_gtk

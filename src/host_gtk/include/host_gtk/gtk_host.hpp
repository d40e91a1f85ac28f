// The host on GTK 3 + WebKitGTK 4.1. The program's own page is served on app://localhost/ in
// the window `main`, which alone gets the script bridge `window.klubwerk`.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/config.hpp"
#include "host/host.hpp"

namespace klubwerk::host_gtk {

// Thread rule: the constructor, start() and run() belong to the main thread, in this order.
// Every method of host::Host may be called from any thread at any time: those that touch GTK
// marshal themselves onto the main loop, and once the loop has ended they fail with "the
// application is exiting" (exit() is then dropped).
class GtkHost final : public host::Host {
public:
    // Main thread. Nothing of GTK is touched here; start() does that.
    GtkHost(int argc, char** argv);
    ~GtkHost() override;

    // Main thread. Sets up GTK and the webview runtime. Fails with the cause (no display, …).
    std::expected<void, std::string> start(host::Config config);
    // Main thread. Creates the configured windows, runs the loop until exit, runs the exit
    // hook; gives the exit code.
    int run();

    // Any thread. Off the main thread each is queued on the main loop and waits for it.
    std::expected<void, std::string> create_window(const host::WindowOptions& options) override;
    bool window_exists(const std::string& label) override;
    std::expected<void, std::string> remove_window(const std::string& label) override;
    std::expected<void, std::string> request_close(const std::string& label) override;
    std::expected<void, std::string> hide(const std::string& label) override;
    std::expected<void, std::string> show(const std::string& label) override;
    std::expected<void, std::string> focus(const std::string& label) override;
    std::expected<void, std::string> eval(const std::string& label, const std::string& script) override;
    std::expected<void, std::string> emit(const std::string& event, const host::Json& payload) override;
    // Any thread. Queued like the above, without waiting.
    void exit(int code) override;
    // Any thread. These run on the calling thread: they touch no GTK state.
    std::expected<void, std::string> open_default(const std::string& address) override;
    std::expected<std::filesystem::path, std::string> resource_dir() override;
    std::expected<std::filesystem::path, std::string> data_dir() override;
    std::expected<std::filesystem::path, std::string> desktop_dir() override;
    std::expected<std::filesystem::path, std::string> temp_dir() override;
    std::expected<std::filesystem::path, std::string> executable_path() override;
    std::vector<std::string> arguments() override;

    // Defined in impl.hpp, for the host's own files.
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace klubwerk::host_gtk

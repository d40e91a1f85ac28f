// The GTK host's state, shared by the files of its concerns: jobs.cpp (the main-thread queue),
// windows.cpp, navigation.cpp, bridge.cpp, asset_scheme.cpp, automation.cpp, icons.cpp and
// gtk_host.cpp (start-up, the loop, the exit). Everything here is for the main thread only,
// except `jobs` and what start() writes before the loop runs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/glib.hpp"
#include "bridge.hpp"
#include "host/host.hpp"
#include "host_gtk/gtk_host.hpp"
#include "jobs.hpp"

namespace klubwerk::host_gtk {

using base::gobject_ptr;
using host::app_origin;
using host::main_window;

struct Window {
    std::string label;
    GtkWidget* window = nullptr;    // owned by GTK as a toplevel
    WebKitWebView* view = nullptr;  // owned by `window`
    host::NavigationHook hook;
    std::string address;  // what the window loads when it opens
    // When its web process last ended; after a second end soon after, the host's error text
    // shows instead and the window stays on it.
    std::optional<std::chrono::steady_clock::time_point> process_ended;
    bool showing_error_text = false;
    GtkHost::Impl* impl = nullptr;
};

struct GtkHost::Impl {
    std::vector<std::string> argv;
    host::Config config;
    bool started = false;
    bool automation = false;
    MainThreadJobs jobs;

    gobject_ptr<WebKitWebContext> context;
    std::map<std::string, std::unique_ptr<Window>> windows;

    // The bridge: its token and main's own content manager, which alone hears the page.
    std::string token;
    gobject_ptr<WebKitUserContentManager> main_content;

    base::handle<GMainLoop, g_main_loop_unref> loop;
    bool loop_running = false;
    bool quit_requested = false;
    int exit_code = 0;
    bool exit_code_set = false;

    // gtk_host.cpp. The first code asked for wins.
    void request_exit(int code);

    // windows.cpp
    Window* find(const std::string& label);
    std::expected<void, std::string> create(const host::WindowOptions& o);
    // Any thread: runs `f` on the main thread with the window `label`, or fails with the
    // host's text when there is none.
    std::expected<void, std::string> with_window(const std::string& label, std::function<void(Window&)> f);
    void window_event(const std::string& label, host::WindowEvent event);

    // navigation.cpp: the window's rules for where its view may go.
    static void connect_navigation(Window& w);

    // bridge.cpp: main's content manager with the user script and the message handler.
    std::expected<void, std::string> install_bridge();
    // What main's next page load is told about its start.
    void set_page_start(PageStart start);

    // asset_scheme.cpp: the program's own origin answered from the asset server, for main only.
    void register_app_scheme();

#ifdef KLUBWERK_AUTOMATION
    // automation.cpp: lets WebDriver drive the view of main.
    void enable_automation();
#endif
};

// icons.cpp. Without usable icons the windows keep the system's default.
void set_default_icons(const std::vector<std::string>& pngs);

}  // namespace klubwerk::host_gtk

// Start-up, the loop and the exit of the GTK host, and the folders and facts it reports.
#include "host_gtk/gtk_host.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <glib-unix.h>

#include "host/url.hpp"
#include "impl.hpp"
#include "platform.hpp"

namespace klubwerk::host_gtk {
namespace {

// Unset and empty variables count alike as no display. Otherwise the text names the display that
// failed, DISPLAY before WAYLAND_DISPLAY: with DISPLAY=":0" it reads "die Anzeige :0 kann nicht
// geöffnet werden".
std::string no_display_text() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return "keine Anzeige gefunden (DISPLAY ist nicht gesetzt)";
    return std::string("die Anzeige ") + (display ? display : wayland) + " kann nicht geöffnet werden";
}

// GLib calls this from the main loop, not inside the signal handler itself, so it may use the
// host's state freely. Keeping the source means a repeated signal lands here again and changes
// nothing.
gboolean on_signal(gpointer data) {
    static_cast<GtkHost::Impl*>(data)->request_exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Main thread only; exit() marshals to it. Asking for 3 and then for 0 leaves 3, so a signal
// during shutdown cannot replace an earlier code.
void GtkHost::Impl::request_exit(int code) {
    if (!exit_code_set) {
        exit_code = code;
        exit_code_set = true;
    }
    // Remembered apart from the loop, because quitting a loop that does not run yet has no effect.
    // run() reads this flag before it enters the loop.
    quit_requested = true;
    if (loop && loop_running) g_main_loop_quit(loop.get());
}

GtkHost::GtkHost(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
    // A null entry becomes an empty string, so the positions of the other arguments stay as they
    // were.
    for (int i = 0; i < argc; ++i) impl_->argv.emplace_back(argv[i] ? argv[i] : "");
}

GtkHost::~GtkHost() = default;

std::expected<void, std::string> GtkHost::start(host::Config config) {
    Impl& m = *impl_;
    // Comes before anything that may ask `jobs` whether it is on the main thread, as exit() and
    // the bridge do.
    m.jobs.set_main_thread();
    m.config = std::move(config);
#ifdef KLUBWERK_AUTOMATION
    for (const auto& a : m.argv)
        if (a == "--automation") m.automation = true;
#endif
    int argc = 0;
    char** argv = nullptr;
    // GTK gets an empty argument list, so it neither reads nor removes the program's own
    // arguments, which arguments() reports unchanged.
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(no_display_text());

    auto data = user_data_folder(m.config.kennung);
    if (!data) return std::unexpected(data.error());
    // The folder that open_default() writes its forwarding pages to.
    remove_old_forwarding_pages(*data / "weiterleitung");
    auto cache = user_cache_folder(m.config.kennung);
    if (!cache) return std::unexpected(cache.error());
    // A persistent store keeps the page's localStorage (the club address) across starts.
    auto store = gobject_ptr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (*data / "webview").c_str(),
                     "base-cache-directory", (*cache / "webview").c_str(), nullptr)));
    m.context = gobject_ptr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(store.get()));
    if (!m.context) return std::unexpected("the webview runtime cannot be set up");

    m.register_app_scheme();
#ifdef KLUBWERK_AUTOMATION
    if (m.automation) m.enable_automation();
#endif
    // Needed before main is created: this makes the launch token and main's content manager.
    if (auto bridge = m.install_bridge(); !bridge) return bridge;

    set_default_icons(m.config.icon_pngs);
    m.loop.reset(g_main_loop_new(nullptr, FALSE));
    g_unix_signal_add(SIGTERM, on_signal, &m);
    g_unix_signal_add(SIGINT, on_signal, &m);
    g_unix_signal_add(SIGHUP, on_signal, &m);
    // Set last, so after a start() that failed on the way run() gives 1 at once.
    m.started = true;
    return {};
}

int GtkHost::run() {
    Impl& m = *impl_;
    if (!m.started) return 1;
    for (const auto& o : m.config.windows) {
        if (auto r = m.create(o); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
    }
    if (m.config.ready_hook) m.config.ready_hook();
    // The ready hook may already have asked for the exit. The loop is then skipped, as it would
    // otherwise run with its quit request lost.
    if (!m.quit_requested) {
        m.loop_running = true;
        g_main_loop_run(m.loop.get());
        m.loop_running = false;
    }
    // Before the exit hook, since the loop no longer turns: a call that waited for it from here on
    // would never come back.
    m.jobs.stop();
    try {
        if (m.config.exit_hook) m.config.exit_hook();
    } catch (...) {
        // The exit goes on; the hook reports nothing.
    }
    return m.exit_code;
}

void GtkHost::exit(int code) {
    if (impl_->jobs.on_main()) {
        impl_->request_exit(code);
        return;
    }
    // Posted without waiting, so the caller goes on before the exit happens. A job that comes back
    // as stopped is dropped, because the program is already ending.
    impl_->jobs.post([this, code](bool stopped) {
        if (!stopped) impl_->request_exit(code);
    });
}

// An address that does not parse, or carries no one-time key, goes to the system's default handler
// as it was given. One with a key takes the longer way through a forwarding page.
std::expected<void, std::string> GtkHost::open_default(const std::string& address) {
    base::gerror error;
    auto parsed = host::parse_url(address);
    if (!parsed || !host::carries_one_time_key(*parsed)) {
        if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, error.out()))
            return std::unexpected(error.message());
        return {};
    }
    // The key must not show in the browser's command line: the browser gets a private page
    // that forwards to the address. It goes to the handler of the address's scheme, not to
    // whatever opens HTML files.
    auto data = user_data_folder(impl_->config.kennung);
    if (!data) return std::unexpected(data.error());
    auto page = forwarding_page(*data / "weiterleitung", parsed->href());
    if (!page) return std::unexpected(page.error());
    auto app = gobject_ptr<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(parsed->scheme.c_str()));
    if (!app) return std::unexpected("no default application for " + parsed->scheme + " addresses");
    // The page's path has to be escaped to be a valid URI, for example a space in a folder name
    // becomes %20.
    base::handle<gchar, g_free> uri(g_filename_to_uri(page->c_str(), nullptr, error.out()));
    if (!uri) return std::unexpected(error.message());
    // A list of one built on the stack, so it must not be freed with g_list_free. `uri` keeps the
    // text and outlives the launch call.
    GList one{uri.get(), nullptr, nullptr};
    if (!g_app_info_launch_uris(app.get(), &one, nullptr, error.out())) return std::unexpected(error.message());
    return {};
}

std::expected<std::filesystem::path, std::string> GtkHost::resource_dir() {
    auto exe = executable_file();
    // Both functions have the same result type, so the error passes through unchanged.
    if (!exe) return exe;
    return exe->parent_path();
}

std::expected<std::filesystem::path, std::string> GtkHost::data_dir() {
    return user_data_folder(impl_->config.kennung);
}
std::expected<std::filesystem::path, std::string> GtkHost::desktop_dir() { return user_desktop_folder(); }
std::expected<std::filesystem::path, std::string> GtkHost::temp_dir() {
    return private_temp_folder(impl_->config.kennung);
}
std::expected<std::filesystem::path, std::string> GtkHost::executable_path() { return executable_file(); }
std::vector<std::string> GtkHost::arguments() { return impl_->argv; }

}  // namespace klubwerk::host_gtk

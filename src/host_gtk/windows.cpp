// Windows by label: create, remove, close, hide, show, focus, evaluate, and their lifetime.
#include <cmath>
#include <cstdio>

#include "host/policy.hpp"
#include "impl.hpp"
#include "window_title.hpp"

namespace klubwerk::host_gtk {
namespace {

std::string not_found(const std::string& label) { return "window `" + label + "` not found"; }

void close_requested(Window& w) { w.impl->window_event(w.label, host::WindowEvent::close_requested); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    close_requested(*static_cast<Window*>(data));
    return FALSE;  // no close request is ever refused
}

// The close rule may have removed the window already; else it goes now.
void close_and_destroy(Window& w) {
    GtkHost::Impl* impl = w.impl;
    const std::string label = w.label;
    close_requested(w);
    if (Window* still = impl->find(label)) gtk_widget_destroy(still->window);
}

// The page asked to close (window.close(), or WebDriver ending its session).
void on_view_close(WebKitWebView*, gpointer data) { close_and_destroy(*static_cast<Window*>(data)); }

constexpr const char* error_text_html =
    "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><title>Klubwerk CMS</title>"
    "<body style=\"font-family: sans-serif; margin: 3rem; line-height: 1.5\">"
    "<h1 style=\"font-size: 1.3rem\">Die Anzeige ist abgestürzt</h1>"
    "<p>Sie ist zweimal kurz hintereinander abgestürzt und wird deshalb nicht noch einmal geladen. "
    "Bitte das Fenster schließen und neu öffnen.</p></body></html>";

// A crash, or WebKit ending a process that was sent to a local file: the window loads again,
// unless it just did so.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->showing_error_text) return;
    const auto now = std::chrono::steady_clock::now();
    if (host::ended_too_often(w->process_ended, now)) {
        w->showing_error_text = true;
        // The window shows why it stays empty; the line says so to whoever started the program.
        std::fprintf(stderr, "Klubwerk CMS: Fenster %s zweimal kurz hintereinander abgestürzt, nicht neu geladen\n",
                     w->label.c_str());
        webkit_web_view_load_html(view, error_text_html, "about:blank");
        return;
    }
    w->process_ended = now;
    if (w->label == main_window) {
        // The page comes back without its start sequence: it must not connect, open or replace
        // a window a second time.
        w->impl->set_page_start({.after_crash = true});
        webkit_web_view_reload(view);
    } else
        webkit_web_view_load_uri(view, w->address.c_str());
}

// X sends no key event for a modifier held before the window appears, so the state is asked.
bool shift_held() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    GdkModifierType mask{};
    if (GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display)))
        gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
    const auto keys = gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display));
    return ((mask | keys) & GDK_SHIFT_MASK) != 0;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    GtkHost::Impl* impl = w->impl;
    const std::string label = w->label;
    if (w->view) g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->window, w);
    impl->windows.erase(label);  // frees w
    impl->window_event(label, host::WindowEvent::destroyed);
    if (impl->windows.empty()) impl->request_exit(0);
}

}  // namespace

Window* GtkHost::Impl::find(const std::string& label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
}

std::expected<void, std::string> GtkHost::Impl::with_window(const std::string& label, std::function<void(Window&)> f) {
    return jobs.call<void>([this, &label, &f]() -> std::expected<void, std::string> {
        Window* w = find(label);
        if (!w) return std::unexpected(not_found(label));
        f(*w);
        return {};
    });
}

void GtkHost::Impl::window_event(const std::string& label, host::WindowEvent event) {
    if (!config.window_events) return;
    try {
        config.window_events(label, event);
    } catch (...) {
        // A failing close rule must not keep the window or take the loop down.
    }
}

std::expected<void, std::string> GtkHost::Impl::create(const host::WindowOptions& o) {
    if (!context) return std::unexpected("the host is not started");
    if (windows.contains(o.label)) return std::unexpected("a window with label `" + o.label + "` already exists");
    const bool is_main = o.label == main_window;

    auto w = std::make_unique<Window>();
    w->label = o.label;
    w->hook = o.navigation;
    w->impl = this;

    auto settings = gobject_ptr<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

    // Only main shares the content manager that hears the bridge.
    auto content =
        is_main ? main_content : gobject_ptr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // A floating reference, which the window takes over below.
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                           settings.get(), "user-content-manager", content.get(),
                                           "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w->window);
    gtk_window_set_title(gw, std::string(window_title(o.title)).c_str());
    gtk_window_set_default_size(gw, static_cast<int>(std::lround(o.width)), static_cast<int>(std::lround(o.height)));
    if (o.min_size) {
        GdkGeometry g{};
        g.min_width = static_cast<int>(std::lround(o.min_size->first));
        g.min_height = static_cast<int>(std::lround(o.min_size->second));
        gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (o.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    if (o.maximized) gtk_window_maximize(gw);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    Window* raw = w.get();
    connect_navigation(*raw);
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), raw);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), raw);
    windows.emplace(o.label, std::move(w));

    raw->address = o.url.empty() ? std::string(app_origin) + "index.html" : o.url;
    if (is_main) set_page_start({.shift = shift_held()});
    webkit_web_view_load_uri(raw->view, raw->address.c_str());
    gtk_widget_show_all(raw->window);
    gtk_window_present(gw);
    return {};
}

std::expected<void, std::string> GtkHost::create_window(const host::WindowOptions& options) {
    return impl_->jobs.call<void>([this, &options] { return impl_->create(options); });
}

bool GtkHost::window_exists(const std::string& label) {
    auto r = impl_->jobs.call<bool>(
        [this, &label]() -> std::expected<bool, std::string> { return impl_->find(label) != nullptr; });
    return r && *r;
}

std::expected<void, std::string> GtkHost::remove_window(const std::string& label) {
    // The destroy handler frees the label before this returns.
    return impl_->with_window(label, [](Window& w) { gtk_widget_destroy(w.window); });
}

std::expected<void, std::string> GtkHost::request_close(const std::string& label) {
    return impl_->with_window(label, close_and_destroy);
}

std::expected<void, std::string> GtkHost::hide(const std::string& label) {
    return impl_->with_window(label, [](Window& w) { gtk_widget_hide(w.window); });
}

std::expected<void, std::string> GtkHost::show(const std::string& label) {
    return impl_->with_window(label, [](Window& w) { gtk_widget_show(w.window); });
}

std::expected<void, std::string> GtkHost::focus(const std::string& label) {
    return impl_->with_window(label, [](Window& w) {
        gtk_window_present(GTK_WINDOW(w.window));
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
}

std::expected<void, std::string> GtkHost::eval(const std::string& label, const std::string& script) {
    return impl_->with_window(label, [&script](Window& w) {
        webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

}  // namespace klubwerk::host_gtk

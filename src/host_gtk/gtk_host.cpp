#include "host_gtk/gtk_host.hpp"

#include <atomic>
#include <cmath>
#include <csignal>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "host_gtk/intern.hpp"

namespace klubwerk::host_gtk {
namespace {

// One owner per GObject reference.
template <class T>
struct GObjectPtr {
    T* p = nullptr;
    GObjectPtr() = default;
    explicit GObjectPtr(T* adopt) : p(adopt) {}
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p = std::exchange(o.p, nullptr);
        }
        return *this;
    }
    ~GObjectPtr() { reset(); }
    void reset() {
        if (p) g_object_unref(p);
        p = nullptr;
    }
    T* get() const { return p; }
};

struct GErrorPtr {
    GError* e = nullptr;
    ~GErrorPtr() {
        if (e) g_error_free(e);
    }
    std::string text() const { return e && e->message ? e->message : "unknown error"; }
};

struct Window {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK as a toplevel
    WebKitWebView* view = nullptr;
    host::NavigationHook hook;
    GtkHost::Impl* impl = nullptr;
};

std::string not_found(const std::string& label) { return "window `" + label + "` not found"; }

constexpr const char* exiting = "the application is exiting";

}  // namespace

struct GtkHost::Impl {
    GtkHost* self = nullptr;
    std::vector<std::string> argv;
    std::thread::id main_thread = std::this_thread::get_id();
    Config config;
    bool started = false;
    bool automation = false;
    std::string token;

    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitUserContentManager> main_content;
    std::map<std::string, std::unique_ptr<Window>> windows;  // main thread only
    GMainLoop* loop = nullptr;
    bool loop_running = false;
    bool quit_requested = false;
    int exit_code = 0;
    bool exit_code_set = false;

    // Jobs for the main thread; failed with `exiting` once the loop has ended.
    std::mutex jobs_mutex;
    bool stopped = false;
    std::deque<std::function<void(bool stopped)>> jobs;

    bool on_main() const { return std::this_thread::get_id() == main_thread; }

    static gboolean run_one_job(gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        std::function<void(bool)> job;
        {
            std::lock_guard lock(impl->jobs_mutex);
            if (impl->jobs.empty()) return G_SOURCE_REMOVE;
            job = std::move(impl->jobs.front());
            impl->jobs.pop_front();
        }
        job(false);
        return G_SOURCE_REMOVE;
    }

    bool post(std::function<void(bool)> job) {
        {
            std::lock_guard lock(jobs_mutex);
            if (stopped) return false;
            jobs.push_back(std::move(job));
        }
        // Always queued: g_main_context_invoke would run the job right here on this thread
        // whenever the loop does not hold the context (before it starts, after it ended).
        g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::run_one_job, this, nullptr);
        return true;
    }

    // Runs `f` on the main thread and waits for its result; directly when already there.
    template <class T>
    std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> f) {
        if (on_main()) return f();
        auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto future = promise->get_future();
        bool posted = post([promise, f = std::move(f)](bool is_stopped) {
            if (is_stopped)
                promise->set_value(std::unexpected(exiting));
            else
                promise->set_value(f());
        });
        if (!posted) return std::unexpected(exiting);
        return future.get();
    }

    void stop_jobs() {
        std::deque<std::function<void(bool)>> rest;
        {
            std::lock_guard lock(jobs_mutex);
            stopped = true;
            rest.swap(jobs);
        }
        for (auto& job : rest) job(true);
    }

    void request_exit(int code) {
        if (!exit_code_set) {
            exit_code = code;
            exit_code_set = true;
        }
        quit_requested = true;
        if (loop && loop_running) g_main_loop_quit(loop);
    }

    Window* find(const std::string& label) {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }

    Window* main_window() { return find("main"); }

    // --- navigation -------------------------------------------------------------------------

    bool decide(Window& w, const std::string& target, bool main_frame) {
        if (w.label == "main") {
            // The page may move only within the program's own origin; nothing is handed on.
            return target.rfind(app_origin, 0) == 0;
        }
        if (!w.hook) return true;
        // Nothing may unwind into WebKit's C callbacks; a failing rule refuses.
        try {
            return w.hook(target, main_frame);
        } catch (...) {
            return false;
        }
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<Window*>(data);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string target = uri ? uri : "";
        // WebKitGTK does not say which frame navigates. Only what the user started (a click, a
        // form) counts as the window's own navigation; loads of embedded frames and scripted
        // redirects are decided by the same rule but never handed to the system.
        const auto kind = webkit_navigation_action_get_navigation_type(action);
        const bool user_started = webkit_navigation_action_is_user_gesture(action) ||
                                  kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                                  kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
        const bool allowed = w->impl->decide(*w, target, user_started || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No second window: an allowed target opens in this one.
            webkit_policy_decision_ignore(decision);
            if (allowed) webkit_web_view_load_uri(w->view, target.c_str());
            return TRUE;
        }
        if (allowed)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // window.open skips decide-policy and asks for a new view here.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
        auto* w = static_cast<Window*>(data);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string target = uri ? uri : "";
        if (!target.empty() && target != "about:blank" && w->impl->decide(*w, target, true))
            webkit_web_view_load_uri(w->view, target.c_str());
        return nullptr;
    }

    // --- window lifetime --------------------------------------------------------------------

    void window_event(const std::string& label, host::WindowEvent event) {
        if (!config.window_events) return;
        try {
            config.window_events(label, event);
        } catch (...) {
            // A failing close rule must not keep the window or take the loop down.
        }
    }

    void close_requested(Window& w) { window_event(w.label, host::WindowEvent::close_requested); }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->impl->close_requested(*w);
        return FALSE;  // no close request is ever refused
    }

    // The page asked to close (window.close(), or WebDriver ending its session).
    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl* impl = w->impl;
        std::string label = w->label;
        impl->close_requested(*w);
        if (Window* still = impl->find(label)) gtk_widget_destroy(still->window);
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        Impl* impl = w->impl;
        const std::string label = w->label;
        if (w->view) g_signal_handlers_disconnect_by_data(w->view, w);
        g_signal_handlers_disconnect_by_data(w->window, w);
        impl->windows.erase(label);  // frees w
        impl->window_event(label, host::WindowEvent::destroyed);
        if (impl->windows.empty()) impl->request_exit(0);
    }

    // --- the bridge ---------------------------------------------------------------------------

    // The reply and its JS context may be touched on the main thread only; the last holder
    // of a pending reply may be a pool thread, so the release is sent there.
    struct PendingReply {
        WebKitScriptMessageReply* reply = nullptr;
        GObjectPtr<JSCContext> js;
        Impl* impl = nullptr;
        std::atomic<bool> answered{false};

        struct Release {
            WebKitScriptMessageReply* reply;
            JSCContext* js;
            bool unanswered;
        };
        static gboolean release(gpointer data) {
            auto* r = static_cast<Release*>(data);
            if (r->unanswered) {
                // A command must never leave the page waiting for ever.
                GObjectPtr<JSCValue> v(jsc_value_new_string(r->js, envelope(std::unexpected("no answer")).c_str()));
                webkit_script_message_reply_return_value(r->reply, v.get());
            }
            webkit_script_message_reply_unref(r->reply);
            g_object_unref(r->js);
            delete r;
            return G_SOURCE_REMOVE;
        }
        ~PendingReply() {
            auto* r = new Release{reply, std::exchange(js.p, nullptr), !answered.load()};
            if (impl->on_main())
                release(r);
            else
                g_idle_add_full(G_PRIORITY_DEFAULT, &PendingReply::release, r, nullptr);
        }
    };

    static void answer_on_main(const std::shared_ptr<PendingReply>& pending, const std::string& text) {
        GObjectPtr<JSCValue> value(jsc_value_new_string(pending->js.get(), text.c_str()));
        webkit_script_message_reply_return_value(pending->reply, value.get());
    }

    static std::function<void(std::expected<std::string, std::string>)> replier(std::shared_ptr<PendingReply> pending) {
        return [pending](std::expected<std::string, std::string> answer) {
            if (pending->answered.exchange(true)) return;
            std::string text = envelope(answer);
            Impl* impl = pending->impl;
            if (impl->on_main()) {
                answer_on_main(pending, text);
                return;
            }
            impl->post([pending, text = std::move(text)](bool is_stopped) {
                if (!is_stopped) answer_on_main(pending, text);
            });
        };
    }

    // Every message is checked: it reached main's own content manager, main shows a page of
    // the program's own origin, and it carries this launch's token.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        auto pending = std::make_shared<PendingReply>();
        pending->reply = webkit_script_message_reply_ref(reply);
        pending->js = GObjectPtr<JSCContext>(static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))));
        pending->impl = impl;
        auto answer = replier(pending);

        std::string name;
        nlohmann::json message;
        if (jsc_value_is_string(value)) {
            gchar* text = jsc_value_to_string(value);
            message = nlohmann::json::parse(text ? text : "", nullptr, false);
            g_free(text);
        }
        if (message.is_object() && message.contains("command") && message["command"].is_string())
            name = message["command"].get<std::string>();

        Window* main = impl->main_window();
        const char* uri = main ? webkit_web_view_get_uri(main->view) : nullptr;
        const bool own_origin = uri && std::string_view(uri).starts_with(app_origin);
        const bool token_ok = message.is_object() && message.contains("token") && message["token"].is_string() &&
                              message["token"].get<std::string>() == impl->token;
        if (!own_origin || !token_ok || name.empty()) {
            answer(std::unexpected("Command " + name + " not allowed by ACL"));
            return TRUE;
        }

        host::DeliveredCommand command{name, message.contains("args") ? message["args"] : nlohmann::json::object(), "main",
                                       answer};
        bool taken = false;
        try {
            taken = impl->config.commands && impl->config.commands(command);
        } catch (const std::exception& e) {
            answer(std::unexpected(std::string(e.what())));
            return TRUE;
        }
        if (!taken) answer(std::unexpected("Command " + name + " not found"));
        return TRUE;
    }

    // --- the program's own origin ---------------------------------------------------------------

    static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        Window* main = impl->main_window();
        // Only main may load the program's own assets; other windows get nothing.
        if (!main || webkit_uri_scheme_request_get_web_view(request) != main->view ||
            std::string_view(webkit_uri_scheme_request_get_uri(request)).rfind(app_origin, 0) != 0) {
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::optional<Delivery> delivery;
        try {
            if (impl->config.assets) delivery = impl->config.assets(path ? path : "/");
        } catch (...) {
        }
        if (!delivery) {
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        auto* body = new std::string(std::move(delivery->body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
        const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
        g_bytes_unref(bytes);
        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
        webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
        webkit_uri_scheme_response_set_content_type(response.get(), delivery->content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        if (delivery->content_security_policy)
            soup_message_headers_append(headers, "Content-Security-Policy", delivery->content_security_policy->c_str());
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // --- WebDriver -------------------------------------------------------------------------------

    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        Window* main = impl->main_window();
        return main ? main->view : nullptr;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, impl->config.product_name.c_str());
        webkit_application_info_set_version(info, static_cast<guint64>(impl->config.version[0]),
                                            static_cast<guint64>(impl->config.version[1]),
                                            static_cast<guint64>(impl->config.version[2]));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
    }

    // --- operations (main thread) ---------------------------------------------------------------

    std::expected<void, std::string> create(const host::WindowOptions& o) {
        if (!context.get()) return std::unexpected("the host is not started");
        if (windows.contains(o.label)) return std::unexpected("a window with label `" + o.label + "` already exists");
        const bool is_main = o.label == "main";

        auto w = std::make_unique<Window>();
        w->label = o.label;
        w->hook = o.navigation;
        w->impl = this;

        GObjectPtr<WebKitSettings> settings(webkit_settings_new());
        webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

        GObjectPtr<WebKitUserContentManager> content;
        WebKitUserContentManager* manager = nullptr;
        if (is_main) {
            manager = main_content.get();
        } else {
            content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
            manager = content.get();
        }
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                               settings.get(), "user-content-manager", manager,
                                               "is-controlled-by-automation", automation ? TRUE : FALSE,
                                               nullptr));

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* gw = GTK_WINDOW(w->window);
        gtk_window_set_title(gw, o.title.c_str());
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
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
        g_signal_connect(w->view, "create", G_CALLBACK(on_create), raw);
        g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), raw);
        g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), raw);
        g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), raw);
        windows.emplace(o.label, std::move(w));

        const std::string url = o.url.empty() ? std::string(app_origin) + "index.html" : o.url;
        webkit_web_view_load_uri(raw->view, url.c_str());
        gtk_widget_show_all(raw->window);
        gtk_window_present(gw);
        return {};
    }

    std::expected<void, std::string> destroy(const std::string& label) {
        Window* w = find(label);
        if (!w) return std::unexpected(not_found(label));
        gtk_widget_destroy(w->window);  // the destroy handler frees the label before this returns
        return {};
    }

    std::expected<void, std::string> close(const std::string& label) {
        Window* w = find(label);
        if (!w) return std::unexpected(not_found(label));
        close_requested(*w);
        // The handler may have removed it already.
        if (Window* still = find(label)) gtk_widget_destroy(still->window);
        return {};
    }

    void load_icons() {
        GList* list = nullptr;
        for (const auto& png : config.icon_pngs) {
            GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
            if (!loader.get()) continue;
            bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
            ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
            GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
            if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
        }
        // Without icons the windows go on with the system's default.
        if (list) gtk_window_set_default_icon_list(list);
        g_list_free_full(list, g_object_unref);
    }

    static gboolean on_signal(gpointer data) {
        static_cast<Impl*>(data)->request_exit(0);
        return G_SOURCE_CONTINUE;
    }
};

GtkHost::GtkHost(int argc, char** argv) : impl_(std::make_unique<Impl>()) {
    impl_->self = this;
    for (int i = 0; i < argc; ++i) impl_->argv.emplace_back(argv[i] ? argv[i] : "");
}

GtkHost::~GtkHost() = default;

std::expected<void, std::string> GtkHost::start(Config config) {
    Impl& m = *impl_;
    m.main_thread = std::this_thread::get_id();
    m.config = std::move(config);
#ifdef KLUBWERK_AUTOMATION
    for (const auto& a : m.argv)
        if (a == "--automation") m.automation = true;
#endif
    int argc = 0;
    char** argv = nullptr;
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if ((!display || !*display) && (!wayland || !*wayland)) return std::unexpected("keine Anzeige gefunden (DISPLAY ist nicht gesetzt)");
        return std::unexpected(std::string("die Anzeige ") + (display ? display : wayland) + " kann nicht geöffnet werden");
    }

    auto data = user_data_folder(m.config.kennung);
    if (!data) return std::unexpected(data.error());
    auto cache = user_cache_folder(m.config.kennung);
    if (!cache) return std::unexpected(cache.error());
    // A persistent store keeps the page's localStorage (the club address) across starts.
    GObjectPtr<WebKitWebsiteDataManager> store(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (*data / "webview").c_str(),
                     "base-cache-directory", (*cache / "webview").c_str(), nullptr)));
    m.context = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(store.get()));
    if (!m.context.get()) return std::unexpected("the webview runtime cannot be set up");

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m.context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_web_context_register_uri_scheme(m.context.get(), "app", &Impl::on_app_scheme, &m, nullptr);

    if (m.automation) {
        webkit_web_context_set_automation_allowed(m.context.get(), TRUE);
        g_signal_connect(m.context.get(), "automation-started", G_CALLBACK(&Impl::on_automation_started), &m);
    }

    m.token = launch_token();
    m.main_content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    const std::string pattern = std::string(app_origin) + "*";
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(bridge_script(m.token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(m.main_content.get(), script);
    webkit_user_script_unref(script);
    g_signal_connect(m.main_content.get(), (std::string("script-message-with-reply-received::") + bridge_handler_name).c_str(),
                     G_CALLBACK(&Impl::on_message), &m);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(m.main_content.get(), bridge_handler_name,
                                                                                 nullptr))
        return std::unexpected("the script bridge cannot be registered");

    m.load_icons();
    m.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, &Impl::on_signal, &m);
    g_unix_signal_add(SIGINT, &Impl::on_signal, &m);
    g_unix_signal_add(SIGHUP, &Impl::on_signal, &m);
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
    if (!m.quit_requested) {
        m.loop_running = true;
        g_main_loop_run(m.loop);
        m.loop_running = false;
    }
    m.stop_jobs();
    try {
        if (m.config.exit_hook) m.config.exit_hook();
    } catch (...) {
        // The exit goes on; the hook reports nothing.
    }
    return m.exit_code;
}

std::expected<void, std::string> GtkHost::create_window(const host::WindowOptions& options) {
    return impl_->call<void>([this, options] { return impl_->create(options); });
}

bool GtkHost::window_exists(const std::string& label) {
    auto r = impl_->call<bool>([this, label]() -> std::expected<bool, std::string> { return impl_->find(label) != nullptr; });
    return r && *r;
}

std::expected<void, std::string> GtkHost::remove_window(const std::string& label) {
    return impl_->call<void>([this, label] { return impl_->destroy(label); });
}

std::expected<void, std::string> GtkHost::request_close(const std::string& label) {
    return impl_->call<void>([this, label] { return impl_->close(label); });
}

std::expected<void, std::string> GtkHost::hide(const std::string& label) {
    return impl_->call<void>([this, label]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (!w) return std::unexpected(not_found(label));
        gtk_widget_hide(w->window);
        return {};
    });
}

std::expected<void, std::string> GtkHost::show(const std::string& label) {
    return impl_->call<void>([this, label]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (!w) return std::unexpected(not_found(label));
        gtk_widget_show(w->window);
        return {};
    });
}

std::expected<void, std::string> GtkHost::focus(const std::string& label) {
    return impl_->call<void>([this, label]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (!w) return std::unexpected(not_found(label));
        gtk_window_present(GTK_WINDOW(w->window));
        gtk_widget_grab_focus(GTK_WIDGET(w->view));
        return {};
    });
}

std::expected<void, std::string> GtkHost::eval(const std::string& label, const std::string& script) {
    return impl_->call<void>([this, label, script]() -> std::expected<void, std::string> {
        Window* w = impl_->find(label);
        if (!w) return std::unexpected(not_found(label));
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    });
}

std::expected<void, std::string> GtkHost::emit(const std::string& event, const host::Json& payload) {
    std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return impl_->call<void>([this, event, text]() -> std::expected<void, std::string> {
        Window* w = impl_->main_window();
        if (!w) return std::unexpected(not_found("main"));
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert(&args, "t", "s", impl_->token.c_str());
        g_variant_dict_insert(&args, "e", "s", event.c_str());
        g_variant_dict_insert(&args, "p", "s", text.c_str());
        static constexpr char body[] = "if (window.__klubwerkEreignis) window.__klubwerkEreignis(t, e, p);";
        webkit_web_view_call_async_javascript_function(w->view, body, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
        return {};
    });
}

void GtkHost::exit(int code) {
    if (impl_->on_main()) {
        impl_->request_exit(code);
        return;
    }
    impl_->post([this, code](bool is_stopped) {
        if (!is_stopped) impl_->request_exit(code);
    });
}

std::expected<void, std::string> GtkHost::open_default(const std::string& address) {
    GErrorPtr error;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error.e)) return std::unexpected(error.text());
    return {};
}

std::expected<std::filesystem::path, std::string> GtkHost::resource_dir() {
    auto exe = executable_file();
    if (!exe) return exe;
    return exe->parent_path();
}

std::expected<std::filesystem::path, std::string> GtkHost::data_dir() { return user_data_folder(impl_->config.kennung); }
std::expected<std::filesystem::path, std::string> GtkHost::desktop_dir() { return user_desktop_folder(); }
std::expected<std::filesystem::path, std::string> GtkHost::temp_dir() { return private_temp_folder(impl_->config.kennung); }
std::expected<std::filesystem::path, std::string> GtkHost::executable_path() { return executable_file(); }
std::vector<std::string> GtkHost::arguments() { return impl_->argv; }

}  // namespace klubwerk::host_gtk

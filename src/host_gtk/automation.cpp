// WebDriver support, only in builds made for it: the automation session drives main's view.
#ifdef KLUBWERK_AUTOMATION

#include "impl.hpp"

namespace klubwerk::host_gtk {
namespace {

using ApplicationInfoRef =
    base::ref_ptr<WebKitApplicationInfo, webkit_application_info_ref, webkit_application_info_unref>;

// Hands the session the view that already exists instead of making a new one, so WebDriver sees
// the same page and bridge as the user. Gives null when there is no main window.
WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data) {
    Window* main = static_cast<GtkHost::Impl*>(data)->find(main_window);
    return main ? main->view : nullptr;
}

// Runs when a WebDriver client asks for a session. The create-web-view handler is connected here
// because the session object does not exist earlier.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<GtkHost::Impl*>(data);
    auto info = ApplicationInfoRef::adopt(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), impl->config.product_name.c_str());
    webkit_application_info_set_version(info.get(), static_cast<guint64>(impl->config.version[0]),
                                        static_cast<guint64>(impl->config.version[1]),
                                        static_cast<guint64>(impl->config.version[2]));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), impl);
}

}  // namespace

// start() calls this once `context` is set, and only when --automation was among the arguments.
void GtkHost::Impl::enable_automation() {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
}

}  // namespace klubwerk::host_gtk

#endif

// The start-up benchmark's baseline: the least a GTK + WebKitGTK program does to show a page
// from a custom scheme. One window, one view, one small page with one inline script, nothing
// of ours linked. Started with --automation it lets WebDriver drive it, so that it is timed
// exactly like the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

namespace {

const char seite[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Basis</title></head>"
    "<body><h1>Basis</h1><script>document.documentElement.dataset.skript = \"ok\";</script></body></html>";

WebKitWebView* ansicht = nullptr;

void seite_liefern(WebKitURISchemeRequest* anfrage, gpointer) {
    GInputStream* strom = g_memory_input_stream_new_from_data(seite, sizeof seite - 1, nullptr);
    webkit_uri_scheme_request_finish(anfrage, strom, sizeof seite - 1, "text/html");
    g_object_unref(strom);
}

WebKitWebView* ansicht_fuer_sitzung(WebKitAutomationSession*, gpointer) { return ansicht; }

void automation_gestartet(WebKitWebContext*, WebKitAutomationSession* sitzung, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "basis-fenster");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(sitzung, info);
    webkit_application_info_unref(info);
    g_signal_connect(sitzung, "create-web-view", G_CALLBACK(ansicht_fuer_sitzung), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
    gtk_init(&argc, &argv);

    WebKitWebContext* kontext = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(kontext, "basis", seite_liefern, nullptr, nullptr);
    if (automation) {
        webkit_web_context_set_automation_allowed(kontext, TRUE);
        g_signal_connect(kontext, "automation-started", G_CALLBACK(automation_gestartet), nullptr);
    }

    GtkWidget* fenster = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(fenster), 760, 680);
    ansicht = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", kontext, "is-controlled-by-automation",
                                           automation ? TRUE : FALSE, nullptr));
    gtk_container_add(GTK_CONTAINER(fenster), GTK_WIDGET(ansicht));
    g_signal_connect(fenster, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(ansicht, "basis://localhost/index.html");
    gtk_widget_show_all(fenster);
    gtk_main();
    return 0;
}

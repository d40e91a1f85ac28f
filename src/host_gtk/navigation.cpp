// Where a window's view may go: decide-policy for navigations, new-window actions and the main
// frame's responses, and the `create` signal that window.open raises instead.
#include "host/policy.hpp"
#include "impl.hpp"

namespace klubwerk::host_gtk {
namespace {

bool decide(Window& w, const std::string& target, bool main_frame) {
    return host::navigation_allowed(w.label, w.hook, w.showing_error_text, target, main_frame);
}

std::string target_of(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
}

void answer(WebKitPolicyDecision* decision, bool allowed) {
    if (allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
}

// WebKitGTK does not say which frame a navigation action is for. What the user clicked is
// judged as the window's own before the request leaves; other web loads pass as a frame's and
// the main frame's are judged again when their response (after any redirect) arrives.
gboolean on_navigation(Window& w, WebKitPolicyDecision* decision, bool new_window) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string target = target_of(action);
    const auto kind = webkit_navigation_action_get_navigation_type(action);
    const bool clicked = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                         kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    // A new window is always the window's own: it would load in this one.
    const host::Stage stage =
        new_window ? host::Stage::main_frame
                   : host::navigation_stage(target, clicked, webkit_navigation_action_is_user_gesture(action));
    const bool allowed = decide(w, target, stage == host::Stage::main_frame);
    if (new_window) {
        // No second window: an allowed target opens in this one.
        webkit_policy_decision_ignore(decision);
        if (allowed) webkit_web_view_load_uri(w.view, target.c_str());
        return TRUE;
    }
    answer(decision, allowed);
    return TRUE;
}

gboolean on_response(Window& w, WebKitPolicyDecision* decision) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (w.label == main_window || !webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
        return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
    if (decide(w, uri ? uri : "", true)) return FALSE;  // WebKit shows or downloads as it would
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* w = static_cast<Window*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: return on_navigation(*w, decision, false);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: return on_navigation(*w, decision, true);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: return on_response(*w, decision);
        default: return FALSE;
    }
}

// A foreign main-frame load that fails before any response was never judged as the window's
// own. Judged now, it goes to the system once and the window stays on its page instead of
// showing the engine's error page for that address.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->label == main_window || w->showing_error_text || !uri || !host::judge_failed_load(uri)) return FALSE;
    // A refusal or a cancel ended the load after it was judged.
    if (error->domain == WEBKIT_POLICY_ERROR ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    if (decide(*w, uri, true)) return FALSE;  // the site's own address: the engine's error page
    return TRUE;
}

// window.open skips decide-policy and asks for a new view here.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const std::string target = target_of(action);
    if (!target.empty() && target != "about:blank" && decide(*w, target, true))
        webkit_web_view_load_uri(w->view, target.c_str());
    return nullptr;
}

}  // namespace

void GtkHost::Impl::connect_navigation(Window& w) {
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
    g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
}

}  // namespace klubwerk::host_gtk

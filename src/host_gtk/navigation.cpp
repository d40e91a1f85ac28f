// Where a window's view may go: decide-policy for navigations and new-window actions, and the
// `create` signal that window.open raises instead.
#include "impl.hpp"

namespace klubwerk::host_gtk {
namespace {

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

std::string target_of(WebKitNavigationAction* action) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string target = target_of(action);
    // WebKitGTK does not say which frame navigates. Only what the user started (a click, a
    // form) counts as the window's own navigation; loads of embedded frames and scripted
    // redirects are decided by the same rule but never handed to the system.
    const auto kind = webkit_navigation_action_get_navigation_type(action);
    const bool user_started = webkit_navigation_action_is_user_gesture(action) ||
                              kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                              kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
    const bool allowed = decide(*w, target, user_started || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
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
}

}  // namespace klubwerk::host_gtk

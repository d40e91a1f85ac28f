#include "host/policy.hpp"

namespace klubwerk::host {

bool is_app_origin(std::string_view address) { return address.starts_with(app_origin); }

std::expected<DeliveredCommand, std::string> check_bridge_message(const BridgeMessage& message,
                                                                  std::string_view token) {
    const Json parsed = Json::parse(message.text, nullptr, false);
    std::string name;
    if (parsed.is_object() && parsed.contains("command") && parsed["command"].is_string())
        name = parsed["command"].get<std::string>();
    const bool own_origin =
        message.sender == main_window && message.sender_address && is_app_origin(*message.sender_address);
    const bool token_ok = parsed.is_object() && parsed.contains("token") && parsed["token"].is_string() &&
                          parsed["token"].get<std::string>() == token;
    if (!own_origin || !token_ok || name.empty()) return std::unexpected("Command " + name + " not allowed by ACL");
    return DeliveredCommand{
        name, parsed.contains("args") ? parsed["args"] : Json::object(), std::string(message.sender), {}};
}

bool navigation_allowed(std::string_view label, const NavigationHook& hook, bool showing_error_text,
                        const std::string& target, bool main_frame) {
    if (showing_error_text) return target == "about:blank";
    // The page may move only within the program's own origin; nothing is handed on.
    if (label == main_window) return is_app_origin(target);
    if (!hook) return true;
    // Nothing may unwind into the engine's callbacks; a failing rule refuses.
    try {
        return hook(target, main_frame);
    } catch (...) {
        return false;
    }
}

bool site_navigation(Host& host, std::string_view target, bool main_frame,
                     const std::function<bool(const ParsedUrl&)>& on_site) {
    auto address = parse_url(target);
    if (!address) return false;
    if (on_site(*address)) return true;
    // Embedded frames (a video, a map) may come from anywhere on the web; they never go to the
    // system.
    if (!main_frame) return may_load_in_frame(*address);
    // Mail and telephone links have no host and still go to their programs.
    if (is_default_handler_scheme(address->scheme)) (void)host.open_default(address->href());
    return false;
}

Stage navigation_stage(std::string_view target, bool clicked, bool gesture) {
    auto address = parse_url(target);
    if (!address) return Stage::main_frame;
    // A click is taken as the window's own, so that a foreign link never reaches the network:
    // a click inside an embedded frame then goes to the system as well.
    if (clicked) return Stage::main_frame;
    // Web loads produce a response, where the main frame is known. A consent button that
    // creates an embedded video is a gesture too, so gestures wait for it.
    if (is_web_address(*address)) return Stage::at_response;
    // Mail and telephone links have no response: a gesture makes them the window's own.
    return gesture ? Stage::main_frame : Stage::sub_frame;
}

bool judge_failed_load(std::string_view target) {
    auto address = parse_url(target);
    return address && is_web_address(*address);
}

bool ended_too_often(std::optional<std::chrono::steady_clock::time_point> last,
                     std::chrono::steady_clock::time_point now) {
    return last && now - *last < restart_interval;
}

}  // namespace klubwerk::host

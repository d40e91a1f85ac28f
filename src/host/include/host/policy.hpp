// What every host decides for its windows apart from its engine: which messages of the page
// are commands, where a window's view may go, at which stage a navigation is judged, and when
// an ended web process is not restarted. The host implementations and the recording host of
// the tests apply these; the engine only reports what happened.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "host/url.hpp"

namespace klubwerk::host {

// True iff `address` lies on the program's own origin, app_origin.
bool is_app_origin(std::string_view address);

// A message of the script bridge as the host received it: the label of the window whose page
// posted it, that page's current address (none while it has none) and the message's text,
// {"command": …, "args": …, "token": …}.
struct BridgeMessage {
    std::string_view sender;
    std::optional<std::string_view> sender_address;
    std::string_view text;
};

// A command only when posted by main on the program's own origin with this launch's token;
// anything else is refused with "Command {name} not allowed by ACL". The command's `reply` is
// left for the host to set.
std::expected<DeliveredCommand, std::string> check_bridge_message(const BridgeMessage& message, std::string_view token);

// Where the view of a window may go. While it shows the host's error text after repeated ends
// of its web process it stays there; main stays on the program's own origin and hands nothing
// on; any other window asks its hook (none: everything), and a hook that throws refuses.
bool navigation_allowed(std::string_view label, const NavigationHook& hook, bool showing_error_text,
                        const std::string& target, bool main_frame);

// The rule of a window that shows one website (`club`, `lokal`): the addresses `on_site` takes
// load; an embedded frame may load any web address and never goes to the system; in the main
// frame, a web, mail or telephone address elsewhere goes to the system's default handler (its
// failure changes nothing) and the window stays where it is.
bool site_navigation(Host& host, std::string_view target, bool main_frame,
                     const std::function<bool(const ParsedUrl&)>& on_site);

// An engine whose navigation action does not say which frame navigates (WebKitGTK's) judges
// at one of these stages; its response stage says which frame it is.
enum class Stage {
    main_frame,   // judge now as the window's own navigation, before the request leaves
    sub_frame,    // judge now as a frame's load; nothing goes to the system
    at_response,  // a frame's load now, and the main frame's again when its response arrives
};

// `clicked`: a link followed or a form sent; `gesture`: started by the user in some other way.
Stage navigation_stage(std::string_view target, bool clicked, bool gesture);

// A main-frame load of a web address that failed before any response never reached the
// response stage, where the main frame is judged; it is judged when it fails.
bool judge_failed_load(std::string_view target);

// A web process that ends again this soon after the last end is not restarted.
inline constexpr std::chrono::seconds restart_interval{10};

bool ended_too_often(std::optional<std::chrono::steady_clock::time_point> last,
                     std::chrono::steady_clock::time_point now);

}  // namespace klubwerk::host

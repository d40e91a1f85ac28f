// The texts of the script bridge, apart from WebKit: the user script that defines
// window.klubwerk in main's own pages, its per-launch token and the reply envelope.
#pragma once

#include <expected>
#include <string>

namespace klubwerk::host_gtk {

// Any thread. 16 bytes of the system's generator as hex.
std::string launch_token();

// What the page's start sequence is told: Shift was held when main's page was set up (X sends
// no key event for a modifier held before the window appears), or the page is loaded again
// after its web process ended (it then starts nothing of its own).
struct PageStart {
    bool shift = false;
    bool after_crash = false;
};

// Any thread.
std::string bridge_script(const std::string& token, PageStart start = {});

// Any thread. {"ok": value} / {"err": "text"}, as JSON text (JSC would reorder object keys).
std::string envelope(const std::expected<std::string, std::string>& answer);

}  // namespace klubwerk::host_gtk

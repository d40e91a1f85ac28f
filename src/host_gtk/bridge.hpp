// The texts of the script bridge, apart from WebKit: the user script that defines
// window.klubwerk in main's own pages, its per-launch token and the reply envelope.
#pragma once

#include <expected>
#include <string>

namespace klubwerk::host_gtk {

// Any thread. 16 bytes of the system's generator as hex.
std::string launch_token();

// Any thread.
std::string bridge_script(const std::string& token);

// Any thread. {"ok": value} / {"err": "text"}, as JSON text (JSC would reorder object keys).
std::string envelope(const std::expected<std::string, std::string>& answer);

}  // namespace klubwerk::host_gtk

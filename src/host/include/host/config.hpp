// What the program gives its host when it starts: names, version, the windows, the server of
// its own origin and the handlers of the page's commands, window events and the run's hooks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace klubwerk::host {

// One answer of the program's own origin.
struct Delivery {
    std::string path;  // the asset found, "/index.html"
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // HTML only
};
using AssetServer = std::function<std::optional<Delivery>(const std::string& path)>;

struct Config {
    std::string kennung;       // names the per-user data folder
    std::string product_name;  // application name reported to WebDriver
    int version[3] = {0, 0, 0};
    std::vector<WindowOptions> windows;  // created when the loop starts; main shows its url
    // The handlers and hooks are called on the main thread.
    AssetServer assets;
    CommandHandler commands;
    WindowEventHandler window_events;
    std::function<void()> ready_hook;    // once, when the configured windows exist
    std::function<void()> exit_hook;     // once, after the loop has ended
    std::vector<std::string> icon_pngs;  // default window icon list
};

}  // namespace klubwerk::host

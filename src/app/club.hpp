// The club window, the window close rules and external links.
#pragma once

#include <expected>
#include <string>

#include "host/host.hpp"

namespace klubwerk::app {

using Ergebnis = std::expected<host::Json, std::string>;

Ergebnis open_club(host::App& app, const std::string& url, const std::string& title);
Ergebnis extern_oeffnen(host::App& app, const std::string& url);

// The window-event handler for all windows.
void app_fensterereignis(host::App& app, const std::string& label, host::WindowEvent event);

}  // namespace klubwerk::app

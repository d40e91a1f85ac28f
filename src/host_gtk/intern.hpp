// Pieces of the GTK host that need no GTK: folders, the bridge script, its envelopes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "host/host.hpp"

namespace klubwerk::host_gtk {

inline constexpr const char* app_origin = "app://localhost/";
inline constexpr const char* bridge_handler_name = "klubwerk";

std::expected<std::filesystem::path, std::string> executable_file();
std::expected<std::filesystem::path, std::string> user_data_folder(const std::string& kennung);
std::expected<std::filesystem::path, std::string> user_cache_folder(const std::string& kennung);
std::expected<std::filesystem::path, std::string> user_desktop_folder();
std::expected<std::filesystem::path, std::string> private_temp_folder(const std::string& kennung);

// 16 random bytes as hex, from the system's generator.
std::string launch_token();

// The user script that defines window.klubwerk in main's own pages.
std::string bridge_script(const std::string& token);

// {"ok": value} / {"err": "text"}, as JSON text (JSC would reorder object keys).
std::string envelope(const std::expected<std::string, std::string>& answer);

}  // namespace klubwerk::host_gtk

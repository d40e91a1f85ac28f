// What the GTK host asks of the operating system: the per-user folders and the program file.
// platform_linux.cpp answers for Linux (the XDG folders, /proc).
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace klubwerk::host_gtk {

// Any thread, each of them.
std::expected<std::filesystem::path, std::string> executable_file();
// The folders named by `kennung` are created on the way, private to the user (0700).
std::expected<std::filesystem::path, std::string> user_data_folder(const std::string& kennung);
std::expected<std::filesystem::path, std::string> user_cache_folder(const std::string& kennung);
std::expected<std::filesystem::path, std::string> user_desktop_folder();
std::expected<std::filesystem::path, std::string> private_temp_folder(const std::string& kennung);

}  // namespace klubwerk::host_gtk

// What the GTK host asks of the operating system: the per-user folders, the program file and
// random bytes. platform_linux.cpp answers for Linux (the XDG folders, /proc, getrandom).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace klubwerk::host_gtk {

// Any thread, each of them.
std::expected<std::filesystem::path, std::string> executable_file();
// The folders named by `kennung` are created on the way, private to the user (0700).
std::expected<std::filesystem::path, std::string> user_data_folder(const std::string& kennung);
std::expected<std::filesystem::path, std::string> user_cache_folder(const std::string& kennung);
std::expected<std::filesystem::path, std::string> user_desktop_folder();
std::expected<std::filesystem::path, std::string> private_temp_folder(const std::string& kennung);

// Fills `out` from the system's generator; throws when it fails.
void system_random(std::span<unsigned char> out);

}  // namespace klubwerk::host_gtk

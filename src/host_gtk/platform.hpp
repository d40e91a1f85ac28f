// What the GTK host asks of the operating system: the per-user folders and the program file.
// platform_linux.cpp answers for Linux (the XDG folders, /proc).
#pragma once

#include <chrono>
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

// Every local user reads a process's command line here, so an address that carries a secret
// goes to the browser as a page that forwards to it. The page is a new file in `folder` (made
// private on the way) with a random name, created with mode 0600 and never through a link,
// complete before its path is returned. Pages older than `forwarding_page_age` are removed
// first: by then the browser has read them.
std::expected<std::filesystem::path, std::string> forwarding_page(const std::filesystem::path& folder,
                                                                  const std::string& address);
void remove_old_forwarding_pages(const std::filesystem::path& folder);
inline constexpr std::chrono::minutes forwarding_page_age{10};

}  // namespace klubwerk::host_gtk

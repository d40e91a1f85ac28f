#include <cerrno>
#include <cstdlib>

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/system_error.hpp"
#include "platform.hpp"

namespace fs = std::filesystem;

namespace klubwerk::host_gtk {
namespace {

std::expected<fs::path, std::string> home() {
    if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return std::unexpected("no home folder");
}

// $VAR when it is an absolute path, else $HOME/fallback (the XDG base directory rule).
std::expected<fs::path, std::string> xdg(const char* variable, const char* fallback) {
    if (const char* v = std::getenv(variable); v && *v == '/') return fs::path(v);
    auto h = home();
    if (!h) return h;
    return *h / fallback;
}

// Creates the parents as usual and the folder itself private to the user.
std::expected<fs::path, std::string> private_folder(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) return std::unexpected(base::system_error_text(ec));
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(base::system_error_text(errno));
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(base::system_error_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(p.string() + " is not a folder of this user");
    if ((st.st_mode & 0777) != 0700 && ::chmod(p.c_str(), 0700) != 0)
        return std::unexpected(base::system_error_text(errno));
    return p;
}

}  // namespace

std::expected<fs::path, std::string> executable_file() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(base::system_error_text(ec));
    return p;
}

std::expected<fs::path, std::string> user_data_folder(const std::string& kennung) {
    auto basis = xdg("XDG_DATA_HOME", ".local/share");
    if (!basis) return basis;
    return private_folder(*basis / kennung);
}

std::expected<fs::path, std::string> user_cache_folder(const std::string& kennung) {
    auto basis = xdg("XDG_CACHE_HOME", ".cache");
    if (!basis) return basis;
    return private_folder(*basis / kennung);
}

std::expected<fs::path, std::string> private_temp_folder(const std::string& kennung) {
    auto cache = user_cache_folder(kennung);
    if (!cache) return cache;
    return private_folder(*cache / "tmp");
}

std::expected<fs::path, std::string> user_desktop_folder() {
    // GLib reads user-dirs.dirs of the XDG user directories and falls back to ~/Desktop.
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); d && *d) return fs::path(d);
    auto h = home();
    if (!h) return h;
    return *h / "Desktop";
}

}  // namespace klubwerk::host_gtk

/*
 * Answers for the user's folders and the program file on Linux, and writes short-lived HTML pages
 * that send the browser on to an address. Folder paths come from the environment or the password
 * database and, except for the desktop, pass through private_folder before they are returned.
 * forwarding_page uses the same check, clears out old pages, and only then writes a new one.
 * Failures come back as text in std::expected; the clearing of old pages reports none.
 */
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.hpp"
#include "base/fd_io.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/system_error.hpp"
#include "platform.hpp"

namespace fs = std::filesystem;

namespace klubwerk::host_gtk {
namespace {

std::expected<fs::path, std::string> home() {
    // Only an absolute HOME counts; otherwise the entry of the real user id is used, and its path
    // is copied out of getpwuid's static storage.
    if (const char* h = std::getenv("HOME"); h && *h == '/') return fs::path(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return std::unexpected("no home folder");
}

// $VAR when it is an absolute path, else $HOME/fallback (the XDG base directory rule).
std::expected<fs::path, std::string> xdg(const char* variable, const char* fallback) {
    // With XDG_CACHE_HOME set to "cache", the first character is no slash, so the value is ignored
    // and $HOME/.cache is used.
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
    // EEXIST is let through because the folder is normally there from an earlier run; owner and
    // type are tested next.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(base::system_error_text(errno));
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(base::system_error_text(errno));
    // The effective user id is compared, since that is the one mkdir gives to a new folder.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(p.string() + " is not a folder of this user");
    if ((st.st_mode & 0777) != 0700 && ::chmod(p.c_str(), 0700) != 0)
        return std::unexpected(base::system_error_text(errno));
    return p;
}

// The names are built from these two and recognised by them on removal; after a change, pages with
// the old names would stay behind.
constexpr std::string_view page_prefix = "weiter-";
constexpr std::string_view page_suffix = ".html";

// For a text and a double-quoted attribute value alike.
std::string html_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The script replaces the page in the history, so "back" does not land on it again; the
// refresh serves a browser without scripts; the referrer stays empty either way.
std::string forwarding_html(const std::string& address) {
    // The escaped address stands in the refresh, the link and its text. The script reads it back
    // from the link's href, so it never needs escaping for JavaScript.
    const std::string a = html_escaped(address);
    return "<!doctype html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
           "<meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0; url=" +
           a + "\"><title>Klubwerk CMS</title></head>\n<body><p><a id=\"ziel\" href=\"" + a + "\">" + a +
           "</a></p>\n<script>location.replace(document.getElementById(\"ziel\").href);</script>"
           "</body></html>\n";
}

}  // namespace

void remove_old_forwarding_pages(const fs::path& folder) {
    // Ten minutes are 600 seconds: at time 1000 the limit is 400, so a page from 400 goes and one
    // from 401 stays.
    const auto limit = ::time(nullptr) - std::chrono::seconds(forwarding_page_age).count();
    std::error_code ec;
    // A folder that is missing or cannot be read ends the loop through `ec` without an exception,
    // as removal is only tidying up.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(page_prefix) || !name.ends_with(page_suffix)) continue;
        // The entry's own time, never a link's target; unlink removes the entry alone.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && st.st_mtim.tv_sec <= limit) ::unlink(it->path().c_str());
    }
}

std::expected<fs::path, std::string> forwarding_page(const fs::path& folder, const std::string& address) {
    // Comes first, so that the removal and the new page work in a folder already checked and
    // private.
    auto private_dir = private_folder(folder);
    if (!private_dir) return private_dir;
    remove_old_forwarding_pages(*private_dir);

    std::array<unsigned char, 16> bytes{};
    // An exception from the random source becomes error text here, as callers are told of failures
    // through the return value.
    try {
        base::system_random(bytes);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    const fs::path file = *private_dir / (std::string(page_prefix) + base::hex_lower(bytes) + std::string(page_suffix));
    // O_EXCL turns an existing name into an error instead of overwriting it, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    base::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(base::system_error_text(errno));
    const std::string content = forwarding_html(address);
    auto written = base::fd_write_all(fd.get(), content);
    std::optional<base::SystemError> error;
    if (!written) error = written.error();
    // Closed by hand because close can report a late write error that a destructor would swallow;
    // release gives up ownership first, so it is not closed twice. An earlier write error takes
    // precedence.
    if (::close(fd.release()) != 0 && !error) error = base::last_system_error();
    // The error was stored before unlink runs, so a changed errno cannot alter the message.
    if (error) {
        ::unlink(file.c_str());
        return std::unexpected(error->text());
    }
    return file;
}

std::expected<fs::path, std::string> executable_file() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(base::system_error_text(ec));
    return p;
}

std::expected<fs::path, std::string> user_data_folder(const std::string& kennung) {
    auto root = xdg("XDG_DATA_HOME", ".local/share");
    if (!root) return root;
    return private_folder(*root / kennung);
}

std::expected<fs::path, std::string> user_cache_folder(const std::string& kennung) {
    auto root = xdg("XDG_CACHE_HOME", ".cache");
    if (!root) return root;
    return private_folder(*root / kennung);
}

// Fails with the cache folder's own error when that cannot be used; tmp is then not attempted.
std::expected<fs::path, std::string> private_temp_folder(const std::string& kennung) {
    auto cache = user_cache_folder(kennung);
    if (!cache) return cache;
    return private_folder(*cache / "tmp");
}

// GLib keeps ownership of its string, so the path is a copy. The folder may not exist.
std::expected<fs::path, std::string> user_desktop_folder() {
    // GLib reads user-dirs.dirs of the XDG user directories and falls back to ~/Desktop.
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); d && *d) return fs::path(d);
    auto h = home();
    if (!h) return h;
    return *h / "Desktop";
}

}  // namespace klubwerk::host_gtk

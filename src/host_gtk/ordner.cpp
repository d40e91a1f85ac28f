/*
 * Finds the user's data, cache, temp and desktop folders and the program file, and builds the text
 * that page and host exchange. Data and cache lookups go through xdg, which falls back on home,
 * and then private_folder, which creates and checks the result. Failures there come back as text
 * in std::expected, while launch_token throws. bridge_script builds a token into the page's
 * script, which expects replies in the shape envelope writes.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <glib.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_gtk/intern.hpp"

namespace fs = std::filesystem;

namespace klubwerk::host_gtk {
namespace {

// For code 2 in the C locale: "No such file or directory (os error 2)".
std::string system_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::expected<fs::path, std::string> home() {
    // A relative or empty HOME is passed over and the password database is asked instead, so the
    // result does not depend on the working directory.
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
    if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    // An existing entry is no failure yet; the checks below decide whether it can be used.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link at this place fails the directory test
    // even when it points to a folder.
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(system_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected(p.string() + " is not a folder of this user");
    // Reached with other bits when the folder existed before, say as 0755; it is then narrowed to
    // 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(p.c_str(), 0700) != 0) return std::unexpected(system_text(errno));
    return p;
}

}  // namespace

std::expected<fs::path, std::string> executable_file() {
    std::error_code ec;
    // The kernel keeps this link for the running process, so the answer depends on neither argv[0]
    // nor the working directory.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    return p;
}

// `kennung` has to be a relative name, because joining an absolute path with / would replace the
// base. Only the last folder is made 0700; missing parents get the usual mode.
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

// Going through user_cache_folder applies the owner and mode checks to the cache folder first,
// then to tmp inside it.
std::expected<fs::path, std::string> private_temp_folder(const std::string& kennung) {
    auto cache = user_cache_folder(kennung);
    if (!cache) return cache;
    return private_folder(*cache / "tmp");
}

// Unlike the folders above, this one is neither created nor checked, so the path may not exist.
std::expected<fs::path, std::string> user_desktop_folder() {
    // GLib reads user-dirs.dirs of the XDG user directories and falls back to ~/Desktop.
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); d && *d) return fs::path(d);
    auto h = home();
    if (!h) return h;
    return *h / "Desktop";
}

std::string launch_token() {
    unsigned char bytes[16];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal; `have`
        // counts what has arrived and the loop fetches the rest.
        ssize_t n = getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the system random generator failed");
        }
        have += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string token;
    // High half first, so byte 0xaf becomes "af" and 16 bytes give 32 digits.
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

std::string envelope(const std::expected<std::string, std::string>& answer) {
    // The answer is pasted in as it is and must already be JSON text: 3 gives {"ok":3}. The error
    // is plain text, quoted by dump, and the replace handler keeps invalid UTF-8 in it from
    // throwing.
    if (answer) return "{\"ok\":" + *answer + "}";
    return "{\"err\":" + host::Json(answer.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

// The token goes unescaped into a JavaScript string, so it must hold no quote, backslash or line
// break; launch_token's hex digits meet that. In the script, invoke rejects when the reply has its
// own "err" key, and events loop over a copy of the listeners, so a handler may unregister while
// it runs.
std::string bridge_script(const std::string& token) {
    // Captures the message handler before any page script runs, so the page cannot reach the
    // token through a replaced postMessage. Events carry the token too, so only native code
    // can raise them.
    return R"JS((() => {
  "use strict";
  const token = ")JS" + token + R"JS(";
  const handler = window.webkit.messageHandlers.)JS" + bridge_handler_name + R"JS(;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();
  let next = 1;
  const invoke = (command, args) => new Promise((resolve) => {
    resolve(post(stringify({ token, command: String(command), args: args === undefined ? {} : args })));
  }).then((text) => {
    const answer = parse(text);
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
  });
  const listen = (event, handlerFn) => {
    const id = next++;
    listeners.set(id, { event: String(event), handlerFn });
    return Promise.resolve(() => { listeners.delete(id); });
  };
  Object.defineProperty(window, "__klubwerkEreignis", {
    value: (t, event, payloadText) => {
      if (t !== token) return;
      const payload = parse(payloadText);
      for (const l of [...listeners.values()]) {
        if (l.event !== event) continue;
        try { l.handlerFn({ event, payload }); } catch (e) { console.error(e); }
      }
    },
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "klubwerk", {
    value: Object.freeze({ invoke, listen }),
    writable: false, configurable: false, enumerable: true,
  });
})();
)JS";
}

}  // namespace klubwerk::host_gtk

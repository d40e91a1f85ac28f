// The webview host as the core sees it. The GTK implementation lives in host_gtk; tests use
// a recording implementation. Every method may be called from any thread: the implementation
// marshals onto the main loop itself and, where a result is returned, waits for it.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"

namespace klubwerk::host {

using base::Json;

// The window that shows the program's own page; it alone hears the page's commands.
inline constexpr const char* main_window = "main";
// The program's own origin, where main's page is served. It never changes: the page's storage
// belongs to it.
inline constexpr const char* app_origin = "app://localhost/";

// Answer of a navigation hook. `main_frame` is true when the navigation is judged as the
// window's own: a link followed or a form sent in any frame, a new window, a mail or telephone
// link the user started, and a main frame's response. It is false for the other loads of
// embedded frames, which may load any web address but are never handed to the system's default
// handler.
using NavigationHook = std::function<bool(const std::string& target, bool main_frame)>;

struct WindowOptions {
    std::string label;
    std::string url;  // the address to show; empty: the host's own page (app://localhost/index.html)
    std::string title;
    double width = 800;  // inner size, logical pixels (the size when restored)
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    bool maximized = false;
    bool centered = false;
    NavigationHook navigation;  // empty: everything allowed
};

enum class WindowEvent { close_requested, destroyed, other };

class Host {
public:
    virtual ~Host() = default;

    // Windows by label. create_window fails with the host's text when the label is taken.
    virtual std::expected<void, std::string> create_window(const WindowOptions& options) = 0;
    virtual bool window_exists(const std::string& label) = 0;
    // Removes a window without a close request; returns once the label is free again.
    virtual std::expected<void, std::string> remove_window(const std::string& label) = 0;
    // The same request as the user's close button: the window-event handler sees it.
    virtual std::expected<void, std::string> request_close(const std::string& label) = 0;
    virtual std::expected<void, std::string> hide(const std::string& label) = 0;
    virtual std::expected<void, std::string> show(const std::string& label) = 0;
    virtual std::expected<void, std::string> focus(const std::string& label) = 0;
    virtual std::expected<void, std::string> eval(const std::string& label, const std::string& script) = 0;

    // Event to every listener of the page in `main`.
    virtual std::expected<void, std::string> emit(const std::string& event, const Json& payload) = 0;

    // Ends the event loop; the process exits with `code` after the exit hook ran.
    virtual void exit(int code) = 0;

    // The system's default handler for an address (browser, mail, telephone), given as one
    // value. Waits until the handler reported. Where other users can read a process's command
    // line, an address with a one-time key (carries_one_time_key) reaches it only indirectly.
    virtual std::expected<void, std::string> open_default(const std::string& address) = 0;

    // Folders and process facts.
    virtual std::expected<std::filesystem::path, std::string> resource_dir() = 0;  // beside the executable
    virtual std::expected<std::filesystem::path, std::string> data_dir() = 0;      // per-user, from `kennung`
    virtual std::expected<std::filesystem::path, std::string> desktop_dir() = 0;
    virtual std::expected<std::filesystem::path, std::string> temp_dir() = 0;  // private, per user, 0700
    virtual std::expected<std::filesystem::path, std::string> executable_path() = 0;
    virtual std::vector<std::string> arguments() = 0;  // argv, argv[0] included
};

// The application handle: the host plus the managed states, registered once by type.
class App {
public:
    explicit App(Host& host) : host_(&host) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Host& host() const { return *host_; }

    template <class T, class... Args>
    T& manage(Args&&... args) {
        auto value = std::make_shared<T>(std::forward<Args>(args)...);
        T& ref = *value;
        std::lock_guard lock(mutex_);
        states_[std::type_index(typeid(T))] = std::move(value);
        return ref;
    }

    template <class T>
    T& state() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
        return *std::static_pointer_cast<T>(it->second);
    }

    // A failed emission never changes a command's result.
    void emit(const std::string& event, const Json& payload) const { (void)host_->emit(event, payload); }

private:
    Host* host_;
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// A command as the bridge delivers it: name, the argument object, the sending window and the
// one answer channel (JSON text of a success, or the error text). `reply` may be called from
// any thread, exactly once.
struct DeliveredCommand {
    std::string name;
    nlohmann::json args;
    std::string window;
    std::function<void(std::expected<std::string, std::string>)> reply;
};

// Returns false when the name is unknown; the host then answers "Command {name} not found"
// with the command untouched.
using CommandHandler = std::function<bool(DeliveredCommand&)>;
using WindowEventHandler = std::function<void(const std::string& label, WindowEvent event)>;

}  // namespace klubwerk::host

// Work for the main thread, queued on GLib's main loop. A caller that needs the result waits
// for it; once the loop has ended for good, waiting and later callers get `exiting`.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <glib.h>

namespace klubwerk::host_gtk {

inline constexpr const char* exiting = "the application is exiting";

class MainThreadJobs {
public:
    // Runs on the main thread; `stopped` says the loop has ended and the job must only give up.
    using Job = std::function<void(bool stopped)>;

    // The constructing thread is the main thread until set_main_thread says otherwise.
    MainThreadJobs() = default;
    MainThreadJobs(const MainThreadJobs&) = delete;
    MainThreadJobs& operator=(const MainThreadJobs&) = delete;

    // Main thread, before any other thread uses this queue.
    void set_main_thread() { main_thread_ = std::this_thread::get_id(); }
    // Any thread.
    bool on_main() const { return std::this_thread::get_id() == main_thread_; }

    // Any thread. Queues the job on the main loop; false, with the job dropped, once stopped.
    bool post(Job job);

    // Any thread. Runs `f` on the main thread and waits for its result; directly when already
    // there.
    template <class T>
    std::expected<T, std::string> call(std::function<std::expected<T, std::string>()> f) {
        if (on_main()) return f();
        auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto future = promise->get_future();
        bool posted = post([promise, f = std::move(f)](bool stopped) {
            if (stopped)
                promise->set_value(std::unexpected(exiting));
            else
                promise->set_value(f());
        });
        if (!posted) return std::unexpected(exiting);
        return future.get();
    }

    // Main thread, after the loop has ended: the queued jobs run with `stopped`, later posts fail.
    void stop();

private:
    static gboolean run_one(gpointer data);

    std::thread::id main_thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    bool stopped_ = false;
    std::deque<Job> jobs_;
};

}  // namespace klubwerk::host_gtk

#include "jobs.hpp"

namespace klubwerk::host_gtk {

gboolean MainThreadJobs::run_one(gpointer data) {
    auto* self = static_cast<MainThreadJobs*>(data);
    Job job;
    {
        std::lock_guard lock(self->mutex_);
        if (self->jobs_.empty()) return G_SOURCE_REMOVE;
        job = std::move(self->jobs_.front());
        self->jobs_.pop_front();
    }
    job(false);
    return G_SOURCE_REMOVE;
}

bool MainThreadJobs::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        jobs_.push_back(std::move(job));
    }
    // Always queued: g_main_context_invoke would run the job right here on this thread
    // whenever the loop does not hold the context (before it starts, after it ended).
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainThreadJobs::run_one, this, nullptr);
    return true;
}

void MainThreadJobs::stop() {
    std::deque<Job> rest;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        rest.swap(jobs_);
    }
    for (auto& job : rest) job(true);
}

}  // namespace klubwerk::host_gtk

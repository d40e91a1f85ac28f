// A value behind one mutex with a poison mark: the mark is set when a holder leaves the
// locked region by an exception, and it is never cleared.
#pragma once

#include <exception>
#include <mutex>

namespace klubwerk::host {

template <class T>
class Bewacht {
public:
    class Guard {
    public:
        explicit Guard(Bewacht& owner) : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(Guard&&) = default;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        bool poisoned() const { return owner_->poisoned_; }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        void unlock() { lock_.unlock(); }

    private:
        Bewacht* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    template <class... Args>
    explicit Bewacht(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    T value_;
};

}  // namespace klubwerk::host

// The one owner of a file descriptor; fd_posix.cpp closes it.
#pragma once

#include <utility>

namespace klubwerk::base {

// Closes its descriptor when it goes; -1 is none. Where the outcome of close matters (a
// write error that shows only then), take the descriptor out with release() and close it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor held so far and takes `fd`.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace klubwerk::base

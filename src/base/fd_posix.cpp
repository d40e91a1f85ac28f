#include <unistd.h>

#include "base/fd.hpp"

namespace klubwerk::base {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace klubwerk::base

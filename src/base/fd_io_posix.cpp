#include <unistd.h>

#include <cerrno>

#include "base/fd_io.hpp"

namespace klubwerk::base {

std::expected<std::size_t, SystemError> fd_read(int fd, std::span<char> puffer) {
    for (;;) {
        ssize_t n = ::read(fd, puffer.data(), puffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
}

std::expected<void, SystemError> fd_write_all(int fd, std::span<const char> daten) {
    while (!daten.empty()) {
        ssize_t n = ::write(fd, daten.data(), daten.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_system_error());
        }
        if (n == 0) return std::unexpected(SystemError{EIO});
        daten = daten.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace klubwerk::base

// Reading and writing a POSIX descriptor, with interrupted calls repeated. A failure is the
// system's error.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "base/system_error.hpp"

namespace klubwerk::base {

// At most puffer.size() bytes; 0 at the end.
std::expected<std::size_t, SystemError> fd_read(int fd, std::span<char> puffer);
// Every byte; a write that takes none fails with EIO.
std::expected<void, SystemError> fd_write_all(int fd, std::span<const char> daten);

}  // namespace klubwerk::base

// The system's own description of an error, in the one form the page shows:
// "{text} (os error {code})".
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace klubwerk::base {

// The text of strerror for an errno value.
std::string system_error_text(int errno_value);
// The error's own message() as the text, its value() as the code.
std::string system_error_text(const std::error_code& error);

// A failure of a system call: the system's error number.
struct SystemError {
    int code = 0;

    std::string text() const { return system_error_text(code); }
    friend bool operator==(const SystemError&, const SystemError&) = default;
};

// The calling thread's last error (errno).
inline SystemError last_system_error() { return SystemError{errno}; }

}  // namespace klubwerk::base

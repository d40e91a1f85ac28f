// The system's own description of an error, in the one form the page shows:
// "{text} (os error {code})".
#pragma once

#include <string>
#include <system_error>

namespace klubwerk::base {

// The text of strerror for an errno value.
std::string system_error_text(int errno_value);
// The error's own message() as the text, its value() as the code.
std::string system_error_text(const std::error_code& error);

}  // namespace klubwerk::base

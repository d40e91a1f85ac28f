#include "base/system_error.hpp"

#include <cstring>

namespace klubwerk::base {

std::string system_error_text(int errno_value) {
    return std::string(std::strerror(errno_value)) + " (os error " + std::to_string(errno_value) + ")";
}

std::string system_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace klubwerk::base

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "base/random.hpp"

namespace klubwerk::base {

void system_random(std::span<unsigned char> out) {
    std::size_t have = 0;
    while (have < out.size()) {
        ssize_t n = getrandom(out.data() + have, out.size() - have, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the system random generator failed");
        }
        have += static_cast<std::size_t>(n);
    }
}

}  // namespace klubwerk::base

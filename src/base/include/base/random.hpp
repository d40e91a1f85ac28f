// Bytes from the operating system's random generator (random_linux.cpp: getrandom).
#pragma once

#include <span>

namespace klubwerk::base {

// Any thread. Fills `out` completely; throws std::runtime_error when the generator fails.
void system_random(std::span<unsigned char> out);

}  // namespace klubwerk::base

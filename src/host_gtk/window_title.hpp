// What the window system allows of a window's title.
#pragma once

#include <cstddef>
#include <string_view>

namespace klubwerk::host_gtk {

// A Wayland message holds 4 KiB and an X request without the big-requests extension 256 KiB;
// a longer title can end the program with an error of the window system.
inline constexpr std::size_t max_title_length = 4000;

// At most max_title_length bytes, cut before the character that would not fit whole.
std::string_view window_title(std::string_view title);

}  // namespace klubwerk::host_gtk

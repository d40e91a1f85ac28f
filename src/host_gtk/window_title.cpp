/*
 * Trims a title by whole UTF-8 characters, returning a view into the caller's bytes.
 */
#include "window_title.hpp"

#include "base/utf8.hpp"

namespace klubwerk::host_gtk {

std::string_view window_title(std::string_view title) {
    std::size_t end = 0;
    while (end < title.size()) {
        const std::size_t next = end + base::utf8_decode(title, end).length;
        // With 3999 bytes taken, a two-byte character would reach 4001 and is left out.
        if (next > max_title_length) break;
        end = next;
    }
    return title.substr(0, end);
}

}  // namespace klubwerk::host_gtk

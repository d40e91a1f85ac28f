/*
 * Compares two version lists part by part from the front; the first difference decides, so {1,10}
 * is newer than {1,9}, while {2} and {2,0} are equal.
 */
#include "version.hpp"

#include <algorithm>

namespace klubwerk::installer {

bool setup_version_neuer(const std::vector<std::uint32_t>& angeboten, const std::vector<std::uint32_t>& installiert) {
    std::size_t laenge = std::max(angeboten.size(), installiert.size());
    for (std::size_t i = 0; i < laenge; ++i) {
        std::uint32_t r = i < angeboten.size() ? angeboten[i] : 0;
        std::uint32_t s = i < installiert.size() ? installiert[i] : 0;
        if (r != s) return r > s;
    }
    return false;
}

}  // namespace klubwerk::installer

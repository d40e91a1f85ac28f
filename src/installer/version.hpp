// Version texts: the reading (shared with the local website, in base) and the padded
// comparison of the package choice.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/version_text.hpp"

namespace klubwerk::installer {

// One part: trimmed, then one or more decimal digits with an optional leading "+" and a value
// of at most 4294967295; anything else gives 0.
inline std::uint32_t setup_versionsteil_lesen(std::string_view teil) { return base::version_part(teil); }

// Splits at every "."; empty parts count, so the list has one element more than dots.
inline std::vector<std::uint32_t> setup_version_zerlegen(std::string_view text) { return base::version_parts(text); }

// True when `angeboten` is newer than `installiert`; the shorter list is padded with zeros.
bool setup_version_neuer(const std::vector<std::uint32_t>& angeboten, const std::vector<std::uint32_t>& installiert);

}  // namespace klubwerk::installer

// Version texts: dot-separated parts read as unsigned 32-bit numbers, and the padded
// comparison of the package choice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace klubwerk::installer {

// Removes every character with the Unicode White_Space property at both ends (UTF-8).
std::string_view setup_leerraum_entfernen(std::string_view text);

// One part: trimmed, then one or more decimal digits with an optional leading "+" and a value
// of at most 4294967295; anything else gives 0.
std::uint32_t setup_versionsteil_lesen(std::string_view teil);

// Splits at every "."; empty parts count, so the list has one element more than dots.
std::vector<std::uint32_t> setup_version_zerlegen(std::string_view text);

// True when `angeboten` is newer than `installiert`; the shorter list is padded with zeros.
bool setup_version_neuer(const std::vector<std::uint32_t>& angeboten, const std::vector<std::uint32_t>& installiert);

}  // namespace klubwerk::installer

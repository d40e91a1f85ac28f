// The canonical text of the version document, the message that the vendor signs: names
// sorted by their UTF-8 bytes, no white space, numbers and strings in one fixed notation.
#pragma once

#include <string>
#include <vector>

#include "host/host.hpp"

namespace klubwerk::installer {

// Cannot fail; a scalar that cannot be written (NaN, infinity, invalid UTF-8) gives "".
std::string setup_kanonisches_json(const host::Json& wert, bool oberste_ebene);

// The member names of an object in canonical order, without "signatur" at the top level.
std::vector<std::string> setup_json_schluessel_sammeln(const host::Json& objekt, bool oberste_ebene);

// One member: the name as a JSON string, ":", the canonical text of the value.
std::string setup_json_eintrag_formatieren(const std::string& name, const host::Json& wert);

// Reads a JSON text as the canonical text expects: integers stay integers, "-0" is negative
// zero, and of a name that occurs twice in one object the last occurrence counts.
host::Json setup_json_lesen(const std::string& text);  // throws std::exception

// Whether a JSON text nests deeper than the program reads: writing and the canonical text
// recurse per level, so a hostile answer must not reach them.
bool setup_json_zu_tief(std::string_view text);

}  // namespace klubwerk::installer

// Tables of the Unicode default full lower-case conversion (generated, see
// ordner_kleinschreibung_erzeugen.py).
#pragma once

#include <cstddef>

namespace klubwerk::installer::kleinschreibung {

struct Abbildung {
    char32_t von;
    char32_t nach[2];  // second 0 when the mapping has one character
};

enum class Klasse : unsigned char { cased, ignorierbar };

struct Bereich {
    char32_t von, bis;  // inclusive
    Klasse klasse;
};

extern const Abbildung abbildungen[];  // sorted by `von`
extern const std::size_t abbildungen_anzahl;
extern const Bereich bereiche[];  // sorted, disjoint; characters outside are neither
extern const std::size_t bereiche_anzahl;

}  // namespace klubwerk::installer::kleinschreibung

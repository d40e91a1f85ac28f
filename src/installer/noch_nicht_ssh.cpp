// Placeholders until their commands are built; each file goes when its commands land.
#include "installer/befehle.hpp"

namespace klubwerk::installer {

// Each command returns at once with a text that names it, so a caller receives an ordinary failure
// result, and no connection is opened and no folder or file is touched. The parameters have no
// names because the bodies do not read them; the signatures alone let the callers compile and
// link.
Ergebnis setup_verbinden(host::App&, const std::string&, std::uint16_t, const std::string&, const std::string&, const std::optional<std::string>&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_verbinden")); }
Ergebnis setup_ordner_liste(host::App&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_ordner_liste")); }
Ergebnis setup_ordner_anlegen(host::App&, const std::string&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_ordner_anlegen")); }
Ergebnis setup_hochladen(host::App&, const std::string&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_hochladen")); }
Ergebnis setup_vorbereitet_hochladen(host::App&, const std::string&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_vorbereitet_hochladen")); }

}  // namespace klubwerk::installer

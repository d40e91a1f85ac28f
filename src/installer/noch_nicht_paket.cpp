// Placeholders until their commands are built; each file goes when its commands land.
#include "installer/befehle.hpp"

namespace klubwerk::installer {

Ergebnis setup_paket_holen(host::App&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_paket_holen")); }

}  // namespace klubwerk::installer

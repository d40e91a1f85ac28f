// Placeholders until their commands are built; each file goes when its commands land.
#include "lokal/befehle.hpp"

namespace klubwerk::lokal {

Ergebnis lokal_oeffnen(host::App&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: lokal_oeffnen")); }
Ergebnis lokal_browser(host::App&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: lokal_browser")); }
Ergebnis lokal_direkt(host::App&) { return std::unexpected(std::string("Noch nicht eingebaut: lokal_direkt")); }

}  // namespace klubwerk::lokal

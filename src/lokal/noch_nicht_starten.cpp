// Placeholders until their commands are built; each file goes when its commands land.
#include "lokal/befehle.hpp"

namespace klubwerk::lokal {

Ergebnis lokal_status(host::App&) { return std::unexpected(std::string("Noch nicht eingebaut: lokal_status")); }
Ergebnis lokal_starten(host::App&) { return std::unexpected(std::string("Noch nicht eingebaut: lokal_starten")); }
Ergebnis lokal_einpacken(host::App&) { return std::unexpected(std::string("Noch nicht eingebaut: lokal_einpacken")); }

}  // namespace klubwerk::lokal

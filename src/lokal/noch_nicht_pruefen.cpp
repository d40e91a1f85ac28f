// Placeholders until their commands are built; each file goes when its commands land.
#include "lokal/befehle.hpp"

namespace klubwerk::lokal {

Ergebnis lokal_pruefen(host::App&) { return std::unexpected(std::string("Noch nicht eingebaut: lokal_pruefen")); }

}  // namespace klubwerk::lokal

namespace klubwerk::lokal {
void lokal_server_beenden(host::App&) {}
}  // namespace klubwerk::lokal

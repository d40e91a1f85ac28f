// Placeholders until their commands are built; each file goes when its commands land.
#include "app/club.hpp"

namespace klubwerk::app {

Ergebnis open_club(host::App&, const std::string&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: open_club")); }
Ergebnis extern_oeffnen(host::App&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: extern_oeffnen")); }

}  // namespace klubwerk::app

namespace klubwerk::app {
void app_fensterereignis(host::App&, const std::string&, host::WindowEvent) {}
}  // namespace klubwerk::app

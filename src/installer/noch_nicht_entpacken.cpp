// Placeholders until their commands are built; each file goes when its commands land.
#include "installer/befehle.hpp"

namespace klubwerk::installer {

Ergebnis setup_domain_pruefen(host::App&, const std::string&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_domain_pruefen")); }
Ergebnis setup_entpacken(host::App&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_entpacken")); }
Ergebnis setup_einrichtung_url(host::App&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_einrichtung_url")); }
Ergebnis setup_aufraeumen(host::App&, const std::string&) { return std::unexpected(std::string("Noch nicht eingebaut: setup_aufraeumen")); }

}  // namespace klubwerk::installer

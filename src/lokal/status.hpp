// What exists of the local site on this PC, for the page's local screen.
#pragma once

#include <string>

#include "host/host.hpp"

namespace klubwerk::lokal {

struct LokalStatus {
    bool vorhanden = false;     // "artisan" is a file in the site folder
    bool eingerichtet = false;  // "storage/installed" is a file
    std::string version;        // "VERSION", trimmed
    std::string paket_version;  // the shipped package's version
    bool laeuft = false;        // a server of this program runs
    std::string ordner;
};

// {"vorhanden","eingerichtet","version","paket_version","laeuft","ordner"} in this order.
host::Json LokalStatus_schreiben(const LokalStatus& status);

}  // namespace klubwerk::lokal

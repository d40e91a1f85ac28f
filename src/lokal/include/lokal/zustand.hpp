// The local web server's state: the running PHP server and its port, behind one mutex with a
// poison mark. `geschlossen` is set by the stop at exit, so that a start finishing later
// kills its server instead of storing it. `ordner_sperre` is the site folder's lock once a
// start has taken it: kept for the state's life and held by its servers too, so that one
// program at a time works on and serves the folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/fd.hpp"
#include "host/bewacht.hpp"

namespace klubwerk::lokal {

class ServerProzess;  // prozess.hpp

struct LokalDaten {
    std::shared_ptr<ServerProzess> prozess;
    std::optional<std::uint16_t> port;
    bool geschlossen = false;
    base::Fd ordner_sperre;
};

using LokalState = host::Bewacht<LokalDaten>;

}  // namespace klubwerk::lokal

// The install wizard's back-end state: one mutex with a poison mark around three fields.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/poisoned_state.hpp"
#include "host/bewacht.hpp"

namespace klubwerk::installer {

class SshVerbindung;  // ssh.hpp

struct SetupDaten {
    std::string schluessel;
    std::optional<std::string> adresse;
    std::shared_ptr<SshVerbindung> sitzung;
};

using SetupState = host::Bewacht<SetupDaten>;

// The answer of every user that finds the poison mark set ("Interner Fehler"); releases the
// lock, the mark stays.
template <class Guard>
std::string setup_interner_fehler(Guard& guard) {
    return base::poisoned_state_text(guard);
}

}  // namespace klubwerk::installer

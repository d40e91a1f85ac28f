// The answer to a state whose lock carries the poison mark (a holder left it by an
// exception): every user that needs a field of it fails with this text.
#pragma once

#include <string>

namespace klubwerk::base {

// Releases the lock of `guard`; the mark stays.
template <class Guard>
std::string poisoned_state_text(Guard& guard) {
    guard.unlock();
    return "Interner Fehler";
}

}  // namespace klubwerk::base

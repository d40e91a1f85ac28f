// The Ed25519 check of the version document over its canonical text (without the top-level
// "signatur"), against one public key given as 44 characters of strict Base64.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace klubwerk::installer {

inline constexpr const char* setup_signatur_fehler = "Versionsinformation nicht korrekt signiert";

// Passes, or fails with "Versionsinformation nicht korrekt signiert" whatever the cause.
std::expected<void, std::string> setup_signatur_pruefen(const host::Json& dokument,
                                                        std::string_view oeffentlicher_schluessel);

}  // namespace klubwerk::installer

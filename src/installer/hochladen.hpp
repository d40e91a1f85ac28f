// Upload of a local file to the server with resume.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "host/host.hpp"
#include "installer/zustand.hpp"

namespace klubwerk::installer {

// Uploads `lokal` to `remote` on the stored connection, emitting `setup-fortschritt` with
// `schritt` after every chunk of at most 256 KiB. With `fortsetzen` a remote file that is
// shorter than the local one is continued from its end; without, it is always written anew.
// After the last chunk the remote size must equal the bytes sent, or the upload fails.
std::expected<void, std::string> setup_datei_hochladen(host::Host& host, SetupState& zustand,
                                                       const std::filesystem::path& lokal, const std::string& remote,
                                                       const std::string& schritt, bool fortsetzen = true);

}  // namespace klubwerk::installer

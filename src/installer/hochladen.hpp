// Upload of a local file to the server with resume.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "host/host.hpp"
#include "installer/zustand.hpp"

namespace klubwerk::installer {

// Uploads `lokal` to `remote` on the stored connection with about 2 MiB in flight, emitting
// `setup-fortschritt` with `schritt` (the bytes the server acknowledged) at most once per
// 256 KiB and after the last. With `fortsetzen` a remote file that is shorter than the local
// one is continued one window before its end; without, it is always written anew.
// After the last chunk the remote size must equal the bytes sent, or the upload fails.
std::expected<void, std::string> setup_datei_hochladen(host::Host& host, SetupState& zustand,
                                                       const std::filesystem::path& lokal, const std::string& remote,
                                                       const std::string& schritt, bool fortsetzen = true);

}  // namespace klubwerk::installer

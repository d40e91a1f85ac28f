// Upload of a local file to the server with resume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/fd.hpp"
#include "host/host.hpp"
#include "installer/zustand.hpp"
#include "ssh.hpp"

namespace klubwerk::installer {

// Uploads `lokal` to `remote` on the stored connection with about 2 MiB in flight, emitting
// `setup-fortschritt` with `schritt` (the bytes the server acknowledged) at most once per
// 256 KiB and after the last. With `fortsetzen` a regular remote file that is shorter than the
// local one is continued: its last window is read back and compared with the local file, and
// the upload goes on at the first byte that differs. Without, and for anything else at the
// name (a link included, which is removed, never written through), the file is written anew.
// After the last chunk the remote size must equal the bytes sent, or the upload fails.
std::expected<void, std::string> setup_datei_hochladen(host::Host& host, SetupState& zustand,
                                                       const std::filesystem::path& lokal, const std::string& remote,
                                                       const std::string& schritt, bool fortsetzen = true);

// One write step of the upload, SftpDatei::schreiben_einmal on the remote file: takes what is
// in flight and what was read since, answers how many bytes from the front are acknowledged.
using SetupSchreibschritt = std::function<SshErgebnis<std::size_t>(std::span<const char>)>;

// The window loop: reads `datei` from its position to its end and hands it to `schreiben`,
// keeping at least setup_fenster_groesse bytes in flight for as long as the file has more.
// `zaehler` counts the acknowledged bytes; `melden` gets it at most once per 256 KiB and after
// the last. Fails with the file system's text or "Übertragung abgebrochen – …: {meldung}".
std::expected<void, std::string> setup_fenster_senden(const base::Fd& datei, std::uint64_t& zaehler,
                                                      const SetupSchreibschritt& schreiben,
                                                      const std::function<void(std::uint64_t)>& melden);

inline constexpr std::size_t setup_stueck_groesse = 262144;
inline constexpr std::size_t setup_fenster_groesse = 2u << 20;

}  // namespace klubwerk::installer

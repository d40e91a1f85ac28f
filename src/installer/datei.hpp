// The installer's local files: the package read for its digest and for the upload, the
// download written for the user alone. datei_posix.cpp answers with POSIX descriptors. A
// failure is the system's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "base/fd.hpp"
#include "base/system_error.hpp"

namespace klubwerk::installer {

// A path holding a NUL is refused with EINVAL by both: it would name another file.
std::expected<base::Fd, base::SystemError> datei_lesen_oeffnen(const std::filesystem::path& pfad);
// Created or emptied, readable by the user alone (also when an older file of that name
// carried other rights); a link in its place is not followed.
std::expected<base::Fd, base::SystemError> datei_privat_anlegen(const std::filesystem::path& pfad);

// 0 when the system does not say.
std::uint64_t datei_groesse(const base::Fd& datei);
std::expected<void, base::SystemError> datei_springen(const base::Fd& datei, std::uint64_t position);
// At most puffer.size() bytes; 0 at the end. An interrupted read is repeated.
std::expected<std::size_t, base::SystemError> datei_lesen(const base::Fd& datei, std::span<char> puffer);
// Every byte; a write that takes none fails with EIO.
std::expected<void, base::SystemError> datei_schreiben(const base::Fd& datei, std::span<const char> daten);

}  // namespace klubwerk::installer

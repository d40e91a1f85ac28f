// The local site folder: versions, unpacking the shipped package, the folders and database
// file, the environment file, the install address and the desktop shortcut.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace klubwerk::lokal {

// The file's text trimmed of white space at both ends; empty when it is missing, unreadable
// or not valid UTF-8.
std::string lokal_textdatei_lesen(const std::filesystem::path& pfad);

// Member `version` of resources/paket.json when it is a JSON string, unchanged; else empty.
std::string lokal_paket_version(host::Host& host);

// Split at every "." like the installer does (empty parts count as 0).
std::vector<std::uint32_t> lokal_version_zerlegen(std::string_view text);
// Element by element; a list that is the beginning of a longer one is the lower version.
bool lokal_version_neuer(const std::vector<std::uint32_t>& angeboten, const std::vector<std::uint32_t>& installiert);

// Unpacks resources/paket.zip into `ordner` when the site is new or the package is newer.
// Entries that would leave the folder, by their name or through a link on the way, are
// skipped (a link that stays inside is followed), every file is written under a temporary
// name and renamed after its checksum passed, and "VERSION" comes last.
std::expected<void, std::string> lokal_paket_einspielen(host::Host& host, const std::filesystem::path& ordner);

// The eight folders of a site and an empty database file when there is none.
std::expected<void, std::string> lokal_ordner_vorbereiten(const std::filesystem::path& ordner);

// Writes ".env" (mode 0600): 17 lines for a new file, else only its APP_URL lines replaced.
std::expected<void, std::string> lokal_env_schreiben(const std::filesystem::path& ordner, std::uint16_t port);

// "http://127.0.0.1:{port}/install?schluessel={token}&art=verein"; the token is kept in
// storage/install-token (mode 0600) and made when that holds none.
std::expected<std::string, std::string> lokal_install_adresse(const std::filesystem::path& ordner, std::uint16_t port);

// "{pfad}: {fehler}".
std::string lokal_dateifehler_text(const std::filesystem::path& pfad, const std::string& fehler);

inline constexpr std::string_view lokal_verknuepfung_name = "Klubwerk CMS - lokale Website.desktop";

// The desktop entry that starts `programm` with "--lokal-browser" in `ordner`.
std::string lokal_verknuepfung_text(const std::filesystem::path& programm, const std::filesystem::path& ordner,
                                    const std::filesystem::path& symbol);

// Once per site (marker storage/desktop-verknuepfung): the desktop entry in the desktop
// folder, marked executable. Failures are silent; the next start tries again.
void lokal_verknuepfung_anlegen(host::Host& host, const std::filesystem::path& ordner);

}  // namespace klubwerk::lokal

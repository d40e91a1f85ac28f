// Where the local website's three folders are: the resource folder beside the program, the
// PHP folder in it, and the per-user site folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace klubwerk::lokal {

// `relativ` is written with '/' ("resources/php") and joined onto the resource folder as it
// stands. Fails with the host's text.
std::expected<std::filesystem::path, std::string> lokal_ressource_pfad(host::Host& host, std::string_view relativ);

// The per-user data folder joined with "lokal": the root of the CMS's application. Not
// created here. Fails with the host's text.
std::expected<std::filesystem::path, std::string> lokal_ordner(host::Host& host);

// Windows' extended-length prefix "\\?\C:" is removed; on Linux both are the identity, since
// '\' is an ordinary character of a file name there.
std::filesystem::path lokal_pfad_ohne_praefix(const std::filesystem::path& pfad);
// The path's text with '\' turned into '/', for values that PHP and the CMS read.
std::string lokal_pfad_mit_schraegstrichen(const std::filesystem::path& pfad);

}  // namespace klubwerk::lokal

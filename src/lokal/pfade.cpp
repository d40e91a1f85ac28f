/*
 * Builds the paths of the shipped resources and of the site folder from the folders the host
 * names, handing on the host's error text unchanged. Both results pass through
 * lokal_pfad_ohne_praefix, whose form depends on the platform.
 */
#include "pfade.hpp"

namespace klubwerk::lokal {

std::expected<std::filesystem::path, std::string> lokal_ressource_pfad(host::Host& host, std::string_view relativ) {
    auto ordner = host.resource_dir();
    if (!ordner) return std::unexpected(ordner.error());
    return lokal_pfad_ohne_praefix(*ordner / std::filesystem::path(relativ));
}

std::expected<std::filesystem::path, std::string> lokal_ordner(host::Host& host) {
    auto daten = host.data_dir();
    if (!daten) return std::unexpected(daten.error());
    return lokal_pfad_ohne_praefix(*daten) / "lokal";
}

#ifdef _WIN32
std::filesystem::path lokal_pfad_ohne_praefix(const std::filesystem::path& pfad) {
    auto text = pfad.u8string();
    // Index 5 must be the colon after a drive letter: "\\?\C:\Web" becomes "C:\Web", while
    // "\\?\UNC\server" has an N there and stays whole, as it would not be a valid path without its
    // prefix.
    if (text.size() >= 6 && text.starts_with(u8"\\\\?\\") && text[5] == u8':')
        return std::filesystem::path(text.substr(4));
    return pfad;
}

std::string lokal_pfad_mit_schraegstrichen(const std::filesystem::path& pfad) {
    auto text = pfad.u8string();
    std::string ergebnis(text.begin(), text.end());
    for (char& c : ergebnis)
        if (c == '\\') c = '/';
    return ergebnis;
}
#else
std::filesystem::path lokal_pfad_ohne_praefix(const std::filesystem::path& pfad) { return pfad; }

std::string lokal_pfad_mit_schraegstrichen(const std::filesystem::path& pfad) { return pfad.string(); }
#endif

}  // namespace klubwerk::lokal

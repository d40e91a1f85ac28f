// The platform's names and texts for the local website, in one place. The Windows values stay
// beside the Linux ones so that a Windows build shows the original texts unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace klubwerk::lokal {

struct Rueckgabecode;

struct PlattformTexte {
    // The PHP program in resources/php, and its name in the texts.
    std::string_view php_programm;
    // Whether PHP there needs the Visual C++ runtime: its check item, its link and the
    // sentences that recommend it exist only then.
    bool vcpp_laufzeit;
    // Exit statuses that mean the runtime is missing (compared before the output).
    std::span<const std::uint32_t> laufzeit_fehlercodes;
    std::string_view php_startet_name;
    // Second sentences that recommend the runtime; empty where it does not exist.
    std::string_view artisan_startfehler_nachsatz;  // followed by the download address
    std::string_view erweiterungen_nachsatz;
};

inline constexpr std::string_view vcpp_adresse = "https://aka.ms/vs/17/release/vc_redist.x64.exe";
inline constexpr std::string_view vcpp_link_text = "Visual C++ Redistributable (x64) herunterladen";

inline constexpr std::array<std::uint32_t, 3> windows_laufzeit_fehlercodes{0xC000007B, 0xC0000135, 0xC0000142};

inline constexpr PlattformTexte windows_texte{
    "php.exe",
    true,
    windows_laufzeit_fehlercodes,
    "PHP und Microsoft-Laufzeit",
    " Bitte einmalig das Microsoft Visual C++ Redistributable (x64) installieren: ",
    " Meist fehlt die Microsoft Visual C++ Laufzeit (x64).",
};

inline constexpr PlattformTexte linux_texte{"php", false, {}, "PHP", "", ""};

#ifdef _WIN32
inline constexpr const PlattformTexte& plattform = windows_texte;
#else
inline constexpr const PlattformTexte& plattform = linux_texte;
#endif

// The exit-status tables of both platforms; lokal_rueckgabecode_text uses this platform's.
std::string rueckgabecode_text_windows(std::uint32_t code);
std::string rueckgabecode_text_linux(const Rueckgabecode& code);

}  // namespace klubwerk::lokal

// The desktop shortcut on Linux: a desktop entry (the Desktop Entry rules) in the desktop
// folder of the XDG user directories, executable so that desktops start it.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "datei.hpp"
#include "ordner.hpp"
#include "pfade.hpp"

namespace klubwerk::lokal {

namespace fs = std::filesystem;

namespace {

std::string text_des_pfads(const fs::path& pfad) { return base::utf8_repair(pfad.string()); }

bool ist_datei(const fs::path& pfad) {
    std::error_code ec;
    return fs::is_regular_file(pfad, ec);
}

// The Desktop Entry string escapes; a leading blank would be trimmed by readers.
std::string eintrag_wert(std::string_view wert) {
    std::string text;
    for (std::size_t i = 0; i < wert.size(); ++i) {
        char c = wert[i];
        if (c == '\\')
            text += "\\\\";
        else if (c == '\n')
            text += "\\n";
        else if (c == '\t')
            text += "\\t";
        else if (c == '\r')
            text += "\\r";
        else if (c == ' ' && i == 0)
            text += "\\s";
        else
            text += c;
    }
    return text;
}

// One argument of Exec in double quotes; the quoting rule comes before the string escapes
// above, and "%" would start a field code.
std::string exec_argument(std::string_view argument) {
    std::string text = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') text += '\\';
        if (c == '%') text += '%';
        text += c;
    }
    return text + "\"";
}

}  // namespace

std::string lokal_verknuepfung_text(const fs::path& programm, const fs::path& ordner, const fs::path& symbol) {
    std::string text =
        "[Desktop Entry]\nType=Application\nName=Klubwerk CMS - lokale Website\n"
        "Comment=Startet die lokale Vorbereitung und öffnet sie im Browser\n";
    text += "Exec=" + eintrag_wert(exec_argument(text_des_pfads(programm)) + " --lokal-browser") + "\n";
    text += "Path=" + eintrag_wert(text_des_pfads(ordner)) + "\n";
    if (!symbol.empty()) text += "Icon=" + eintrag_wert(text_des_pfads(symbol)) + "\n";
    text += "Terminal=false\n";
    return text;
}

void lokal_verknuepfung_anlegen(host::Host& host, const fs::path& ordner) {
    auto marke = ordner / "storage" / "desktop-verknuepfung";
    if (ist_datei(marke)) return;
    auto desktop = host.desktop_dir();
    auto programm = host.executable_path();
    if (!desktop || !programm) return;
    auto exe = lokal_pfad_ohne_praefix(*programm);
    fs::path symbol;
    if (auto datei = lokal_ressource_pfad(host, "resources/klubwerk-cms.png"); datei && ist_datei(*datei))
        symbol = *datei;
    auto verknuepfung = lokal_pfad_ohne_praefix(*desktop) / lokal_verknuepfung_name;
    // Executable, so that desktops start it instead of showing its text.
    if (!datei_ersetzen(verknuepfung, lokal_verknuepfung_text(exe, exe.parent_path(), symbol),
                        Dateirechte::ausfuehrbar))
        return;
    (void)datei_ersetzen(marke, "1", Dateirechte::lesbar);
}

}  // namespace klubwerk::lokal

/*
 * Prepares commands for the shipped PHP, runs them through prozess_ausfuehren and turns what comes
 * back into German text for the user. lokal_php_befehl builds the base command from the resource
 * folder; lokal_artisan extends it and runs it without a limit, while lokal_php_ohne_ini_testen
 * builds its own command that bypasses php.ini. Output passes through base::utf8_repair before it
 * becomes text, because a child may print arbitrary bytes. Failures travel as the error string of
 * std::expected, and no state is kept between calls.
 */
#include "prozess.hpp"

#include <cstdio>
#include <utility>

#include "base/utf8.hpp"
#include "pfade.hpp"
#include "plattform.hpp"
#include "prozess_plattform.hpp"

namespace klubwerk::lokal {

std::string zeitueberschreitung_text(unsigned frist) {
    return "reagiert nicht innerhalb von " + std::to_string(frist) +
           " Sekunden \u2013 vermutlich hält ein Virenscanner " + std::string(plattform.php_programm) + " fest";
}

// A limit of 0 does not mean "no limit": the POSIX runner then gives up at its first check unless
// the child has already ended.
std::expected<ProzessAusgabe, std::string> lokal_prozess_mit_frist(const Befehl& befehl, unsigned frist_sekunden) {
    return prozess_ausfuehren(befehl, frist_sekunden);
}

std::string lokal_ausgabe_text(const ProzessAusgabe& ausgabe) {
    // The newline between the two streams keeps an unfinished last error line from running into
    // the first line of standard output.
    std::string text = base::utf8_repair(ausgabe.fehlerausgabe) + "\n" + base::utf8_repair(ausgabe.ausgabe);
    for (std::size_t anfang = 0;;) {
        auto pos = text.find('\n', anfang);
        // On the last line pos is npos, which substr takes as "to the end".
        auto zeile =
            base::utf8_trim(std::string_view(text).substr(anfang, pos == std::string::npos ? pos : pos - anfang));
        if (!zeile.empty()) return std::string(base::utf8_prefix(zeile, 300));
        if (pos == std::string::npos) break;
        anfang = pos + 1;
    }
    return "keine Ausgabe";
}

std::string rueckgabecode_text_windows(std::uint32_t code) {
    switch (code) {
        case 0: return "Rückgabecode 0";
        case 0xC0000005: return "abgestürzt (Zugriffsverletzung 0xC0000005)";
        case 0xC0000409: return "abgestürzt (0xC0000409)";
        case 0xC0000361:
        case 0xC0000364:
        case 0xC0000428:
        case 0xC00004E8: return "von einer Windows- bzw. Firmen-Richtlinie blockiert (Code-Integrität/AppLocker)";
        default:
            // Smaller values are shown in decimal, so 255 gives "Rückgabecode 255".
            if (code < 0xC0000000) return "Rückgabecode " + std::to_string(code);
            // Eight hex digits hold any 32-bit value, plus the terminating null: 0xC0000135 gives
            // "von Windows beendet (0xC0000135)".
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
            return "von Windows beendet (0x" + std::string(hex) + ")";
    }
}

std::string rueckgabecode_text_linux(const Rueckgabecode& code) {
    // The signal must be asked first, because code is filled in that case too: signal 11 arrives
    // with code 139.
    if (code.signal != 0) return "abgestürzt (Signal " + std::to_string(code.signal) + ")";
    return "Rückgabecode " + std::to_string(code.code);
}

std::string lokal_rueckgabecode_text(Rueckgabecode code) {
#ifdef _WIN32
    return rueckgabecode_text_windows(code.code);
#else
    return rueckgabecode_text_linux(code);
#endif
}

std::expected<Befehl, std::string> lokal_php_befehl(host::Host& host) {
    auto ordner = lokal_ressource_pfad(host, "resources/php");
    if (!ordner) return std::unexpected(ordner.error());
    Befehl befehl;
    befehl.programm = *ordner / plattform.php_programm;
    std::error_code ec;
    // With the error code argument a missing or unreadable path gives false instead of an
    // exception.
    if (!std::filesystem::is_regular_file(befehl.programm, ec))
        return std::unexpected(std::string(
            "Dieses Setup enthält kein PHP für die lokale Vorbereitung. Bitte das vollständige Setup verwenden."));
    auto cacert = lokal_pfad_mit_schraegstrichen(*ordner / "cacert.pem");
    befehl.argumente = {
        "-c", (*ordner / "php.ini").string(), "-d", "extension_dir=" + lokal_pfad_mit_schraegstrichen(*ordner / "ext"),
        "-d", "curl.cainfo=" + cacert,        "-d", "openssl.cafile=" + cacert};
    befehl.umgebung = {{"PHP_INI_SCAN_DIR", ""}};
    return befehl;
}

std::optional<ProzessAusgabe> lokal_php_ohne_ini_testen(const std::filesystem::path& php_ordner,
                                                        const std::vector<std::string>& extra) {
    Befehl befehl;
    befehl.programm = php_ordner / plattform.php_programm;
    befehl.argumente.push_back("-n");
    befehl.argumente.insert(befehl.argumente.end(), extra.begin(), extra.end());
    befehl.argumente.push_back("-r");
    befehl.argumente.push_back("echo 'ok';");
    befehl.umgebung = {{"PHP_INI_SCAN_DIR", ""}};
    auto lauf = lokal_prozess_mit_frist(befehl, 30);
    // Nothing means no start, a time-out or a read failure. A PHP that ran and failed still gives
    // its output and exit status for the caller to judge.
    if (!lauf) return std::nullopt;
    return std::move(*lauf);
}

std::expected<std::string, std::string> lokal_artisan(host::Host& host, const std::vector<std::string>& argumente) {
    auto ordner = lokal_ordner(host);
    if (!ordner) return std::unexpected(ordner.error());
    auto befehl = lokal_php_befehl(host);
    if (!befehl) return std::unexpected(befehl.error());
    // PHP's own options must stand before the script name, since PHP hands everything after it to
    // the script. The relative name is found through the working folder set below.
    befehl->argumente.push_back("artisan");
    befehl->argumente.insert(befehl->argumente.end(), argumente.begin(), argumente.end());
    befehl->arbeitsordner = *ordner;

    auto lauf = prozess_ausfuehren(*befehl, std::nullopt);
    if (!lauf) {
        std::string text = "PHP startet nicht (" + lauf.error() + ").";
        // Where the runtime does not exist the sentence is empty, and the address is then left out
        // with it.
        if (!plattform.artisan_startfehler_nachsatz.empty())
            text += std::string(plattform.artisan_startfehler_nachsatz) + std::string(vcpp_adresse);
        return std::unexpected(text);
    }
    if (lauf->rueckgabecode.code != 0 || lauf->rueckgabecode.signal != 0) {
        std::string befehlstext;
        for (const auto& a : argumente) befehlstext += (befehlstext.empty() ? "" : " ") + a;
        auto ausgabe = base::utf8_repair(lauf->ausgabe);
        auto fehlerausgabe = base::utf8_repair(lauf->fehlerausgabe);
        std::string text = "Befehl \u201E" + befehlstext +
                           "\u201C fehlgeschlagen: " + std::string(base::utf8_trim(ausgabe)) +
                           std::string(base::utf8_trim(fehlerausgabe));
        // The cut covers the whole message, including the quoted command, so long output loses its
        // end.
        return std::unexpected(std::string(base::utf8_prefix(text, 600)));
    }
    // On success error output is dropped and standard output stays untrimmed.
    return base::utf8_repair(lauf->ausgabe);
}

}  // namespace klubwerk::lokal

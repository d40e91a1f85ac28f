/*
 * Checks whether this PC can run the local website and reports the result as a list of points,
 * with progress messages in between. lokal_pc_pruefen runs four steps in order: PHP start,
 * required extensions, storage folder, free port. Helpers append to one shared vector of points,
 * and a failed step is recorded there instead of ending the run. Only when PHP runs but does not
 * answer as expected does the slower diagnose try it without php.ini and then with single
 * extensions. The points leave as JSON through lokal_pruefen or as plain lines through
 * lokal_fehlerzeilen_sammeln.
 */
#include "pruefen.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string_view>

#include "base/system_error.hpp"
#include "base/utf8.hpp"
#include "datei.hpp"
#include "lokal/befehle.hpp"
#include "pfade.hpp"
#include "plattform.hpp"
#include "prozess.hpp"
#include "server.hpp"

namespace klubwerk::lokal {

namespace {

constexpr std::string_view php_punkt = "PHP (im Setup enthalten)";
constexpr std::string_view laufzeit_punkt = "Microsoft Visual C++ Laufzeit";

// The single-extension diagnosis in this order; the first nine are required.
constexpr std::array<std::string_view, 12> erweiterungen{"pdo_sqlite", "intl",     "gd",      "zip",
                                                         "sodium",     "mbstring", "openssl", "curl",
                                                         "fileinfo",   "sqlite3",  "exif",    "opcache"};
// Counts from the front of the array, so a new required extension must go among the first entries
// and raise this number. sqlite3, exif and opcache are tried in the diagnosis only.
constexpr std::size_t pflicht_erweiterungen = 9;

// Printed after the list of missing extensions: output without it means the code never ran
// to its end (a crashed PHP), not that nothing is missing.
constexpr std::string_view ende_marke = "#klubwerk-ende#";

void melden(host::Host& host, const std::string& text) { lokal_fortschritt_melden(host, text); }

// The whole output must be "ok" after trimming. A startup warning printed to standard output
// therefore counts as a failed start, even with exit code 0.
bool php_startet(const ProzessAusgabe& lauf) { return base::utf8_trim(base::utf8_repair(lauf.ausgabe)) == "ok"; }

// Without the Visual C++ runtime on this platform the point comes back unchanged, so callers need
// no platform check of their own.
PruefPunkt mit_laufzeit_link(PruefPunkt punkt) {
    if (plattform.vcpp_laufzeit) {
        punkt.link = std::string(vcpp_adresse);
        punkt.link_text = std::string(vcpp_link_text);
    }
    return punkt;
}

std::string klein(std::string_view s) {
    std::string r(s);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes of non-ASCII text can be where char is signed.
    std::ranges::transform(r, r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

// The modules PHP has built in, from `php -n -m`, lower case; empty when it cannot be asked.
std::set<std::string> eingebaute_erweiterungen(const std::filesystem::path& php_ordner) {
    Befehl befehl{php_ordner / plattform.php_programm, {"-n", "-m"}, std::nullopt, {{"PHP_INI_SCAN_DIR", ""}}};
    std::set<std::string> namen;
    auto lauf = lokal_prozess_mit_frist(befehl, 30);
    // With an empty set diagnose treats no extension as built in and tries each one as a file.
    if (!lauf) return namen;
    auto text = base::utf8_repair(lauf->ausgabe);
    std::string_view rest(text);
    bool in_php_modulen = false;
    while (!rest.empty()) {
        auto pos = rest.find('\n');
        auto zeile = base::utf8_trim(rest.substr(0, pos));
        // zeile stays valid after this step because it points into text, not into rest. Without a
        // final newline the remainder is dropped whole, which ends the loop.
        rest.remove_prefix(pos == std::string_view::npos ? rest.size() : pos + 1);
        // A bracketed line opens a new section, and names count only below "[PHP Modules]". Lines
        // before the first heading, such as warnings, are skipped.
        if (zeile.starts_with("["))
            in_php_modulen = zeile == "[PHP Modules]";
        else if (in_php_modulen && !zeile.empty())
            namen.insert(klein(zeile));
    }
    return namen;
}

// Gives a sentence with a leading space, ready to append to the caller's message, or an empty
// string when the PHP folder cannot be found. The tests run one after another with 30 seconds
// each, so up to 14 runs can take about seven minutes.
std::string diagnose(host::Host& host) {
    auto ordner = lokal_ressource_pfad(host, "resources/php");
    if (!ordner) return "";
    melden(host, "PHP wird ohne Einstellungen getestet \u2026");
    auto ohne_ini = lokal_php_ohne_ini_testen(*ordner, {});
    // If bare PHP already fails, testing single extensions would tell nothing more, so the
    // diagnosis ends here.
    if (!ohne_ini || !php_startet(*ohne_ini)) {
        std::string grund = ohne_ini ? lokal_rueckgabecode_text(ohne_ini->rueckgabecode) : "nicht startbar";
        return " Auch ohne Einstellungen startet PHP nicht (" + grund +
               "). Vermutlich blockiert ein Virenscanner oder eine Firmen-Richtlinie " +
               std::string(plattform.php_programm) + ".";
    }

    // Built-in extensions cannot be loaded as files (the attempt fails although they work),
    // and pdo_sqlite needs pdo loaded before it.
    auto eingebaut = eingebaute_erweiterungen(*ordner);
    std::string x = "extension_dir=" + lokal_pfad_mit_schraegstrichen(*ordner / "ext");
    std::string eintraege;
    for (std::size_t i = 0; i < erweiterungen.size(); ++i) {
        std::string n(erweiterungen[i]);
        melden(host, "Erweiterung " + n + " wird einzeln getestet (" + std::to_string(i + 1) + "/12) \u2026");
        // Skipped only after the progress message, so the shown count still runs through every
        // number up to 12.
        if (eingebaut.contains(n)) continue;
        std::vector<std::string> extra{"-d", x};
        if (n == "pdo_sqlite" && !eingebaut.contains("pdo")) extra.insert(extra.end(), {"-d", "extension=pdo"});
        // opcache is a Zend extension, and PHP loads those through zend_extension; the plain
        // extension setting does not work for it.
        extra.insert(extra.end(), {"-d", (n == "opcache" ? "zend_extension=" : "extension=") + n});
        auto lauf = lokal_php_ohne_ini_testen(*ordner, extra);
        if (lauf && php_startet(*lauf)) continue;
        std::string grund;
        // Printed text explains more than a number, so the exit status is used only when both
        // streams are empty, as after a crash.
        if (lauf)
            grund = !lauf->ausgabe.empty() || !lauf->fehlerausgabe.empty()
                        ? lokal_ausgabe_text(*lauf)
                        : lokal_rueckgabecode_text(lauf->rueckgabecode);
        eintraege += (eintraege.empty() ? "" : ", ") + n + " (" + grund + ")";
    }
    if (!eintraege.empty()) return " PHP selbst läuft, diese Erweiterungen nicht: " + eintraege + ".";
    // Reached when bare PHP and each tested extension work, which leaves the settings that these
    // runs ignored through "-n".
    return " PHP und alle Erweiterungen laufen einzeln \u2013 das Problem liegt an der php.ini.";
}

// Step 1; gives whether PHP starts.
bool php_pruefen(host::Host& host, std::vector<PruefPunkt>& punkte) {
    // Each way out of this function adds exactly one point, and only the successful one gives
    // true. The caller relies on that to decide about the extension check.
    auto befehl = lokal_php_befehl(host);
    if (!befehl) {
        punkte.push_back(lokal_pruefpunkt_neu(std::string(php_punkt), false, befehl.error()));
        return false;
    }
    befehl->argumente.insert(befehl->argumente.end(), {"-r", "echo 'ok';"});
    auto lauf = lokal_prozess_mit_frist(*befehl, 30);
    if (!lauf) {
        punkte.push_back(
            lokal_pruefpunkt_neu(std::string(php_punkt), false, "PHP lässt sich nicht starten: " + lauf.error()));
        return false;
    }
    // These statuses mean that PHP could not even load, so neither its output nor the long
    // diagnosis would help. On Linux the first condition is already false.
    if (plattform.vcpp_laufzeit && lauf->rueckgabecode.signal == 0 &&
        std::ranges::find(plattform.laufzeit_fehlercodes, lauf->rueckgabecode.code) !=
            plattform.laufzeit_fehlercodes.end()) {
        punkte.push_back(mit_laufzeit_link(lokal_pruefpunkt_neu(
            std::string(laufzeit_punkt), false,
            "PHP braucht die Microsoft Visual C++ Laufzeit (x64). Bitte einmal installieren, danach \u201EErneut prüfen\u201C.")));
        return false;
    }
    if (php_startet(*lauf)) {
        punkte.push_back(lokal_pruefpunkt_neu(std::string(plattform.php_startet_name), true, "PHP startet."));
        return true;
    }
    // Output and exit status come from the run with php.ini, the diagnosis from new runs without
    // it. A silent crash by signal 11 reads "PHP meldet: keine Ausgabe (abgestürzt (Signal 11))."
    // followed by the diagnosis.
    auto a = lokal_ausgabe_text(*lauf);
    auto b = lokal_rueckgabecode_text(lauf->rueckgabecode);
    auto d = diagnose(host);
    punkte.push_back(mit_laufzeit_link(
        lokal_pruefpunkt_neu(std::string(php_punkt), false, "PHP meldet: " + a + " (" + b + ")." + d)));
    return false;
}

void erweiterungen_pruefen(host::Host& host, std::vector<PruefPunkt>& punkte) {
    // Builds one PHP program that prints each missing name followed by a space, then the marker.
    // Names go into single quotes unescaped, so the array must hold plain names without quotes or
    // backslashes.
    std::string code = "foreach ([";
    for (std::size_t i = 0; i < pflicht_erweiterungen; ++i)
        code += (i ? ", '" : "'") + std::string(erweiterungen[i]) + "'";
    code += "] as $e) if (!extension_loaded($e)) echo $e, ' '; echo '" + std::string(ende_marke) + "';";

    auto befehl = lokal_php_befehl(host);
    // Starts as an error so that a command that could not be prepared ends in the same "Konnte
    // nicht geprüft werden." branch as a failed run.
    std::expected<ProzessAusgabe, std::string> lauf = std::unexpected(std::string());
    if (befehl) {
        befehl->argumente.insert(befehl->argumente.end(), {"-r", code});
        lauf = lokal_prozess_mit_frist(*befehl, 30);
    }
    auto text = lauf ? base::utf8_repair(lauf->ausgabe) : std::string();
    auto marke = text.rfind(ende_marke);
    if (!befehl || !lauf || marke == std::string::npos) {
        punkte.push_back(lokal_pruefpunkt_neu("PHP-Erweiterungen", false, "Konnte nicht geprüft werden."));
        return;
    }
    // Only the line with the marker: startup warnings before it are not extension names.
    std::string_view vor_marke = std::string_view(text).substr(0, marke);
    // With "Warning: x", a line break and "intl gd #klubwerk-ende#", this leaves "intl gd " and
    // the trim below gives "intl gd".
    if (auto zeilenende = vor_marke.rfind('\n'); zeilenende != std::string_view::npos)
        vor_marke.remove_prefix(zeilenende + 1);
    auto namen = base::utf8_trim(vor_marke);
    // The marker was found, so an empty list really means that all nine required extensions are
    // loaded.
    if (namen.empty()) {
        punkte.push_back(
            lokal_pruefpunkt_neu("PHP-Erweiterungen", true, "SQLite, Bilder, ZIP und Verschlüsselung sind vorhanden."));
        return;
    }
    punkte.push_back(mit_laufzeit_link(lokal_pruefpunkt_neu(
        "PHP-Erweiterungen", false,
        "Nicht ladbar: " + std::string(namen) + "." + std::string(plattform.erweiterungen_nachsatz))));
}

void speicherort_pruefen(host::Host& host, std::vector<PruefPunkt>& punkte) {
    auto fehler = [&](const std::string& e) {
        punkte.push_back(
            lokal_pruefpunkt_neu("Speicherort", false,
                                 "Der Ordner für die lokale Website ist nicht beschreibbar (" + e +
                                     "). Bitte die App einmal als derselbe Benutzer neu starten oder die IT fragen."));
    };
    // Goes from cheap to certain: find the path, create the folder, write into it. The first
    // failure adds the point and ends the check.
    auto ordner = lokal_ordner(host);
    if (!ordner) return fehler(ordner.error());
    std::error_code ec;
    // A folder that already exists is no error here, so the check can be repeated. It may still
    // refuse writing, which is why a write test follows.
    std::filesystem::create_directories(*ordner, ec);
    if (ec) return fehler(base::system_error_text(ec));
    if (auto ok = schreibtest(*ordner / ".schreibtest"); !ok) return fehler(ok.error().text());
    punkte.push_back(lokal_pruefpunkt_neu("Speicherort", true, base::utf8_repair(ordner->string())));
}

}  // namespace

// Both link fields start empty; mit_laufzeit_link fills them afterwards where a download can help.
PruefPunkt lokal_pruefpunkt_neu(std::string name, bool ok, std::string hinweis) {
    return PruefPunkt{std::move(name), ok, std::move(hinweis), std::nullopt, std::nullopt};
}

host::Json PruefPunkt_schreiben(const PruefPunkt& punkt) {
    host::Json j = host::Json::object();
    j["name"] = punkt.name;
    j["ok"] = punkt.ok;
    j["hinweis"] = punkt.hinweis;
    // A missing link is written as null instead of being left out, so the object has the same five
    // keys for every point.
    j["link"] = punkt.link ? host::Json(*punkt.link) : host::Json(nullptr);
    j["link_text"] = punkt.link_text ? host::Json(*punkt.link_text) : host::Json(nullptr);
    return j;
}

// Gives four points when PHP starts and three when it does not, so callers must not rely on a
// fixed count or position.
std::vector<PruefPunkt> lokal_pc_pruefen(host::Host& host, LokalState& zustand) {
    std::vector<PruefPunkt> punkte;
    melden(host, "PHP wird gestartet (1/4) \u2026");
    bool startet = php_pruefen(host, punkte);

    melden(host, "PHP-Erweiterungen werden geprüft (2/4) \u2026");
    // Without a working PHP this step could only fail for the reason already reported. Its
    // progress message is still sent, while the folder and port checks run regardless because they
    // do not need PHP.
    if (startet) erweiterungen_pruefen(host, punkte);

    melden(host, "Speicherort wird geprüft (3/4) \u2026");
    speicherort_pruefen(host, punkte);

    melden(host, "Lokaler Webserver wird geprüft (4/4) \u2026");
    // A port that lokal_server_port already reports is enough; the search for a free one runs only
    // without it.
    if (lokal_server_port(zustand) || lokal_freien_port_suchen())
        punkte.push_back(
            lokal_pruefpunkt_neu("Lokaler Webserver", true, "Ein freier Port auf 127.0.0.1 ist verfügbar."));
    else
        punkte.push_back(
            lokal_pruefpunkt_neu("Lokaler Webserver", false, "Kein freier Port gefunden. Bitte den PC neu starten."));

    // An empty progress text is sent last, once all steps are done.
    melden(host, "");
    return punkte;
}

std::vector<PruefPunkt> lokal_pruefen_ablauf(host::Host& host, LokalState& zustand) {
    return lokal_pc_pruefen(host, zustand);
}

Ergebnis lokal_pruefen(host::Host& host, LokalState& zustand) {
    host::Json liste = host::Json::array();
    for (const auto& punkt : lokal_pruefen_ablauf(host, zustand)) liste.push_back(PruefPunkt_schreiben(punkt));
    return liste;
}

std::string lokal_fehlerzeile(const PruefPunkt& punkt) {
    std::string zeile = punkt.name + ": " + punkt.hinweis;
    // The address follows after a space, so it stays in the same line as the point's name and
    // hint.
    if (punkt.link) zeile += " " + *punkt.link;
    return zeile;
}

// Keeps the order of the checks and drops passed points; an empty result means that no point
// failed.
std::vector<std::string> lokal_fehlerzeilen_sammeln(std::vector<PruefPunkt> ergebnis) {
    std::vector<std::string> zeilen;
    for (const auto& punkt : ergebnis)
        if (!punkt.ok) zeilen.push_back(lokal_fehlerzeile(punkt));
    return zeilen;
}

}  // namespace klubwerk::lokal

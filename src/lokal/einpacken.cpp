/*
 * Has the CMS export the local site into a zip in the temporary folder and answers with the
 * export's data as JSON. The flow deletes the old zip first, reports progress, runs the command
 * and hands its output to the reader, which looks for the answer from the end backwards. A failure
 * at any of these steps but the progress report ends the flow and reaches the caller as a text.
 */
#include "einpacken.hpp"

#include <filesystem>

#include "base/system_error.hpp"
#include "base/utf8.hpp"
#include "lokal/befehle.hpp"
#include "ordner.hpp"
#include "pfade.hpp"
#include "prozess.hpp"
#include "server.hpp"

namespace klubwerk::lokal {

namespace {

// Only a non-negative integer as written counts; nlohmann reads those as unsigned, and a
// fraction, an exponent or a value above 2^64-1 as a floating-point number.
std::uint64_t zahl(const host::Json& antwort, const char* name) {
    auto it = antwort.find(name);
    if (it == antwort.end() || !it->is_number_unsigned()) return 0;
    return it->get<std::uint64_t>();
}

}  // namespace

host::Json LokalExport_schreiben(const LokalExport& e) {
    host::Json json = host::Json::object();
    json["pfad"] = e.pfad;
    json["groesse"] = e.groesse;
    json["news"] = e.news;
    json["seiten"] = e.seiten;
    json["dateien"] = e.dateien;
    json["version"] = e.version;
    return json;
}

std::expected<LokalExport, std::string> lokal_export_antwort_lesen(std::string_view ausgabe) {
    std::optional<host::Json> antwort;
    auto ende = ausgabe.size();
    // From the last line back; a final "\n" leaves an empty last line, which is no answer.
    for (;;) {
        // `ende` is the exclusive end of the line. For "a\n{}\n" the first round sees the empty
        // text after the last break, the second "{}" at 2 to 4. At `ende` 0 the subtraction would
        // wrap around and search the whole text again, without end for a text starting with its
        // only "\n".
        auto anfang = ende == 0 ? std::string_view::npos : ausgabe.rfind('\n', ende - 1);
        auto start = anfang == std::string_view::npos ? 0 : anfang + 1;
        auto zeile = ausgabe.substr(start, ende - start);
        if (zeile.ends_with('\r')) zeile.remove_suffix(1);
        if (host::Json::accept(zeile)) {
            antwort = host::Json::parse(zeile);
            break;
        }
        if (anfang == std::string_view::npos) break;
        ende = anfang;
    }
    if (!antwort) return std::unexpected(std::string("Unerwartete Antwort beim Einpacken"));

    const auto& a = *antwort;
    auto ok = a.is_object() ? a.find("ok") : a.end();
    // A bare number or `true` is JSON too and ends the search above, but as no object it fails
    // here with the general text.
    if (!a.is_object() || ok == a.end() || !ok->is_boolean() || !ok->get<bool>()) {
        if (a.is_object())
            if (auto fehler = a.find("fehler"); fehler != a.end() && fehler->is_string())
                return std::unexpected(fehler->get<std::string>());
        return std::unexpected(std::string("Einpacken fehlgeschlagen"));
    }
    LokalExport e;
    // A missing or mistyped field is no error: `pfad` stays empty, the numbers become 0 and
    // `version` stays "?".
    if (auto it = a.find("pfad"); it != a.end() && it->is_string()) e.pfad = it->get<std::string>();
    e.groesse = zahl(a, "groesse");
    e.news = zahl(a, "news");
    e.seiten = zahl(a, "seiten");
    e.dateien = zahl(a, "dateien");
    if (auto it = a.find("version"); it != a.end() && it->is_string()) e.version = it->get<std::string>();
    return e;
}

std::expected<LokalExport, std::string> lokal_einpacken_ablauf(host::Host& host) {
    // The program's private temporary folder: the zip holds the club's data.
    auto temp = host.temp_dir();
    if (!temp) return std::unexpected(temp.error());
    auto zip = lokal_pfad_ohne_praefix(*temp) / lokal_export_name;
    std::error_code ec;
    std::filesystem::remove(zip, ec);
    // A missing zip sets no error. One that cannot be removed stops the run, so an old export is
    // not left to be taken for the new one.
    if (ec) return std::unexpected(lokal_dateifehler_text(zip, base::system_error_text(ec.value())));

    lokal_fortschritt_melden(host, "Lokale Website wird eingepackt \u2026");
    auto ausgabe = lokal_artisan(host, {"lokal:export", base::utf8_repair(zip.string())});
    if (!ausgabe) return std::unexpected(ausgabe.error());
    return lokal_export_antwort_lesen(*ausgabe);
}

Ergebnis lokal_einpacken(host::Host& host) {
    auto e = lokal_einpacken_ablauf(host);
    if (!e) return std::unexpected(e.error());
    return LokalExport_schreiben(*e);
}

}  // namespace klubwerk::lokal

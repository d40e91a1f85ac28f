// Reading the CMS's answer to `lokal:export`, and the records of packing and status.
#include <gtest/gtest.h>

#include "einpacken.hpp"
#include "status.hpp"

namespace klubwerk::lokal {
namespace {

// The answer is the last line that parses as JSON; progress lines before it and blank lines after
// it are skipped. Nothing parseable gives "Unerwartete Antwort beim Einpacken", whereas JSON
// without a true ok gives the CMS's own text or "Einpacken fehlgeschlagen".
TEST(LokalExportAntwort, LetzteJsonZeileZaehlt) {
    struct Fall {
        const char* name;
        std::string ausgabe;
        std::optional<std::string> json;  // LokalExport_schreiben of the answer
        // Compared only when json is nullopt; success rows leave it empty. An empty text in a
        // failure row is a real expectation, because an empty fehler from the CMS is passed on as
        // it is.
        std::string fehler;
    };
    const std::string voll =
        R"({"ok":true,"pfad":"/t/k.zip","groesse":20897,"news":3,"seiten":2,"dateien":5,"version":"1.3.5"})";
    // Numbers count only as non-negative integers that fit 64 bits: 20897.0 and 1e2 are floating
    // point in JSON and -1 is negative, so they become 0. 18446744073709551615 is 2^64-1 and still
    // fits; one more becomes 0. A missing or wrongly typed pfad gives "", a version of that kind
    // "?", while empty strings are kept.
    const Fall faelle[] = {
        {"Fortschritt, Antwort, Leerzeile, CRLF", "Datenbank …\r\nDateien …\r\n" + voll + "\r\n\r\n",
         R"({"pfad":"/t/k.zip","groesse":20897,"news":3,"seiten":2,"dateien":5,"version":"1.3.5"})", ""},
        {"ohne Zeilenende, mit Leerraum", "x\n  " + voll + " \t",
         R"({"pfad":"/t/k.zip","groesse":20897,"news":3,"seiten":2,"dateien":5,"version":"1.3.5"})", ""},
        {"eine Zahl danach ist die Antwort", voll + "\n42\n", std::nullopt, "Einpacken fehlgeschlagen"},
        {"ok als Text", R"({"ok":"true","pfad":"/x"})", std::nullopt, "Einpacken fehlgeschlagen"},
        {"ok fehlt", R"({"pfad":"/x"})", std::nullopt, "Einpacken fehlgeschlagen"},
        {"fehler der CMS", "{\"ok\":false,\"fehler\":\"Kein Platz\"}\n", std::nullopt, "Kein Platz"},
        {"fehler leer", R"({"ok":false,"fehler":""})", std::nullopt, ""},
        {"fehler kein Text", R"({"ok":false,"fehler":7})", std::nullopt, "Einpacken fehlgeschlagen"},
        {"kein JSON", "Fertig.\n{kaputt\n\n", std::nullopt, "Unerwartete Antwort beim Einpacken"},
        {"leer", "", std::nullopt, "Unerwartete Antwort beim Einpacken"},
        {"Zahlen nur als ganze nicht negative", R"({"ok":true,"groesse":20897.0,"news":-1,"seiten":1e2,"dateien":"5"})",
         R"({"pfad":"","groesse":0,"news":0,"seiten":0,"dateien":0,"version":"?"})", ""},
        {"Grenze von 64 Bit",
         R"({"ok":true,"groesse":18446744073709551615,"news":18446744073709551616,"pfad":7,"version":null})",
         R"({"pfad":"","groesse":18446744073709551615,"news":0,"seiten":0,"dateien":0,"version":"?"})", ""},
        {"leere Texte bleiben leer", R"({"ok":true,"pfad":"","version":""})",
         R"({"pfad":"","groesse":0,"news":0,"seiten":0,"dateien":0,"version":""})", ""},
    };
    for (const auto& f : faelle) {
        auto ergebnis = lokal_export_antwort_lesen(f.ausgabe);
        // Success is compared as dumped text, so the member order is checked too and ok must not
        // appear in the record.
        if (f.json) {
            ASSERT_TRUE(ergebnis) << f.name << ": " << ergebnis.error();
            EXPECT_EQ(LokalExport_schreiben(*ergebnis).dump(), *f.json) << f.name;
        } else {
            ASSERT_FALSE(ergebnis) << f.name;
            EXPECT_EQ(ergebnis.error(), f.fehler) << f.name;
        }
    }
}

TEST(LokalStatusSchreiben, SchluesselInIhrerReihenfolge) {
    // The initialisers go by position, and version and paket_version are neighbours of the same
    // type; the two different numbers make a swap visible.
    LokalStatus s{true, false, "1.3.5", "1.3.6", true, "/home/u/.local/share/k/lokal"};
    EXPECT_EQ(LokalStatus_schreiben(s).dump(),
              R"({"vorhanden":true,"eingerichtet":false,"version":"1.3.5","paket_version":"1.3.6","laeuft":true,)"
              R"("ordner":"/home/u/.local/share/k/lokal"})");
}

}  // namespace
}  // namespace klubwerk::lokal

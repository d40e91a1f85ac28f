// Items of the PC check: their JSON form and the failure lines of the start flow.
#include <gtest/gtest.h>

#include "plattform.hpp"
#include "pruefen.hpp"

namespace klubwerk::lokal {
namespace {

// The parameter is a copy, so a fresh item can be passed in directly and comes back with both link
// fields set.
PruefPunkt mit_link(PruefPunkt p) {
    p.link = std::string(vcpp_adresse);
    p.link_text = std::string(vcpp_link_text);
    return p;
}

// The dumped text is compared as a whole, so the order of the keys counts, and a missing link must
// appear as null and not be left out.
TEST(LokalPruefPunkt, JsonInFeldreihenfolgeMitNullFuerFehlendeLinks) {
    auto ohne = PruefPunkt_schreiben(lokal_pruefpunkt_neu("Speicherort", true, "/home/a/lokal"));
    EXPECT_EQ(ohne.dump(),
              R"({"name":"Speicherort","ok":true,"hinweis":"/home/a/lokal","link":null,"link_text":null})");
    auto mit = PruefPunkt_schreiben(mit_link(lokal_pruefpunkt_neu("PHP-Erweiterungen", false, "Nicht ladbar: gd.")));
    EXPECT_EQ(mit.dump(),
              std::string(R"({"name":"PHP-Erweiterungen","ok":false,"hinweis":"Nicht ladbar: gd.","link":")") +
                  std::string(vcpp_adresse) + R"(","link_text":"Visual C++ Redistributable (x64) herunterladen"})");
}

// A line is the name, a colon with a blank, and the hint; a link follows after one more blank.
// Passed items yield no line, so an all-passed check gives an empty list.
TEST(LokalFehlerzeilen, NurFehlgeschlageneInReihenfolgeLinkOhneLinkText) {
    struct Fall {
        const char* name;
        std::vector<PruefPunkt> ergebnis;
        std::vector<std::string> zeilen;
    };
    // In the second case the passed PHP item between the two failures disappears without changing
    // their order. An empty hint still gives a line, "Lokaler Webserver: " with its trailing
    // blank.
    const Fall faelle[] = {
        {"alles_bestanden",
         {lokal_pruefpunkt_neu("PHP", true, "PHP startet."), lokal_pruefpunkt_neu("Speicherort", true, "/x")},
         {}},
        {"zwei_fehler_zweiter_mit_link",
         {lokal_pruefpunkt_neu("Speicherort", false, "Der Ordner … (x)."),
          lokal_pruefpunkt_neu("PHP", true, "PHP startet."),
          mit_link(lokal_pruefpunkt_neu("PHP-Erweiterungen", false, "Nicht ladbar: gd zip."))},
         {"Speicherort: Der Ordner … (x).", "PHP-Erweiterungen: Nicht ladbar: gd zip. " + std::string(vcpp_adresse)}},
        {"leerer_hinweis", {lokal_pruefpunkt_neu("Lokaler Webserver", false, "")}, {"Lokaler Webserver: "}},
    };
    for (const auto& f : faelle) EXPECT_EQ(lokal_fehlerzeilen_sammeln(f.ergebnis), f.zeilen) << f.name;
}

}  // namespace
}  // namespace klubwerk::lokal

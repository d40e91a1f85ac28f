// The PC check: PHP, its extensions, the site folder and a free port, as a list of items.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host.hpp"
#include "lokal/zustand.hpp"

namespace klubwerk::lokal {

struct PruefPunkt {
    std::string name;
    bool ok = false;
    std::string hinweis;
    std::optional<std::string> link;
    std::optional<std::string> link_text;
};

PruefPunkt lokal_pruefpunkt_neu(std::string name, bool ok, std::string hinweis);
// {"name","ok","hinweis","link","link_text"} in this order; absent links are null.
host::Json PruefPunkt_schreiben(const PruefPunkt& punkt);

// Never fails as a whole; emits its progress texts and ends with the empty text.
std::vector<PruefPunkt> lokal_pc_pruefen(host::Host& host, LokalState& zustand);
std::vector<PruefPunkt> lokal_pruefen_ablauf(host::Host& host, LokalState& zustand);

// One line per failed item, in order: "{name}: {hinweis}", then " {link}" when it has one.
std::vector<std::string> lokal_fehlerzeilen_sammeln(std::vector<PruefPunkt> ergebnis);
std::string lokal_fehlerzeile(const PruefPunkt& punkt);

}  // namespace klubwerk::lokal

// Test tool: prints the names of the command table as one JSON array, so that the page tests
// compare what the page sends with the real table.
#include <iostream>

#include "app/befehle.hpp"

int main() {
    nlohmann::json namen = nlohmann::json::array();
    for (const auto& zeile : klubwerk::app::app_befehlstabelle()) namen.push_back(zeile.name);
    std::cout << namen.dump() << '\n';
}

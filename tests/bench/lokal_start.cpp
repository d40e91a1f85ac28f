// How long `lokal_starten` takes until the site answers: on a fresh site folder (PC check,
// unpacking, database, server) and on one that is unpacked already.
// Usage: bench_lokal_start [runs]   (needs the build's resources/php and resources/paket.zip)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "integration/lokal_start_hilfen.hpp"
#include "lokal/befehle.hpp"
#include "lokal/zustand.hpp"

namespace {

using namespace klubwerk;
using Uhr = std::chrono::steady_clock;

// Milliseconds from the call until the site answers its instance check.
double einmal(host::Host& host, lokal::LokalState& zustand, std::string& fehler) {
    auto anfang = Uhr::now();
    auto adresse = lokal::lokal_starten(host, zustand);
    if (!adresse) {
        fehler = adresse.error();
        return -1;
    }
    auto text = adresse->get<std::string>();
    auto port = static_cast<std::uint16_t>(std::stoi(text.substr(text.find(':', 5) + 1)));
    while (!test::http_holen(port, "/api/v1/instance")) {}
    return std::chrono::duration<double, std::milli>(Uhr::now() - anfang).count();
}

void zeigen(const char* name, std::vector<double> werte) {
    std::ranges::sort(werte);
    std::printf("%-22s runs %zu  min %8.1f ms  median %8.1f ms  max %8.1f ms\n", name, werte.size(), werte.front(),
                werte[werte.size() / 2], werte.back());
}

}  // namespace

int main(int argc, char** argv) {
    int laeufe = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> frisch, entpackt;
    for (int i = 0; i < laeufe; ++i) {
        test::TempOrdner temp;
        // Never freed: the scheduler thread of each start may still look at them.
        auto* host = new test::AufzeichnenderHost;
        host->ressourcen = KLUBWERK_BAU;
        host->daten = temp.pfad() / "daten";
        host->desktop = temp.pfad() / "Desktop";
        host->temp = temp.pfad() / "tmp";
        auto* zustand = new lokal::LokalState;
        std::string fehler;
        for (auto* ziel : {&frisch, &entpackt}) {
            double ms = einmal(*host, *zustand, fehler);
            lokal::lokal_server_beenden(*zustand);
            // A new stop mark for the next start of the same site.
            zustand->lock()->geschlossen = false;
            if (ms < 0) {
                std::fprintf(stderr, "lokal_starten failed: %s\n", fehler.c_str());
                return 1;
            }
            ziel->push_back(ms);
        }
    }
    zeigen("fresh site folder", frisch);
    zeigen("unpacked site folder", entpackt);
    return 0;
}

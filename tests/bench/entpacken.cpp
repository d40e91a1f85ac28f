// Unpacking a package of a few thousand files through the unpack script over PHP's built-in
// server on 127.0.0.1 (batches as the program sends them), against `unzip -q` of the same
// archive. Prints the figures and their ratio; never fails on speed.
//
//   bench_entpacken            the shipped package (resources/paket.zip of the build)
//   bench_entpacken FILES      a generated tree of FILES files (0: the shipped package)
//   bench_entpacken FILES N    N rounds (default 7); the figures are medians
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <vector>

#include "domain.hpp"
#include "entpack_skript.hpp"
#include "integration/installer_skript_hilfen.hpp"
#include "support/aufzeichnender_host.hpp"

namespace fs = std::filesystem;
using namespace klubwerk::test;
using Uhr = std::chrono::steady_clock;

namespace {

double sekunden_seit(Uhr::time_point start) { return std::chrono::duration<double>(Uhr::now() - start).count(); }

// A tree like a PHP application's: many small text files in nested folders, a few larger.
std::uint64_t baum_anlegen(const fs::path& wurzel, int anzahl) {
    std::mt19937 zufall(42);
    const std::string woerter[] = {"function ", "return ", "$this->", "array(", "namespace ", "Klub",
                                   "Verein",    "\n    ",  "public ", "use ",   ";\n",        "{\n",
                                   "}\n",       "if (",    "null",    "true"};
    std::uint64_t bytes = 0;
    for (int i = 0; i < anzahl; ++i) {
        const fs::path ordner = wurzel / ("vendor/paket" + std::to_string(i % 40)) / ("src" + std::to_string(i % 7));
        fs::create_directories(ordner);
        const std::size_t groesse = (i % 100 == 0) ? 200000 : 200 + zufall() % 12000;
        std::string inhalt = "<?php\n";
        while (inhalt.size() < groesse) inhalt += woerter[zufall() % std::size(woerter)];
        inhalt_schreiben(ordner / ("Datei" + std::to_string(i) + ".php"), inhalt);
        bytes += inhalt.size();
    }
    return bytes;
}

int befehl(const std::string& zeile) { return std::system(zeile.c_str()); }

double median(std::vector<double> werte) {
    std::ranges::sort(werte);
    const std::size_t mitte = werte.size() / 2;
    return werte.size() % 2 ? werte[mitte] : (werte[mitte - 1] + werte[mitte]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int anzahl = argc > 1 ? std::atoi(argv[1]) : 0;
    ::setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    TempOrdner tmp;
    const fs::path quelle = tmp.pfad() / "quelle";
    const fs::path zip = tmp.pfad() / "paket.zip";
    std::uint64_t bytes = 0;
    if (anzahl > 0) {
        bytes = baum_anlegen(quelle, anzahl);
        if (befehl("cd '" + quelle.string() + "' && zip -q -r '" + zip.string() + "' .") != 0) {
            std::cerr << "zip failed\n";
            return 1;
        }
    } else {
        fs::copy_file(fs::path(KLUBWERK_BAU) / "resources" / "paket.zip", zip);
    }
    const std::string paket = inhalt_lesen(zip);

    // Rounds alternate between the two, so that a busy machine weighs on both alike.
    const int runden = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::vector<double> zeiten_skript, zeiten_unzip;
    int stapel = 0, dateien = 0;
    const std::string schluessel = *klubwerk::installer::setup_schluessel_erzeugen();
    for (int runde = 0; runde < runden; ++runde) {
        // The web space as the program leaves it before unpacking.
        const fs::path basis = tmp.pfad() / ("webspace" + std::to_string(runde));
        fs::create_directories(basis / "public");
        inhalt_schreiben(basis / "public/setup-entpacken.php", klubwerk::installer::setup_entpack_skript());
        inhalt_schreiben(basis / "setup-schluessel.txt", klubwerk::installer::setup_schluessel_pruefwert(schluessel));
        inhalt_schreiben(basis / "klubwerk-paket.zip", paket);
        PhpServer server(basis / "public");

        const auto start_skript = Uhr::now();
        std::string ab = "0";
        stapel = 0;
        for (;;) {
            std::vector<std::pair<std::string, std::string>> felder{
                {"schluessel", schluessel}, {"aktion", "entpacken"}, {"ab", ab}};
            if (ab == "0") felder.emplace_back("sha256", sha256_hex(paket));
            auto antwort = klubwerk::host::Json::parse(
                http_holen(server.basis() + "/setup-entpacken.php?" + abfrage_text(felder)).koerper);
            ++stapel;
            if (antwort["ok"] != true) {
                std::cerr << "script failed: " << antwort.dump() << "\n";
                return 1;
            }
            if (antwort["fertig"] == true) break;
            ab = std::to_string(antwort["weiter"].get<std::uint64_t>());
        }
        zeiten_skript.push_back(sekunden_seit(start_skript));

        const fs::path ziel = tmp.pfad() / ("unzip" + std::to_string(runde));
        const auto start_unzip = Uhr::now();
        if (befehl("unzip -q '" + zip.string() + "' -d '" + ziel.string() + "'") != 0) {
            std::cerr << "unzip failed\n";
            return 1;
        }
        zeiten_unzip.push_back(sekunden_seit(start_unzip));
        if (runde == 0) {
            for (const auto& e : fs::recursive_directory_iterator(ziel))
                if (e.is_regular_file()) ++dateien, bytes += anzahl > 0 ? 0 : e.file_size();
        }
        fs::remove_all(basis);
        fs::remove_all(ziel);
    }
    const double t_skript = median(zeiten_skript), t_unzip = median(zeiten_unzip);

    std::printf("%s: files %d, %.1f MB unpacked, archive %.1f MB, %d rounds\n",
                anzahl > 0 ? "generated tree" : "shipped package", dateien, bytes / 1e6, paket.size() / 1e6, runden);
    std::printf("unpack script over php -S: median %.3f s in %d batch(es)\n", t_skript, stapel);
    std::printf("unzip -q:                  median %.3f s\n", t_unzip);
    std::printf("ratio script / unzip:      %.2f (medians)\n", t_skript / t_unzip);
    return 0;
}

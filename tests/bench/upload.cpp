// Upload speed: setup_datei_hochladen against OpenSSH's own sftp client, same file, same
// loopback sshd, through a relay that gives the line a round trip of 0, 10 and 40 ms. Runs
// interleave (ours, theirs, theirs, ours, …) and each figure is a median with its spread.
// Then the shipped package on a club's line (40 ms, the uplink limited): a resume after a cut
// at 60 % beside a full upload, with the bytes each sent. Prints, never fails on speed.
//
//   bench_upload [MiB] [runs] [uplink Mbit/s]
//   (default 64 MiB, 5 runs per round trip, 2 Mbit/s; needs root for the test sshd)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

#include "bench/relais.hpp"
#include "hochladen.hpp"
#include "integration/installer_ssh_peer.hpp"

using namespace klubwerk;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Two measurements share one test sshd, and their traffic runs through a relay that sets the round
// trip. The first times whole uploads of a generated file by our function and by the sftp program;
// the second times our function alone on the shipped package, with and without a partial file
// already at the target. The target folder is reachable as a local path, so files are removed,
// prepared and compared directly, outside the timed part. Failed uploads throw, while differing
// copies only clear a flag that is printed at the end.
double sekunden_seit(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// OpenSSH's sftp with the password from an askpass script; returns the seconds it ran.
double sftp_lauf(const test::SshdPeer& peer, std::uint16_t port, const fs::path& askpass, const std::string& befehle) {
    // The commands reach sftp on standard input, so the password cannot come from there: setsid
    // detaches it from the terminal and SSH_ASKPASS_REQUIRE=force makes ssh ask the script. Host
    // keys go to /dev/null because each relay has its own port.
    std::string cmd = "printf '%s\\n' " + test::shell_wort(befehle) + " | SSH_ASKPASS=" + test::shell_wort(askpass) +
                      " SSH_ASKPASS_REQUIRE=force setsid sftp -q -P " + std::to_string(port) +
                      " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no"
                      " -o PreferredAuthentications=password " +
                      peer.benutzer + "@127.0.0.1 >/dev/null";
    auto start = std::chrono::steady_clock::now();
    // The time covers the whole process, with its start and login; the caller subtracts those.
    auto r = test::ausfuehren(cmd);
    double s = sekunden_seit(start);
    if (!r) throw std::runtime_error("sftp failed: " + r.error());
    return s;
}

// Takes a copy, since sorting would reorder the caller's runs. It needs at least one value: five
// values give index 2, four give the mean of indexes 1 and 2.
double median(std::vector<double> w) {
    std::ranges::sort(w);
    return w.size() % 2 ? w[w.size() / 2] : (w[w.size() / 2 - 1] + w[w.size() / 2]) / 2;
}

// "median (min–max)" with one decimal.
std::string zelle(const std::vector<double>& w) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f (%.1f–%.1f)", median(w), *std::ranges::min_element(w),
                  *std::ranges::max_element(w));
    return std::string(text);
}

bool gleich(const fs::path& a, const fs::path& b) {
    // Anything but a successful cmp counts as different.
    return test::ausfuehren("cmp " + test::shell_wort(a.string()) + " " + test::shell_wort(b.string())).has_value();
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 64;
    const int laeufe = argc > 2 ? std::stoi(argv[2]) : 5;
    const std::uint64_t groesse = mib << 20;
    // Without a test sshd the benchmark is skipped with exit code 0, so it does not count as a
    // failure.
    auto gestartet = test::SshdPeer::starten();
    if (!gestartet) {
        std::cout << "skipped: " << gestartet.error() << "\n";
        return 0;
    }
    test::SshdPeer& peer = *gestartet;
    test::TempOrdner tmp;
    test::BenutzerOrdner ziel(peer, "bench-upload");

    fs::path quelle = tmp.pfad() / "paket.bin";
    {
        std::ofstream out(quelle, std::ios::binary);
        std::mt19937_64 g(42);
        std::vector<std::uint64_t> block(1 << 17);
        // The counter advances by whole blocks of 1 MiB, and the write is clipped to what is left,
        // so the file never exceeds groesse.
        for (std::uint64_t geschrieben = 0; geschrieben < groesse; geschrieben += block.size() * 8) {
            for (auto& w : block) w = g();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, groesse - geschrieben)));
        }
    }
    fs::path askpass = tmp.pfad() / "askpass";
    // The script prints the password, quoted for the shell. The temporary stream closes here,
    // before ssh has to execute the file.
    std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' " << test::shell_wort(peer.passwort) << "\n";
    // ssh runs the askpass program directly, so it needs the execute bit; the other users get no
    // access.
    fs::permissions(askpass, fs::perms::owner_all);

    const double mb = static_cast<double>(groesse) / (1 << 20);
    std::printf("file: %llu MiB, %d interleaved runs per round trip, speeds in MiB/s: median (min–max)\n",
                static_cast<unsigned long long>(mib), laeufe);
    std::printf("%-6s  %-24s  %-24s  %s\n", "rtt", "OpenSSH sftp", "setup_datei_hochladen", "ratio");
    bool alle_gleich = true;
    // Each round trip gets its own relay. Its time limit covers all runs together: with five runs
    // 60 + 5 * 120 = 660 seconds.
    for (auto rundlauf : {0ms, 10ms, 40ms}) {
        // Bounded: a run that hangs ends when the relay shuts its connections.
        bench::VerzoegerndesRelais relais(peer.port, rundlauf, std::chrono::seconds(60 + laeufe * 120));
        // Declared after the relay and so destroyed before it, while the line is still open.
        test::SetupUmgebung s;
        // One login serves all our uploads at this round trip and lies outside their times,
        // whereas sftp logs in anew on every run.
        if (auto r = peer.verbinden(s.zustand, relais.port()); !r) {
            std::cerr << "connect failed: " << r.error() << "\n";
            return 1;
        }
        std::vector<double> eigen, fremd_zeiten, anmeldungen;
        for (int lauf = 0; lauf < laeufe; ++lauf) {
            auto unsere = [&] {
                fs::path datei = ziel.pfad() / "eigen.bin";
                // Removed first, so that each run sends the whole file instead of meeting the copy
                // of the run before.
                fs::remove(datei);
                auto start = std::chrono::steady_clock::now();
                auto r =
                    installer::setup_datei_hochladen(s.host, s.zustand, quelle, datei.string(), "hochladen", false);
                // Read before the comparison, which would otherwise count as upload time.
                double t = sekunden_seit(start);
                if (!r) throw std::runtime_error("upload failed: " + r.error());
                alle_gleich = alle_gleich && gleich(quelle, datei);
                eigen.push_back(mb / t);
            };
            auto ihre = [&] {
                fs::path datei = ziel.pfad() / "sftp.bin";
                fs::remove(datei);
                // A session that only quits measures start and login under the same conditions as
                // the upload that follows.
                anmeldungen.push_back(sftp_lauf(peer, relais.port(), askpass, "quit"));
                fremd_zeiten.push_back(
                    sftp_lauf(peer, relais.port(), askpass, "put " + quelle.string() + " " + datei.string()));
                alle_gleich = alle_gleich && gleich(quelle, datei);
            };
            if (lauf % 2) {
                ihre();
                unsere();
            } else {
                unsere();
                ihre();
            }
        }
        // sftp's own login (a run of "quit", median over the runs) is not part of its upload.
        std::vector<double> fremd;
        // The login median is taken off each run: 64 MiB in 2.5 s with a login of 0.5 s gives 32
        // MiB/s. The floor of 1 ms keeps the divisor positive when an upload is as short as the
        // login.
        for (double t : fremd_zeiten) fremd.push_back(mb / std::max(t - median(anmeldungen), 1e-3));
        // The ratio is our speed over sftp's, so a value above 1 means that ours was faster.
        std::printf("%3lld ms  %-24s  %-24s  %.2f\n", static_cast<long long>(rundlauf.count()), zelle(fremd).c_str(),
                    zelle(eigen).c_str(), median(eigen) / median(fremd));
        // Shows each row as soon as it is done, even when the output goes to a pipe.
        std::fflush(stdout);
    }

    // The resume: the server holds the first 60 % of the package, as a cut leaves it.
    const double mbit = argc > 3 ? std::stod(argv[3]) : 2.0;
    const fs::path paket = fs::path(KLUBWERK_BAU) / "resources" / "paket.zip";
    const std::uint64_t paket_groesse = fs::file_size(paket);
    // Multiplying before dividing keeps the rounding below one byte: 1009 bytes give 605, where
    // dividing first would give 600.
    const std::uint64_t teil = paket_groesse * 6 / 10;
    {
        bench::VerzoegerndesRelais relais(peer.port, 40ms, std::chrono::seconds(120 + laeufe * 240));
        // Megabits become bytes per second: 2 Mbit/s are 250,000. The limit applies only towards
        // the server.
        relais.zum_ziel_begrenzen(static_cast<std::uint64_t>(mbit * 1e6 / 8));
        test::SetupUmgebung s;
        if (auto r = peer.verbinden(s.zustand, relais.port()); !r) {
            std::cerr << "connect failed: " << r.error() << "\n";
            return 1;
        }
        std::string anfang(teil, '\0');
        std::ifstream(paket, std::ios::binary).read(anfang.data(), static_cast<std::streamsize>(teil));
        std::vector<double> voll, fortgesetzt, voll_bytes, fortgesetzt_bytes;
        for (int lauf = 0; lauf < laeufe; ++lauf) {
            // Both kinds run in every round and swap places: even rounds start with the resume,
            // odd ones with the full upload.
            for (bool fortsetzen : {lauf % 2 == 0, lauf % 2 != 0}) {
                fs::path datei = ziel.pfad() / "paket.zip";
                // Also clears the finished copy of the previous run, so a full upload finds
                // nothing to continue.
                fs::remove(datei);
                if (fortsetzen) {
                    // The partial file is written locally, not over the line, so it adds nothing
                    // to the relay's count. besitz_geben follows the write so that the file exists
                    // by then.
                    std::ofstream(datei, std::ios::binary) << anfang;
                    ziel.besitz_geben();
                }
                // The relay's counter runs on over all uploads, so each run needs its own starting
                // value. The difference includes the SSH protocol's overhead and is a little
                // larger than the file data.
                const std::uint64_t vorher = relais.zum_ziel();
                auto start = std::chrono::steady_clock::now();
                auto r = installer::setup_datei_hochladen(s.host, s.zustand, paket, datei.string(), "hochladen");
                double t = sekunden_seit(start);
                if (!r) throw std::runtime_error("upload failed: " + r.error());
                alle_gleich = alle_gleich && gleich(paket, datei);
                (fortsetzen ? fortgesetzt : voll).push_back(t);
                (fortsetzen ? fortgesetzt_bytes : voll_bytes)
                    .push_back(static_cast<double>(relais.zum_ziel() - vorher) / (1 << 20));
            }
        }
        std::printf(
            "\nshipped package, %.2f MiB, rtt 40 ms, uplink %.1f Mbit/s, %d interleaved runs: median (min–max)\n",
            static_cast<double>(paket_groesse) / (1 << 20), mbit, laeufe);
        std::printf("%-28s  %-20s  %s\n", "", "seconds", "MiB to the server");
        auto zeile = [](const char* was, const std::vector<double>& t, const std::vector<double>& b) {
            std::printf("%-28s  %-20s  %.2f\n", was, zelle(t).c_str(), median(b));
        };
        zeile("full upload", voll, voll_bytes);
        zeile("resume after a cut at 60 %", fortgesetzt, fortgesetzt_bytes);
        // About 40 % of the package is missing, so the time ratio approaches 0.4 when the line's
        // speed dominates; fixed costs per upload push it higher.
        std::printf("the server lacked %.2f MiB; resume / full time: %.2f\n",
                    static_cast<double>(paket_groesse - teil) / (1 << 20), median(fortgesetzt) / median(voll));
    }
    // Covers the copies of both measurements. A mismatch shows only in this line, as the exit code
    // stays 0.
    std::printf("every copy equals the source: %s\n", alle_gleich ? "yes" : "NO");
    return 0;
}

// Upload speed: setup_datei_hochladen against OpenSSH's own sftp client, same file, same
// loopback sshd. Prints the figures and their ratio; it never fails on speed.
//
//   bench_upload [MiB]   (default 200; needs root for the test sshd)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

#include "installer/hochladen.hpp"
#include "integration/installer_ssh_peer.hpp"

using namespace klubwerk;
namespace fs = std::filesystem;

namespace {

double sekunden_seit(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// OpenSSH's sftp with the password from an askpass script; returns the seconds it ran.
double sftp_lauf(const test::SshdPeer& peer, const fs::path& askpass, const std::string& befehle) {
    std::string cmd = "printf '%s\\n' " + test::shell_wort(befehle) + " | SSH_ASKPASS=" + test::shell_wort(askpass) +
                      " SSH_ASKPASS_REQUIRE=force setsid sftp -q -P " + std::to_string(peer.port) +
                      " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o PubkeyAuthentication=no"
                      " -o PreferredAuthentications=password " +
                      peer.benutzer + "@127.0.0.1 >/dev/null";
    auto start = std::chrono::steady_clock::now();
    auto r = test::ausfuehren(cmd);
    double s = sekunden_seit(start);
    if (!r) throw std::runtime_error("sftp failed: " + r.error());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 200;
    const std::uint64_t groesse = mib << 20;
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
        for (std::uint64_t geschrieben = 0; geschrieben < groesse; geschrieben += block.size() * 8) {
            for (auto& w : block) w = g();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, groesse - geschrieben)));
        }
    }
    fs::path askpass = tmp.pfad() / "askpass";
    std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' " << test::shell_wort(peer.passwort) << "\n";
    fs::permissions(askpass, fs::perms::owner_all);

    test::SetupApp s;
    if (auto r = peer.verbinden(s.app); !r) {
        std::cerr << "connect failed: " << r.error() << "\n";
        return 1;
    }
    fs::path eigen = ziel.pfad() / "eigen.bin";
    auto start = std::chrono::steady_clock::now();
    auto r = installer::setup_datei_hochladen(s.app, quelle, eigen.string(), "hochladen", false);
    double t_eigen = sekunden_seit(start);
    if (!r) {
        std::cerr << "upload failed: " << r.error() << "\n";
        return 1;
    }

    fs::path fremd = ziel.pfad() / "sftp.bin";
    double t_anmeldung = sftp_lauf(peer, askpass, "quit");
    double t_sftp = sftp_lauf(peer, askpass, "put " + quelle.string() + " " + fremd.string());
    double t_sftp_netto = std::max(t_sftp - t_anmeldung, 1e-6);

    bool gleich = test::ausfuehren("cmp " + test::shell_wort(quelle.string()) + " " + test::shell_wort(eigen.string())) &&
                  test::ausfuehren("cmp " + test::shell_wort(quelle.string()) + " " + test::shell_wort(fremd.string()));
    double mb = static_cast<double>(groesse) / 1e6;
    std::printf("file: %llu MiB, both copies equal the source: %s\n", static_cast<unsigned long long>(mib),
                gleich ? "yes" : "NO");
    std::printf("setup_datei_hochladen: %.2f s, %.1f MB/s (256 KiB chunks, connection already open)\n", t_eigen,
                mb / t_eigen);
    std::printf("OpenSSH sftp put:      %.2f s, %.1f MB/s (%.2f s with its login of %.2f s)\n", t_sftp_netto,
                mb / t_sftp_netto, t_sftp, t_anmeldung);
    std::printf("ratio (our speed / sftp speed): %.2f\n", t_sftp_netto / t_eigen);
    return gleich ? 0 : 1;
}

// Download of a large package from the local HTTPS vendor peer: throughput, events, and the
// peak resident memory before and after (the package must stream, never sit in memory).
// Usage: bench_installer_paket_laden [MiB]   (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "paket.hpp"
#include "support/aufzeichnender_host.hpp"
#include "unit/installer_signatur_werkzeug.hpp"

using namespace klubwerk;
namespace fs = std::filesystem;

namespace {

// Writes a package of random bytes and a signed manifest into a temporary folder, starts the HTTPS
// peer on that folder and lets setup_neuestes_paket_laden fetch the package once. The order is
// fixed: both files have to be complete before the peer starts, and its port and CA file are read
// only after that. Time and peak memory are taken directly around the download, so that building
// the package does not count.
long spitze_kib() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    test::TempOrdner peer, temp, ressourcen;

    // A package of random bytes, written and hashed piece by piece.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    {
        std::ofstream aus(peer.pfad() / "paket.bin", std::ios::binary);
        std::mt19937_64 gen(42);
        // 2^17 words of 8 bytes are 1,048,576 bytes, so mib passes give exactly mib MiB. Reusing
        // one block keeps the memory peak before the download low, whatever the package size.
        std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
        for (std::uint64_t i = 0; i < mib; ++i) {
            for (auto& w : block) w = gen();
            aus.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
            EVP_DigestUpdate(md.get(), block.data(), block.size() * 8);
        }
    }
    unsigned char wert[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md.get(), wert, &n);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        // Two hex digits and the terminating null: the byte 10 becomes "0a". Without the zero
        // padding the digest would lose digits.
        char z[3];
        std::snprintf(z, sizeof z, "%02x", wert[i]);
        hex += z;
    }

    test::TestSchluessel schluessel;
    // The size is in bytes: 200 << 20 is 209,715,200.
    host::Json dok = {{"version", "9.0"}, {"voll", {{"datei", "bench.zip"}, {"groesse", mib << 20}, {"sha256", hex}}}};
    // The temporary stream closes at the end of this statement, so the manifest is on disk before
    // the peer starts.
    std::ofstream(peer.pfad() / "latest.json") << schluessel.signiert(dok).dump();

    // The vendor's server runs on the shipped runtime, as the integration suite does.
    std::string start = "KLUBWERK_PHP='" + std::string(KLUBWERK_BAU) + "/resources/php/php' " +
                        std::string(KLUBWERK_QUELLEN) + "/scripts/peers/https-vendor '" + peer.pfad().string() + "' " +
                        std::to_string(::getpid()) + " >/dev/null";
    if (std::system(start.c_str()) != 0) {
        std::fprintf(stderr, "vendor peer did not start\n");
        return 1;
    }
    std::string port;
    std::ifstream(peer.pfad() / "https-front.port") >> port;

    test::AufzeichnenderHost h;
    h.temp = temp.pfad();
    h.ressourcen = ressourcen.pfad();
    installer::SetupHersteller hersteller{
        "https://127.0.0.1:" + port, schluessel.oeffentlich_base64(), {peer.pfad() / "tls/ca.pem"}};

    // ru_maxrss is a high-water mark, in KiB on Linux, and does not fall again. The growth
    // therefore shows only what the download needs beyond the earlier peak.
    long vorher = spitze_kib();
    auto t0 = std::chrono::steady_clock::now();
    auto ergebnis = installer::setup_neuestes_paket_laden(h, hersteller, "bench.example", "");
    double sekunden = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long nachher = spitze_kib();

    std::string stop = std::string(KLUBWERK_QUELLEN) + "/scripts/peers/https-stop '" + peer.pfad().string() + "'";
    (void)std::system(stop.c_str());

    // Two outcomes end here: an error, or a successful call that found no package to load. The
    // peer has been stopped by then in both cases.
    if (!ergebnis || !*ergebnis) {
        std::fprintf(stderr, "download failed: %s\n", ergebnis ? "no newer package" : ergebnis.error().c_str());
        return 1;
    }
    std::printf("package          %llu MiB\n", static_cast<unsigned long long>(mib));
    std::printf("time             %.2f s\n", sekunden);
    std::printf("throughput       %.1f MiB/s\n", static_cast<double>(mib) / sekunden);
    std::printf("events           %zu\n", h.ereignisse("setup-fortschritt").size());
    std::printf("peak RSS before  %ld KiB\n", vorher);
    std::printf("peak RSS after   %ld KiB (growth %ld KiB)\n", nachher, nachher - vorher);
    return 0;
}

// The program `php` of the shipped runtime. Debian 13's PHP needs Debian 13's C library, which
// this system may not have, so the real binary is started through the folder's own loader with
// the folder's own libraries. PHP's configuration is pinned to the folder as well: started bare
// (the CMS runs PHP_BINARY for its scheduled commands) it reads our php.ini and none of a system
// PHP that may also be installed. Linked statically: it runs before any library is chosen.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string eigener_ordner() {
    std::string pfad(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", pfad.data(), pfad.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= pfad.size()) return {};
    pfad.resize(static_cast<std::size_t>(n));
    auto schnitt = pfad.rfind('/');
    return schnitt == std::string::npos ? std::string{} : pfad.substr(0, schnitt);
}

bool beginnt_mit(const char* eintrag, const char* praefix) {
    return std::strncmp(eintrag, praefix, std::strlen(praefix)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ordner = eigener_ordner();
    if (ordner.empty()) {
        std::fprintf(stderr, "php: the runtime's own folder cannot be found: %s\n", std::strerror(errno));
        return 127;
    }
    std::string lader = ordner + "/lib/ld-linux-x86-64.so.2";
    std::string bibliotheken = ordner + "/lib";
    std::string selbst = ordner + "/php";
    std::string programm = ordner + "/lib/php8.4";

    // argv[0] names this program, so PHP_BINARY and the php.ini search point back here.
    std::vector<const char*> argumente{lader.c_str(), "--inhibit-cache", "--library-path", bibliotheken.c_str(),
                                       "--argv0",     selbst.c_str(),    programm.c_str()};
    for (int i = 1; i < argc; ++i) argumente.push_back(argv[i]);
    argumente.push_back(nullptr);

    // An empty PHP_INI_SCAN_DIR: no scan folder, so no conf.d of a system PHP. PHP sets LC_CTYPE
    // to C.UTF-8, whose files belong to the C library: ours are in locale/. With GCONV_PATH set
    // the C library maps no gconv cache of the system; OPENSSL_CONF keeps the system's OpenSSL
    // settings, written for its own OpenSSL, away.
    const std::string gesetzt[] = {"PHPRC=" + ordner, "PHP_INI_SCAN_DIR=", "LOCPATH=" + ordner + "/locale",
                                   "GCONV_PATH=" + ordner + "/gconv", "OPENSSL_CONF=" + ordner + "/openssl.cnf"};
    std::vector<const char*> umgebung;
    for (char** e = environ; *e != nullptr; ++e) {
        bool ersetzt = false;
        for (const auto& g : gesetzt) ersetzt = ersetzt || beginnt_mit(*e, g.substr(0, g.find('=') + 1).c_str());
        if (!ersetzt) umgebung.push_back(*e);
    }
    for (const auto& g : gesetzt) umgebung.push_back(g.c_str());
    umgebung.push_back(nullptr);

    execve(lader.c_str(), const_cast<char* const*>(argumente.data()), const_cast<char* const*>(umgebung.data()));
    std::fprintf(stderr, "php: %s cannot be started: %s\n", lader.c_str(), std::strerror(errno));
    return 127;
}

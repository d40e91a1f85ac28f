// The program `php` of the shipped runtime. Debian 13's PHP needs Debian 13's C library, which
// this system may not have, so the real binary is started through the folder's own loader. Its
// libraries are found by the run path `$ORIGIN` that the layout wrote into each of them, never by
// the loader's own search path, which it splits at ':' and ';' (a folder whose path holds one
// would run PHP on the system's libraries); the layout also turned off the system's folders and
// cache for them. The loader's variables of the caller (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH …)
// are dropped. PHP's configuration is pinned to the folder as well: started bare (the CMS runs
// PHP_BINARY for its scheduled commands) it reads our php.ini and none of a system PHP that may
// also be installed. Linked statically: it runs before any library is chosen.
#include <fcntl.h>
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
    std::string selbst = ordner + "/php";
    std::string programm = ordner + "/lib/php8.4";

    // argv[0] names this program, so PHP_BINARY and the php.ini search point back here.
    std::vector<const char*> argumente{lader.c_str(), "--inhibit-cache", "--argv0", selbst.c_str(), programm.c_str()};
    for (int i = 1; i < argc; ++i) argumente.push_back(argv[i]);
    argumente.push_back(nullptr);

    // The C library splits LOCPATH and GCONV_PATH at ':' and then falls back on the system's
    // files: a folder whose path holds one is named through a descriptor of it that PHP keeps.
    std::string ohne_doppelpunkt = ordner;
    if (ordner.find(':') != std::string::npos)
        if (int fd = open(ordner.c_str(), O_PATH | O_DIRECTORY); fd >= 0)
            ohne_doppelpunkt = "/proc/self/fd/" + std::to_string(fd);

    // PHPRC names our php.ini itself: PHP splits a folder there at ':', a file it opens as it is.
    // An empty PHP_INI_SCAN_DIR: no scan folder, so no conf.d of a system PHP. PHP sets LC_CTYPE
    // to C.UTF-8, whose files belong to the C library: ours are in locale/. With GCONV_PATH set
    // the C library maps no gconv cache of the system; OPENSSL_CONF keeps the system's OpenSSL
    // settings, written for its own OpenSSL, away.
    const std::string gesetzt[] = {"PHPRC=" + ordner + "/php.ini",
                                   "KLUBWERK_PHP_ORDNER=" + ordner,
                                   "PHP_INI_SCAN_DIR=",
                                   "LOCPATH=" + ohne_doppelpunkt + "/locale",
                                   "GCONV_PATH=" + ohne_doppelpunkt + "/gconv",
                                   "OPENSSL_CONF=" + ordner + "/openssl.cnf"};
    std::vector<const char*> umgebung;
    for (char** e = environ; *e != nullptr; ++e) {
        bool weg = beginnt_mit(*e, "LD_");
        for (const auto& g : gesetzt) weg = weg || beginnt_mit(*e, g.substr(0, g.find('=') + 1).c_str());
        if (!weg) umgebung.push_back(*e);
    }
    for (const auto& g : gesetzt) umgebung.push_back(g.c_str());
    umgebung.push_back(nullptr);

    execve(lader.c_str(), const_cast<char* const*>(argumente.data()), const_cast<char* const*>(umgebung.data()));
    std::fprintf(stderr, "php: %s cannot be started: %s\n", lader.c_str(), std::strerror(errno));
    return 127;
}

// The loopback sockets and the kernel's socket table on Linux.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/fd.hpp"
#include "base/handle.hpp"
#include "netz.hpp"

namespace klubwerk::lokal {

namespace {

// Port and address go into the structure in network byte order, hence htons and htonl; the braces
// zero the remaining fields.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(port);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return adresse;
}

}  // namespace

std::optional<std::uint16_t> port_probieren(std::uint16_t port) {
    // Closed by its destructor on every return, so the port is free again for the server but not
    // reserved for it.
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    // PHP's server binds with SO_REUSEADDR too, so a port left in TIME_WAIT counts as free.
    int ja = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    auto adresse = loopback(port);
    std::optional<std::uint16_t> ergebnis;
    // Binding alone is not enough: with SO_REUSEADDR, Linux can let two sockets bind the same port
    // while neither listens, and the conflict then shows at listen.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0 && ::listen(fd.get(), 128) == 0) {
        sockaddr_in gebunden{};
        socklen_t laenge = sizeof gebunden;
        // For port 0 the number is known only after binding, so it is read back from the socket.
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&gebunden), &laenge) == 0 &&
            ntohs(gebunden.sin_port) != 0)
            ergebnis = ntohs(gebunden.sin_port);
    }
    return ergebnis;
}

bool port_verbindet(std::uint16_t port) {
    base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    auto adresse = loopback(port);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) == 0;
}

namespace {

// The process group of `pid` by its stat line (the fifth field, after the name in brackets).
std::optional<int> gruppe_von(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string inhalt;
    if (!std::getline(stat, inhalt)) return std::nullopt;
    // The name may itself contain spaces and brackets, so the fields are counted from the last
    // one: "47 (php (x)) S 1 47" leaves "S 1 47", which gives group 47.
    auto klammer = inhalt.rfind(')');
    if (klammer == std::string::npos) return std::nullopt;
    std::istringstream felder(inhalt.substr(klammer + 1));
    std::string zustand;
    int eltern = 0, gruppe = 0;
    if (!(felder >> zustand >> eltern >> gruppe)) return std::nullopt;
    return gruppe;
}

bool haelt_socket(const std::string& pid, const std::set<std::string>& inodes) {
    auto ordner = "/proc/" + pid + "/fd";
    base::handle<DIR, ::closedir> d(::opendir(ordner.c_str()));
    // A process that has ended or whose descriptors may not be read counts as not holding the
    // socket.
    if (!d) return false;
    while (auto* eintrag = ::readdir(d.get())) {
        char ziel[64];
        // readlink adds no terminator, so the length comes from n. A target cut at 63 characters
        // cannot match, since "socket:[" plus an inode number and "]" is far shorter.
        auto n = ::readlink((ordner + "/" + eintrag->d_name).c_str(), ziel, sizeof ziel - 1);
        if (n <= 0) continue;
        if (inodes.contains(std::string(ziel, static_cast<std::size_t>(n)))) return true;
    }
    return false;
}

}  // namespace

// By the kernel's socket table and the descriptors of the group's processes.
std::optional<bool> port_lauscht_fuer(int gruppe, std::uint16_t port) {
    std::ifstream tabelle("/proc/net/tcp");
    if (!tabelle) return std::nullopt;
    char gesucht[32];
    std::snprintf(gesucht, sizeof gesucht, "0100007F:%04X", static_cast<unsigned>(port));
    std::set<std::string> inodes;
    std::string zeile;
    std::getline(tabelle, zeile);
    while (std::getline(tabelle, zeile)) {
        std::istringstream felder(zeile);
        std::string nr, lokal, entfernt, zustand, warteschlange, zeitgeber, wiederholt, uid, frist, inode;
        if (!(felder >> nr >> lokal >> entfernt >> zustand >> warteschlange >> zeitgeber >> wiederholt >> uid >>
              frist >> inode))
            continue;
        // State 0A is LISTEN; established connections on the same port are passed over.
        if (lokal == gesucht && zustand == "0A") inodes.insert("socket:[" + inode + "]");
    }
    if (inodes.empty()) return false;
    base::handle<DIR, ::closedir> proc(::opendir("/proc"));
    if (!proc) return std::nullopt;
    while (auto* eintrag = ::readdir(proc.get())) {
        std::string pid = eintrag->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // The group is tested first so that descriptors are read for its members alone; a process
        // without a readable group compares unequal.
        if (gruppe_von(pid) == gruppe && haelt_socket(pid, inodes)) return true;
    }
    return false;
}

}  // namespace klubwerk::lokal

// Test tool: serves the embedded assets over plain HTTP on 127.0.0.1 with the program's own
// serving code (lookup rules, completed policy, fresh nonces), so that browser tests see the
// page exactly as the program delivers it.
//
//   klubwerk-seiten-server [--port N]      prints the port on its first output line
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/assets.hpp"
#include "app/konfiguration.hpp"

namespace {

// send may accept only part of the data, so the loop continues from the count already sent. On an
// error it gives up silently and the client sees a shortened response.
void alles_senden(int fd, const std::string& daten) {
    std::size_t gesendet = 0;
    while (gesendet < daten.size()) {
        ssize_t n = ::send(fd, daten.data() + gesendet, daten.size() - gesendet, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        gesendet += static_cast<std::size_t>(n);
    }
}

// Handles one request on its own thread and owns fd, which it closes at the end. Each response
// therefore announces Connection: close.
void bedienen(int fd) {
    std::string anfrage;
    char puffer[4096];
    // Reads until the blank line that ends the headers; a request body is not awaited. The size
    // limit bounds the buffer, and a peer that closes early leaves whatever has arrived to be
    // parsed.
    while (anfrage.find("\r\n\r\n") == std::string::npos && anfrage.size() < 65536) {
        ssize_t n = ::recv(fd, puffer, sizeof puffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        anfrage.append(puffer, static_cast<std::size_t>(n));
    }
    auto zeilenende = anfrage.find("\r\n");
    std::string zeile = anfrage.substr(0, zeilenende);
    auto leer1 = zeile.find(' ');
    auto leer2 = zeile.find(' ', leer1 + 1);
    std::string methode = zeile.substr(0, leer1);
    // For "GET /a?x HTTP/1.1" the spaces are at 3 and 8, so four characters from position 4 give
    // "/a?x", which the next line cuts to "/a". Without a second space the length becomes huge and
    // substr stops at the end of the line.
    std::string ziel = leer1 == std::string::npos ? "/" : zeile.substr(leer1 + 1, leer2 - leer1 - 1);
    ziel = ziel.substr(0, ziel.find_first_of("?#"));

    std::string antwort;
    if (methode != "GET" && methode != "HEAD") {
        antwort = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (auto a = klubwerk::app::app_ausliefern(ziel, klubwerk::app::app_konfiguration().inhaltsrichtlinie)) {
        antwort = "HTTP/1.1 200 OK\r\nContent-Type: " + a->content_type +
                  (a->content_type.starts_with("text/") ? "; charset=utf-8" : "") +
                  "\r\nContent-Length: " + std::to_string(a->body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n";
        if (a->content_security_policy) antwort += "Content-Security-Policy: " + *a->content_security_policy + "\r\n";
        antwort += "\r\n";
        // HEAD gets the same headers as GET, including the length of the body it leaves out.
        if (methode == "GET") antwort += a->body;
    } else {
        antwort = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    alles_senden(fd, antwort);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: klubwerk-seiten-server [--port N]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    int lauscher = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int ja = 1;
    ::setsockopt(lauscher, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0, the default, lets the system choose a free port; getsockname below reads back the
    // one actually bound.
    adresse.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(lauscher, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || ::listen(lauscher, 64) != 0) {
        std::fprintf(stderr, "klubwerk-seiten-server: %s\n", std::strerror(errno));
        return 1;
    }
    socklen_t laenge = sizeof adresse;
    ::getsockname(lauscher, reinterpret_cast<sockaddr*>(&adresse), &laenge);
    std::printf("%u\n", ntohs(adresse.sin_port));
    // Stdout is usually fully buffered when piped, and the accept loop follows, so without the
    // flush a waiting test might not see the port.
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept4(lauscher, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that vanished before being accepted concerns no
            // other connection, so serving goes on; other errors end the program.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        std::thread(bedienen, fd).detach();
    }
}

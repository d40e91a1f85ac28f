// Helpers for the tests of the unpack script: hand-made ZIP archives (so that names a ZIP
// library would refuse can be written), PHP's built-in server of the shipped runtime as a child
// process, and plain HTTP requests that see status, headers and body.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klubwerk::test {

inline std::string inhalt_lesen(const std::filesystem::path& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    if (!ein) throw std::runtime_error("cannot read " + pfad.string());
    std::ostringstream s;
    s << ein.rdbuf();
    return s.str();
}

inline void inhalt_schreiben(const std::filesystem::path& pfad, std::string_view inhalt) {
    std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
    if (!aus) throw std::runtime_error("cannot write " + pfad.string());
    aus.write(inhalt.data(), static_cast<std::streamsize>(inhalt.size()));
}

inline std::string sha256_hex(std::string_view daten) {
    std::array<unsigned char, 32> digest{};
    unsigned int laenge = 0;
    EVP_Digest(daten.data(), daten.size(), digest.data(), &laenge, EVP_sha256(), nullptr);
    static constexpr char ziffern[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += ziffern[b >> 4];
        hex += ziffern[b & 15];
    }
    return hex;
}

// ---- ZIP archives, stored (no compression), written byte by byte ----

struct ZipEintrag {
    std::string name;
    std::string inhalt;
    bool falsche_pruefsumme = false;  // CRC-32 in the headers off by one bit
};

inline std::uint32_t crc32(std::string_view daten) {
    static const auto tabelle = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : daten) c = tabelle[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline std::string zip_bauen(const std::vector<ZipEintrag>& eintraege) {
    std::string aus, verzeichnis;
    auto u16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const auto& e : eintraege) {
        const std::uint32_t crc = crc32(e.inhalt) ^ (e.falsche_pruefsumme ? 1u : 0u);
        const auto groesse = static_cast<std::uint32_t>(e.inhalt.size());
        const auto versatz = static_cast<std::uint32_t>(aus.size());
        const bool ordner = !e.name.empty() && e.name.back() == '/';
        u32(aus, 0x04034b50);
        u16(aus, 20);
        u16(aus, 0x0800);  // names are UTF-8
        u16(aus, 0);
        u16(aus, 0);
        u16(aus, 0x21);
        u32(aus, crc);
        u32(aus, groesse);
        u32(aus, groesse);
        u16(aus, static_cast<std::uint32_t>(e.name.size()));
        u16(aus, 0);
        aus += e.name;
        aus += e.inhalt;

        u32(verzeichnis, 0x02014b50);
        u16(verzeichnis, (3u << 8) | 20);
        u16(verzeichnis, 20);
        u16(verzeichnis, 0x0800);
        u16(verzeichnis, 0);
        u16(verzeichnis, 0);
        u16(verzeichnis, 0x21);
        u32(verzeichnis, crc);
        u32(verzeichnis, groesse);
        u32(verzeichnis, groesse);
        u16(verzeichnis, static_cast<std::uint32_t>(e.name.size()));
        u16(verzeichnis, 0);
        u16(verzeichnis, 0);
        u16(verzeichnis, 0);
        u16(verzeichnis, 0);
        u32(verzeichnis, ordner ? ((040755u << 16) | 0x10) : (0100644u << 16));
        u32(verzeichnis, versatz);
        verzeichnis += e.name;
    }
    const auto verzeichnis_versatz = static_cast<std::uint32_t>(aus.size());
    aus += verzeichnis;
    u32(aus, 0x06054b50);
    u16(aus, 0);
    u16(aus, 0);
    u16(aus, static_cast<std::uint32_t>(eintraege.size()));
    u16(aus, static_cast<std::uint32_t>(eintraege.size()));
    u32(aus, static_cast<std::uint32_t>(verzeichnis.size()));
    u32(aus, verzeichnis_versatz);
    u16(aus, 0);
    return aus;
}

// ---- loopback ports and PHP's built-in server ----

inline std::uint16_t freier_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        throw std::runtime_error("bind failed");
    }
    socklen_t l = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(s);
    return ntohs(a.sin_port);
}

inline bool port_antwortet(std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

struct Benutzer {
    uid_t uid;
    gid_t gid;
};

// The shipped PHP runtime of the build folder, copied once per test program into a folder of
// mode 0755 below /tmp: the SFTP user that plays the web space cannot read into the build
// folder, but may read and run this copy. Removed when the program ends.
inline const std::filesystem::path& php_laufzeit() {
    struct Kopie {
        std::filesystem::path wurzel;
        std::filesystem::path php;
        Kopie() {
            namespace fs = std::filesystem;
            const fs::path quelle = fs::path(KLUBWERK_BAU) / "resources" / "php";
            if (!fs::is_regular_file(quelle / "php"))
                throw std::runtime_error("no PHP runtime in " + quelle.string() +
                                         ": build the target klubwerk_php_laufzeit");
            std::string muster = (fs::temp_directory_path() / "klubwerk-php-XXXXXX").string();
            if (!::mkdtemp(muster.data())) throw std::runtime_error("mkdtemp failed");
            wurzel = muster;
            php = wurzel / "php";
            fs::copy(quelle, php, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            // Readable for everyone, executable where the owner may execute; links stay as they are.
            ::chmod(wurzel.c_str(), 0755);
            for (const auto& e : fs::recursive_directory_iterator(php)) {
                if (e.is_symlink()) continue;
                const bool ausfuehrbar = e.is_directory() || (::access(e.path().c_str(), X_OK) == 0);
                ::chmod(e.path().c_str(), ausfuehrbar ? 0755 : 0644);
            }
            ::chmod(php.c_str(), 0755);
        }
        ~Kopie() {
            std::error_code ec;
            std::filesystem::remove_all(wurzel, ec);
        }
    };
    static const Kopie kopie;
    return kopie.php;
}

// The runtime's program: started bare it reads the runtime's own php.ini.
inline std::filesystem::path php_programm() { return php_laufzeit() / "php"; }

// Debian 12's PHP 8.2 (package php8.2-cli), older than the CMS needs: a hoster's old PHP.
inline const std::filesystem::path alte_php = "/usr/bin/php8.2";

// `php [vor_optionen] -S 127.0.0.1:PORT -t docroot`, in a process group of its own, stopped
// (group and all) with the object. `programm` is the shipped runtime unless given. With `als`
// the server runs as that user, as a web space would run the script.
class PhpServer {
public:
    PhpServer(const std::filesystem::path& docroot, std::vector<std::string> vor_optionen = {},
              std::optional<Benutzer> als = std::nullopt, std::filesystem::path programm = {}) {
        if (programm.empty()) programm = php_programm();
        for (int versuch = 0; versuch < 5; ++versuch) {
            port_ = freier_port();
            std::vector<std::string> argv{programm.string()};
            argv.insert(argv.end(), vor_optionen.begin(), vor_optionen.end());
            argv.insert(argv.end(), {"-S", "127.0.0.1:" + std::to_string(port_), "-t", docroot.string()});
            std::vector<char*> zeiger;
            for (auto& a : argv) zeiger.push_back(a.data());
            zeiger.push_back(nullptr);
            std::vector<char*> umgebung;
            for (char** e = environ; *e; ++e)
                if (std::string_view(*e).rfind("PHP_CLI_SERVER_WORKERS=", 0) != 0) umgebung.push_back(*e);
            umgebung.push_back(nullptr);
            pid_ = ::fork();
            if (pid_ == 0) {
                ::setpgid(0, 0);
                int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                if (als) {
                    if (::setgroups(0, nullptr) != 0 || ::setgid(als->gid) != 0 || ::setuid(als->uid) != 0)
                        ::_exit(126);
                }
                ::execve(zeiger[0], zeiger.data(), umgebung.data());
                ::_exit(127);
            }
            ::setpgid(pid_, pid_);
            // A server that lost the port to someone else ends at once: look for that before
            // and after the port answers.
            auto beendet = [this] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                pid_ = -1;
                return true;
            };
            for (int i = 0; i < 200 && !beendet(); ++i) {
                if (port_antwortet(port_)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (!beendet()) return;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            beenden();
        }
        throw std::runtime_error("php -S did not start");
    }
    ~PhpServer() { beenden(); }
    PhpServer(const PhpServer&) = delete;
    PhpServer& operator=(const PhpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string basis() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // `signal` SIGKILL: as when the web server kills a script in the middle of its work.
    void beenden(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        ::kill(-pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// ---- a plain GET that shows everything ----

struct HttpErgebnis {
    long status = 0;
    std::map<std::string, std::string> kopf;  // names in lower case, the last value wins
    std::string koerper;
};

inline HttpErgebnis http_holen(const std::string& adresse) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    HttpErgebnis e;
    auto koerper = +[](char* d, size_t g, size_t n, void* z) -> size_t {
        static_cast<HttpErgebnis*>(z)->koerper.append(d, g * n);
        return g * n;
    };
    auto kopf = +[](char* d, size_t g, size_t n, void* z) -> size_t {
        std::string zeile(d, g * n);
        auto p = zeile.find(':');
        if (p != std::string::npos) {
            std::string name = zeile.substr(0, p);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string wert = zeile.substr(p + 1);
            while (!wert.empty() && (wert.front() == ' ')) wert.erase(0, 1);
            while (!wert.empty() && (wert.back() == '\r' || wert.back() == '\n')) wert.pop_back();
            static_cast<HttpErgebnis*>(z)->kopf[name] = wert;
        }
        return g * n;
    };
    curl_easy_setopt(curl.get(), CURLOPT_URL, adresse.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 300L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, koerper);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &e);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, kopf);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &e);
    if (auto rc = curl_easy_perform(curl.get()); rc != CURLE_OK)
        throw std::runtime_error(std::string("GET failed: ") + curl_easy_strerror(rc));
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &e.status);
    return e;
}

}  // namespace klubwerk::test

namespace klubwerk::test {

// A query string; every byte outside the unreserved set percent-encoded.
inline std::string abfrage_text(const std::vector<std::pair<std::string, std::string>>& felder) {
    static constexpr char ziffern[] = "0123456789ABCDEF";
    auto kodieren = [](const std::string& t) {
        std::string aus;
        for (unsigned char c : t) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '[' || c == ']') {
                aus += static_cast<char>(c);
            } else {
                aus += '%';
                aus += ziffern[c >> 4];
                aus += ziffern[c & 15];
            }
        }
        return aus;
    };
    std::string q;
    for (const auto& [k, v] : felder) {
        if (!q.empty()) q += '&';
        q += kodieren(k) + "=" + kodieren(v);
    }
    return q;
}

}  // namespace klubwerk::test

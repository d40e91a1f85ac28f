// The local website end to end: the shipped PHP runtime and package of the build folder, a
// recording host with its folders in a temporary folder, and a small HTTP client.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lokal/zustand.hpp"
#include "prozess.hpp"
#include "server.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::test {

struct HttpAntwortRoh {
    int status = 0;
    std::string koerper;
};

// GET over HTTP/1.0 to 127.0.0.1; none when nothing answers.
inline std::optional<HttpAntwortRoh> http_holen(std::uint16_t port, const std::string& pfad) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    adresse.sin_port = htons(port);
    adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string anfrage = "GET " + pfad + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    (void)!::write(fd, anfrage.data(), anfrage.size());
    std::string antwort;
    char puffer[8192];
    for (ssize_t n; (n = ::read(fd, puffer, sizeof puffer)) > 0;) antwort.append(puffer, static_cast<std::size_t>(n));
    ::close(fd);
    auto kopf_ende = antwort.find("\r\n\r\n");
    if (antwort.size() < 12 || kopf_ende == std::string::npos) return std::nullopt;
    return HttpAntwortRoh{std::stoi(antwort.substr(9, 3)), antwort.substr(kopf_ende + 4)};
}

// A start leaves its scheduler thread behind, which may look at the host and the state after
// the test ended: both live until the process ends, reachable from one list.
class LokalEndeZuEnde : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts take the first free preferred port; two runs of these tests side by side
        // (several build folders on one machine) would race for it.
        sperre_ = ::open((std::filesystem::temp_directory_path() / "klubwerk-lokal-start.lock").c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (sperre_ >= 0) ::flock(sperre_, LOCK_EX);
        bau_ = KLUBWERK_BAU;
        ASSERT_TRUE(std::filesystem::is_regular_file(bau_ / "resources" / "php" / "php")) << "build the PHP runtime";
        ASSERT_TRUE(std::filesystem::is_regular_file(bau_ / "resources" / "paket.zip"))
            << "build target klubwerk_paket";
        auto& umgebung = *behalten()->emplace_back(std::make_unique<Umgebung>());
        host_ = &umgebung.host;
        host_->ressourcen = bau_;
        host_->daten = temp_.pfad() / "daten";
        host_->desktop = temp_.pfad() / "Desktop";
        host_->temp = temp_.pfad() / "tmp";
        host_->programm = temp_.pfad() / "bin" / "klubwerk-cms";
        std::filesystem::create_directories(host_->desktop);
        std::filesystem::create_directories(host_->temp);
        zustand_ = &umgebung.zustand;
    }
    void TearDown() override {
        if (zustand_) lokal::lokal_server_beenden(*zustand_);
        if (sperre_ >= 0) ::close(sperre_);
    }
    std::filesystem::path site() const { return host_->daten / "lokal"; }
    std::vector<std::string> fortschritt() const {
        std::vector<std::string> texte;
        for (const auto& e : host_->ereignisse("lokal-fortschritt")) texte.push_back(e.payload.get<std::string>());
        return texte;
    }
    int server_pid() {
        auto zustand = zustand_->lock();
        return zustand->prozess ? zustand->prozess->pid() : -1;
    }

    int sperre_ = -1;
    std::filesystem::path bau_;
    TempOrdner temp_;
    AufzeichnenderHost* host_ = nullptr;
    lokal::LokalState* zustand_ = nullptr;

private:
    struct Umgebung {
        AufzeichnenderHost host;
        lokal::LokalState zustand;
    };
    static std::vector<std::unique_ptr<Umgebung>>* behalten() {
        static auto* alle = new std::vector<std::unique_ptr<Umgebung>>;
        return alle;
    }
};

}  // namespace klubwerk::test

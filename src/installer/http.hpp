// The remote setup's HTTP(S) client on libcurl, loaded on first use: user agent
// "Klubwerk-CMS-Setup", every wait (for a response, for each read of a body) limited to 600
// seconds, at most 10 redirects, proxies from the environment, the system's root authorities.
// Bodies are read in pieces.
// A client and its responses belong to one thread at a time. Redirects keep to https where the
// options ask for it (the vendor's requests); bodies read as one text have a size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace klubwerk::installer {

struct HttpOptionen {
    std::filesystem::path ca_datei;  // tests: trust only this CA file; empty: the system's store
    std::chrono::milliseconds wartezeit{std::chrono::seconds(600)};
    bool weiterleitung_nur_https = false;  // a redirect to http or another scheme ends the request
};

// Limits of one request beyond the client's wait for each step, for a server that keeps
// sending too little to ever trip that wait.
struct HttpGrenzen {
    // The whole request, the body read to its end included.
    std::optional<std::chrono::milliseconds> frist;
    // Fewer than `bytes_pro_sekunde` for `zeit` (the wait for the response included) ends it.
    std::uint32_t bytes_pro_sekunde = 0;
    std::chrono::seconds zeit{0};
};

// No JSON answer of the vendor or of the web space comes near this size; a larger one is
// refused before it fills the memory.
inline constexpr std::size_t http_json_grenze = 1024 * 1024;

using HttpFelder = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as the WHATWG URL Standard writes it.
std::string http_form_kodieren(const HttpFelder& felder);

// The client's text for a response status from 400 to 599.
std::string http_status_fehler(long status);

// The client's text for a body larger than the caller takes.
std::string http_zu_gross_fehler();

// The client's text for a body that is not the JSON the caller asked for.
std::string http_json_fehler();

struct HttpTransfer;

class HttpAntwort {
public:
    explicit HttpAntwort(std::unique_ptr<HttpTransfer> transfer);
    HttpAntwort(HttpAntwort&&) noexcept;
    HttpAntwort& operator=(HttpAntwort&&) noexcept;
    ~HttpAntwort();

    long status() const;
    std::string adresse() const;  // after redirects
    // The length the server announced for the body, if it announced one.
    std::optional<std::uint64_t> laenge() const;

    // Up to puffer.size() bytes of the body; 0 at its end. Each call waits at most `wartezeit`.
    std::expected<std::size_t, std::string> lesen(std::span<char> puffer);
    // The rest of the body as one text of at most `grenze` bytes. A longer body, announced or
    // read, ends the transfer with http_zu_gross_fehler() as soon as that is known.
    std::expected<std::string, std::string> text(std::size_t grenze);

private:
    std::unique_ptr<HttpTransfer> transfer_;
};

class HttpClient {
public:
    explicit HttpClient(HttpOptionen optionen) : optionen_(std::move(optionen)) {}

    // Both return once the response's status is known (its body has begun or the transfer
    // ended); the wait is limited to `wartezeit`. Failures carry the client's text.
    // A limit of `grenzen` that is reached ends the request, or the reading of its body, with
    // the client's text.
    std::expected<HttpAntwort, std::string> get(const std::string& adresse, const HttpFelder& abfrage = {},
                                                const HttpGrenzen& grenzen = {});
    std::expected<HttpAntwort, std::string> post_form(const std::string& adresse, const HttpFelder& felder,
                                                      const HttpGrenzen& grenzen = {});

private:
    std::expected<HttpAntwort, std::string> senden(const std::string& adresse, const std::string* form,
                                                   const HttpGrenzen& grenzen);
    HttpOptionen optionen_;
};

std::expected<HttpClient, std::string> setup_http_client_bauen(const HttpOptionen& optionen = {});

}  // namespace klubwerk::installer

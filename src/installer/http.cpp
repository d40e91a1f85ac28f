#include "http.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/hex.hpp"
#include "curl_laden.hpp"

namespace klubwerk::installer {

namespace {

constexpr std::size_t vorrat_grenze = 256 * 1024;

// Only once curl_funktionen() has succeeded: a transfer is made only after that.
const CurlFunktionen& curl() { return *curl_funktionen(); }

struct GlobalInit {
    CURLcode ergebnis = CURLE_OK;
};

const GlobalInit& global_init() {
    static std::once_flag einmal;
    static GlobalInit init;
    std::call_once(einmal, [] { init.ergebnis = curl().global_init(CURL_GLOBAL_DEFAULT); });
    return init;
}

}  // namespace

// One request on its own easy handle, driven through a multi handle so that the body can be
// pulled piece by piece. The write callback fills `vorrat`; once that holds a full piece the
// transfer is paused until the reader has taken it, so memory stays bounded.
struct HttpTransfer {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool angehaengt = false;
    std::chrono::milliseconds wartezeit{};
    std::string vorrat;
    std::size_t vorrat_pos = 0;
    bool pausiert = false;
    bool begonnen = false;
    bool fertig = false;
    CURLcode ergebnis = CURLE_OK;
    std::uint64_t empfangen = 0;
    char fehlerpuffer[CURL_ERROR_SIZE] = {};

    HttpTransfer() = default;
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;
    ~HttpTransfer() {
        if (angehaengt) curl().multi_remove_handle(multi, easy);
        if (easy) curl().easy_cleanup(easy);
        if (multi) curl().multi_cleanup(multi);
    }

    std::size_t vorhanden() const { return vorrat.size() - vorrat_pos; }

    // Ends the transfer here: nothing more is received, a later read ends with `code`.
    void abbrechen(CURLcode code) {
        if (angehaengt) curl().multi_remove_handle(multi, easy);
        angehaengt = false;
        vorrat.clear();
        vorrat_pos = 0;
        pausiert = false;
        fertig = true;
        ergebnis = code;
    }

    std::string fehlertext(CURLcode code) const {
        if (fehlerpuffer[0] != '\0') return fehlerpuffer;
        return curl().easy_strerror(code);
    }

    static std::size_t schreiben(char* daten, std::size_t groesse, std::size_t anzahl, void* nutzer) {
        auto* t = static_cast<HttpTransfer*>(nutzer);
        std::size_t laenge = groesse * anzahl;
        t->begonnen = true;
        if (t->vorhanden() >= vorrat_grenze) {
            t->pausiert = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (t->vorrat_pos == t->vorrat.size()) {
            t->vorrat.clear();
            t->vorrat_pos = 0;
        }
        t->vorrat.append(daten, laenge);
        t->empfangen += laenge;
        return laenge;
    }

    // Drives the transfer until `bereit()` holds or it has ended; the whole wait is limited to
    // `wartezeit`, however many polls it takes.
    template <class Bereit>
    std::expected<void, std::string> treiben(Bereit bereit) {
        auto frist = std::chrono::steady_clock::now() + wartezeit;
        for (;;) {
            if (bereit() || fertig) return {};
            if (pausiert && vorhanden() == 0) {
                pausiert = false;
                CURLcode c = curl().easy_pause(easy, CURLPAUSE_CONT);
                if (c != CURLE_OK) return std::unexpected(fehlertext(c));
                continue;
            }
            int laufend = 0;
            CURLMcode mc = curl().multi_perform(multi, &laufend);
            if (mc != CURLM_OK) return std::unexpected(std::string(curl().multi_strerror(mc)));
            int rest_nachrichten = 0;
            while (CURLMsg* nachricht = curl().multi_info_read(multi, &rest_nachrichten)) {
                if (nachricht->msg == CURLMSG_DONE && nachricht->easy_handle == easy) {
                    fertig = true;
                    ergebnis = nachricht->data.result;
                }
            }
            if (bereit() || fertig) return {};
            auto jetzt = std::chrono::steady_clock::now();
            if (jetzt >= frist) {
                return std::unexpected("Operation timed out after " + std::to_string(wartezeit.count()) +
                                       " milliseconds with " + std::to_string(empfangen) + " bytes received");
            }
            auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - jetzt);
            int warten = static_cast<int>(std::min<std::chrono::milliseconds::rep>(rest.count() + 1, 1000));
            mc = curl().multi_poll(multi, nullptr, 0, warten, nullptr);
            if (mc != CURLM_OK) return std::unexpected(std::string(curl().multi_strerror(mc)));
        }
    }
};

std::string http_form_kodieren(const HttpFelder& felder) {
    auto kodieren = [](std::string& aus, const std::string& text) {
        for (char zeichen : text) {
            auto c = static_cast<unsigned char>(zeichen);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                aus += static_cast<char>(c);
            } else if (c == ' ') {
                aus += '+';
            } else {
                base::append_percent_escape(aus, c);
            }
        }
    };
    std::string aus;
    for (const auto& [name, wert] : felder) {
        if (!aus.empty()) aus += '&';
        kodieren(aus, name);
        aus += '=';
        kodieren(aus, wert);
    }
    return aus;
}

std::string http_status_fehler(long status) { return "The requested URL returned error: " + std::to_string(status); }

std::string http_zu_gross_fehler() {
    if (const auto& f = curl_funktionen(); f) return f->easy_strerror(CURLE_FILESIZE_EXCEEDED);
    return "Maximum file size exceeded";
}

std::string http_json_fehler() { return "The response body is not valid JSON"; }

HttpAntwort::HttpAntwort(std::unique_ptr<HttpTransfer> transfer) : transfer_(std::move(transfer)) {}
HttpAntwort::HttpAntwort(HttpAntwort&&) noexcept = default;
HttpAntwort& HttpAntwort::operator=(HttpAntwort&&) noexcept = default;
HttpAntwort::~HttpAntwort() = default;

long HttpAntwort::status() const {
    long code = 0;
    curl().easy_getinfo(transfer_->easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

std::string HttpAntwort::adresse() const {
    char* url = nullptr;
    curl().easy_getinfo(transfer_->easy, CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : "";
}

std::optional<std::uint64_t> HttpAntwort::laenge() const {
    curl_off_t laenge = -1;
    if (curl().easy_getinfo(transfer_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &laenge) != CURLE_OK || laenge < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(laenge);
}

std::expected<std::size_t, std::string> HttpAntwort::lesen(std::span<char> puffer) {
    if (puffer.empty()) return 0;
    HttpTransfer& t = *transfer_;
    if (auto r = t.treiben([&] { return t.vorhanden() > 0; }); !r) return std::unexpected(r.error());
    if (t.vorhanden() == 0) {
        if (t.ergebnis != CURLE_OK) return std::unexpected(t.fehlertext(t.ergebnis));
        return 0;
    }
    std::size_t n = std::min(puffer.size(), t.vorhanden());
    std::memcpy(puffer.data(), t.vorrat.data() + t.vorrat_pos, n);
    t.vorrat_pos += n;
    return n;
}

std::expected<std::string, std::string> HttpAntwort::text(std::size_t grenze) {
    auto zu_gross = [&]() -> std::expected<std::string, std::string> {
        transfer_->abbrechen(CURLE_FILESIZE_EXCEEDED);
        return std::unexpected(http_zu_gross_fehler());
    };
    if (auto l = laenge(); l && *l > grenze) return zu_gross();
    std::string aus;
    std::vector<char> puffer(64 * 1024);
    for (;;) {
        auto n = lesen(puffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return aus;
        if (*n > grenze - aus.size()) return zu_gross();
        aus.append(puffer.data(), *n);
    }
}

std::expected<HttpAntwort, std::string> HttpClient::get(const std::string& adresse, const HttpFelder& abfrage,
                                                        const HttpGrenzen& grenzen) {
    if (abfrage.empty()) return senden(adresse, nullptr, grenzen);
    return senden(adresse + (adresse.find('?') == std::string::npos ? "?" : "&") + http_form_kodieren(abfrage), nullptr,
                  grenzen);
}

std::expected<HttpAntwort, std::string> HttpClient::post_form(const std::string& adresse, const HttpFelder& felder,
                                                              const HttpGrenzen& grenzen) {
    std::string form = http_form_kodieren(felder);
    return senden(adresse, &form, grenzen);
}

std::expected<HttpAntwort, std::string> HttpClient::senden(const std::string& adresse, const std::string* form,
                                                           const HttpGrenzen& grenzen) {
    if (const auto& f = curl_funktionen(); !f) return std::unexpected(f.error());
    auto t = std::make_unique<HttpTransfer>();
    t->wartezeit = optionen_.wartezeit;
    t->easy = curl().easy_init();
    t->multi = curl().multi_init();
    if (!t->easy || !t->multi) return std::unexpected(std::string("Failed to initialize the HTTP client"));

    CURL* e = t->easy;
    long ms = static_cast<long>(optionen_.wartezeit.count());
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, t->fehlerpuffer);
    curl().easy_setopt(e, CURLOPT_URL, adresse.c_str());
    curl().easy_setopt(e, CURLOPT_USERAGENT, "Klubwerk-CMS-Setup");
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    if (optionen_.weiterleitung_nur_https && curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK)
        return std::unexpected(std::string("Failed to restrict redirects to https"));
    // The connect phase is part of the wait for the response; curl's own limit would be shorter.
    curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
    // Both are libcurl's own, checked whenever a read drives the transfer.
    if (grenzen.frist) curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(grenzen.frist->count()));
    if (grenzen.bytes_pro_sekunde > 0 && grenzen.zeit.count() > 0) {
        curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(grenzen.bytes_pro_sekunde));
        curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(grenzen.zeit.count()));
    }
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransfer::schreiben);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    if (!optionen_.ca_datei.empty()) curl().easy_setopt(e, CURLOPT_CAINFO, optionen_.ca_datei.c_str());
    if (form) {
        curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
        curl().easy_setopt(e, CURLOPT_COPYPOSTFIELDS, form->c_str());
    }

    CURLMcode mc = curl().multi_add_handle(t->multi, e);
    if (mc != CURLM_OK) return std::unexpected(std::string(curl().multi_strerror(mc)));
    t->angehaengt = true;

    HttpTransfer& ref = *t;
    if (auto r = ref.treiben([&] { return ref.begonnen; }); !r) return std::unexpected(r.error());
    // An answer that has begun is an answer, even when it ended badly within the same step: its
    // failure shows where it is read, after what its head says (an announced size, a status).
    if (ref.fertig && ref.ergebnis != CURLE_OK && !ref.begonnen) return std::unexpected(ref.fehlertext(ref.ergebnis));
    return HttpAntwort(std::move(t));
}

std::expected<HttpClient, std::string> setup_http_client_bauen(const HttpOptionen& optionen) {
    if (const auto& f = curl_funktionen(); !f) return std::unexpected(f.error());
    if (CURLcode c = global_init().ergebnis; c != CURLE_OK)
        return std::unexpected(std::string(curl().easy_strerror(c)));
    return HttpClient(optionen);
}

}  // namespace klubwerk::installer

/*
 * Sets up the folder of a local site and brings it up to date from the shipped archive.
 * lokal_paket_einspielen compares versions, then passes each entry name through eintragspfad and
 * the accepted files through datei_entpacken. The functions share no state in memory and meet in
 * the folder itself: VERSION steers the next unpacking, the database file made by
 * lokal_ordner_vorbereiten is the one a new .env names, and a stored install token is used again.
 * Failures of files and archive come back as text, while a failing random generator throws.
 */
#include "ordner.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/base64.hpp"
#include "base/handle.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/system_error.hpp"
#include "base/utf8.hpp"
#include "base/version_text.hpp"
#include "datei.hpp"
#include "pfade.hpp"
#include "server.hpp"

namespace klubwerk::lokal {

namespace fs = std::filesystem;

namespace {

using ZipDatei = base::handle<zip_file_t, zip_fclose>;

std::string fehlertext(const std::error_code& ec) { return base::system_error_text(ec.value()); }

// A Linux file name may hold any bytes, so the path is repaired to valid UTF-8 before it goes into
// a message.
std::string text_des_pfads(const fs::path& pfad) { return base::utf8_repair(pfad.string()); }

// Uses the overload that does not throw: a missing path, an error or a dangling link all give
// false. A link to a regular file gives true.
bool ist_datei(const fs::path& pfad) {
    std::error_code ec;
    return fs::is_regular_file(pfad, ec);
}

// Throws instead of returning an error; lokal_env_schreiben and lokal_install_adresse let the
// exception pass to their callers, before either has written its file.
std::string zufall_bytes(std::size_t anzahl) {
    std::string bytes(anzahl, '\0');
    try {
        base::system_random({reinterpret_cast<unsigned char*>(bytes.data()), anzahl});
    } catch (const std::runtime_error&) {
        throw std::runtime_error("Der Zufallsgenerator des Systems antwortet nicht.");
    }
    return bytes;
}

// The contained relative path of an entry as its parts, or none when the name could lead
// outside the site folder. "\" separates like "/" (archives made on Windows).
struct Eintragspfad {
    std::vector<std::string> teile;
    bool ordner = false;
};

// Splits the name and drops empty and "." parts: "app\.\img//a.png" becomes app, img, a.png. Any
// ".." refuses the whole name, even where "a/../b" would stay inside. A returned path has at least
// one part, which datei_entpacken relies on.
std::optional<Eintragspfad> eintragspfad(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string n(name);
    std::ranges::replace(n, '\\', '/');
    if (n.empty() || n.front() == '/') return std::nullopt;
    Eintragspfad pfad;
    // Taken from the trailing separator before splitting, because the parts no longer show it:
    // "logs/" and "logs" both give the single part logs.
    pfad.ordner = n.back() == '/';
    std::size_t anfang = 0;
    // The bound includes n.size() so that a trailing separator yields one last empty part, which
    // is dropped; the next start then lies past the end and stops the loop.
    while (anfang <= n.size()) {
        auto ende = n.find('/', anfang);
        if (ende == std::string::npos) ende = n.size();
        std::string teil = n.substr(anfang, ende - anfang);
        anfang = ende + 1;
        if (teil.empty() || teil == ".") continue;
        if (teil == "..") return std::nullopt;
        pfad.teile.push_back(std::move(teil));
    }
    if (pfad.teile.empty()) return std::nullopt;
    const auto& erster = pfad.teile.front();
    // "C:" and "C:name" name a drive, not a folder of the site.
    if (erster.size() >= 2 && erster[1] == ':' &&
        ((erster[0] >= 'A' && erster[0] <= 'Z') || (erster[0] >= 'a' && erster[0] <= 'z')))
        return std::nullopt;
    return pfad;
}

std::string zip_fehlertext(int code) {
    zip_error_t fehler;
    zip_error_init_with_code(&fehler, code);
    // The text belongs to the error object and goes with zip_error_fini, so it is copied into a
    // string first.
    std::string text = zip_error_strerror(&fehler);
    zip_error_fini(&fehler);
    return text;
}

// Streams entry `index` into a temporary file beside its target and renames it only after
// the whole data, and with it the checksum test at its end, passed. An entry behind a link
// that leads out of the site is skipped.
std::expected<void, std::string> datei_entpacken(zip_t* archiv, zip_uint64_t index, Ordnerlaeufer& laeufer,
                                                 const Eintragspfad& pfad) {
    auto eltern = std::span<const std::string>(pfad.teile).first(pfad.teile.size() - 1);
    auto ordner = laeufer.ordner(eltern);
    if (!ordner) return std::unexpected(ordner.error());
    // Behind a link that leads out of the site: skipped like a name that leads out.
    if (!*ordner) return {};
    // Serves the error messages only; the file itself is created relative to the opened folder,
    // not by this path.
    fs::path ziel = laeufer.wurzelpfad();
    for (const auto& teil : pfad.teile) ziel /= teil;

    ZipDatei quelle(zip_fopen_index(archiv, index, 0));
    if (!quelle) return std::unexpected(std::string(zip_strerror(archiv)));
    auto datei = Teildatei::anlegen(**ordner, pfad.teile.back(), Dateirechte::lesbar);
    if (!datei) return std::unexpected(lokal_dateifehler_text(ziel, datei.error().text()));

    // Every failure below leaves the temporary file to the Teildatei, which removes it.
    std::array<char, 65536> puffer;
    for (;;) {
        zip_int64_t n = zip_fread(quelle.get(), puffer.data(), puffer.size());
        if (n < 0) return std::unexpected(std::string(zip_file_strerror(quelle.get())));
        if (n == 0) break;
        if (auto ok = datei->schreiben({puffer.data(), static_cast<std::size_t>(n)}); !ok)
            return std::unexpected(ok.error().text());
    }
    // Closing can still report an error of the entry, so it is done by hand and checked. release()
    // gives up the handle first, or its destructor would close it a second time.
    if (int code = zip_fclose(quelle.release()); code != 0) return std::unexpected(zip_fehlertext(code));
    // A write error that shows only at closing must stop the run before the rename replaces the
    // existing target.
    if (auto ok = datei->schliessen(); !ok) return std::unexpected(ok.error().text());
    if (auto ok = datei->einsetzen(); !ok) return std::unexpected(lokal_dateifehler_text(ziel, ok.error().text()));
    return {};
}

// What Laravel's environment reader would not take literally inside double quotes.
bool env_tauglich(std::string_view wert) {
    return std::ranges::none_of(wert, [](char c) {
        // Compared as an unsigned byte: where char is signed, the bytes of "ü" (C3 BC) would be
        // negative and count as control characters.
        auto b = static_cast<unsigned char>(c);
        return c == '"' || c == '\\' || c == '$' || b < 0x20 || b == 0x7F;
    });
}

// Expects adresszeile as a complete "APP_URL=..." line without its line break, and a datenbank
// that env_tauglich has accepted, since it is put between quotes unescaped.
std::string neue_env(const std::string& adresszeile, const std::string& datenbank) {
    std::string text;
    auto zeile = [&](std::string_view schluessel, std::string_view wert) {
        text.append(schluessel).append("=").append(wert).append("\n");
    };
    zeile("APP_NAME", "\"Klubwerk CMS\"");
    zeile("APP_ENV", "production");
    // A fresh key for each new file: 32 random bytes, which become 44 base64 characters after the
    // "base64:" mark.
    zeile("APP_KEY", "base64:" + base::base64_encode(zufall_bytes(32)));
    zeile("APP_DEBUG", "false");
    text += adresszeile + "\n";
    zeile("APP_LOCALE", "de");
    zeile("APP_FALLBACK_LOCALE", "de");
    zeile("KWCMS_LOKAL", "true");
    zeile("DB_CONNECTION", "sqlite");
    zeile("DB_DATABASE", "\"" + datenbank + "\"");
    zeile("SESSION_DRIVER", "file");
    zeile("CACHE_STORE", "file");
    zeile("QUEUE_CONNECTION", "sync");
    zeile("MAIL_MAILER", "log");
    zeile("LOG_LEVEL", "warning");
    zeile("CHECK_MAIL_DOMAINS", "false");
    zeile("SCHEDULE_FALLBACK", "false");
    return text;
}

// Copies the text line by line and puts adresszeile in place of each line that starts exactly with
// "APP_URL="; a text without such a line gains none. CRLF endings become LF, and a last line
// without a break gets one.
std::string env_umschreiben(std::string_view alt, const std::string& adresszeile) {
    std::string text;
    std::size_t anfang = 0;
    while (anfang < alt.size()) {
        auto ende = alt.find('\n', anfang);
        auto zeile = alt.substr(anfang, (ende == std::string_view::npos ? alt.size() : ende) - anfang);
        if (ende != std::string_view::npos && zeile.ends_with('\r')) zeile.remove_suffix(1);
        text.append(zeile.starts_with("APP_URL=") ? std::string_view(adresszeile) : zeile).append("\n");
        if (ende == std::string_view::npos) break;
        anfang = ende + 1;
    }
    return text;
}

}  // namespace

std::string lokal_textdatei_lesen(const fs::path& pfad) {
    auto inhalt = datei_lesen(pfad);
    if (!inhalt || !base::utf8_valid(*inhalt)) return {};
    return std::string(base::utf8_trim(*inhalt));
}

std::string lokal_paket_version(host::Host& host) {
    auto pfad = lokal_ressource_pfad(host, "resources/paket.json");
    if (!pfad) return {};
    auto inhalt = datei_lesen(*pfad);
    if (!inhalt || !base::utf8_valid(*inhalt)) return {};
    // Parsing without exceptions: a syntax error gives a discarded value, which is not an object
    // and so ends in the empty version below.
    auto dokument = host::Json::parse(*inhalt, nullptr, false);
    if (!dokument.is_object()) return {};
    auto it = dokument.find("version");
    if (it == dokument.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::vector<std::uint32_t> lokal_version_zerlegen(std::string_view text) { return base::version_parts(text); }

bool lokal_version_neuer(const std::vector<std::uint32_t>& angeboten, const std::vector<std::uint32_t>& installiert) {
    // Asks whether installed is lower than offered, hence the swapped order. Numbers are compared,
    // not text: 1.9 is lower than 1.10, and 1.2 lower than 1.2.1. Equal lists give false, so the
    // same package is not unpacked again.
    return std::ranges::lexicographical_compare(installiert, angeboten);
}

std::expected<void, std::string> lokal_paket_einspielen(host::Host& host, const fs::path& ordner) {
    // The file artisan decides whether a site exists; without it the package is unpacked whatever
    // VERSION says.
    bool vorhanden = ist_datei(ordner / "artisan");
    auto paket_version = lokal_version_zerlegen(lokal_paket_version(host));
    if (vorhanden) {
        auto installiert = lokal_version_zerlegen(lokal_textdatei_lesen(ordner / "VERSION"));
        if (!lokal_version_neuer(paket_version, installiert)) return {};
        lokal_fortschritt_melden(host, "Neue Version wird eingespielt \u2026");
    } else {
        lokal_fortschritt_melden(host, "Programm wird eingerichtet \u2026");
    }

    std::error_code ec;
    fs::create_directories(ordner, ec);
    if (ec) return std::unexpected(fehlertext(ec));

    auto paket = lokal_ressource_pfad(host, "resources/paket.zip");
    if (!paket) return std::unexpected(paket.error());
    auto geoeffnet = zip_archiv_oeffnen(*paket);
    // An error without a detail is reported as a missing package. This test has to come first,
    // because the next line reads the code out of the detail.
    if (!geoeffnet && !geoeffnet.error()) return std::unexpected(std::string("Das Setup enthält kein Programmpaket."));
    if (!geoeffnet) return std::unexpected(zip_fehlertext(geoeffnet.error()->code));
    ZipArchiv archiv = std::move(*geoeffnet);

    auto laeufer = Ordnerlaeufer::oeffnen(ordner);
    if (!laeufer) return std::unexpected(laeufer.error());

    auto anzahl = zip_get_num_entries(archiv.get(), 0);
    if (anzahl < 0) return std::unexpected(std::string(zip_strerror(archiv.get())));
    auto n = static_cast<zip_uint64_t>(anzahl);
    // "VERSION" is written last: an update that breaks off compares older at the next start
    // and is repeated, instead of leaving old and new code mixed.
    std::optional<std::pair<zip_uint64_t, Eintragspfad>> version_eintrag;
    for (zip_uint64_t i = 0; i < n; ++i) {
        zip_stat_t eintrag;
        zip_stat_init(&eintrag);
        // The name is used only when libzip marks it as valid; an unreadable entry ends the run,
        // unlike a refused name, which is skipped.
        if (zip_stat_index(archiv.get(), i, 0, &eintrag) != 0 || !(eintrag.valid & ZIP_STAT_NAME))
            return std::unexpected(std::string(zip_strerror(archiv.get())));
        auto pfad = eintragspfad(eintrag.name);
        if (!pfad) continue;
        if (pfad->ordner) {
            // Only an error ends the run; a folder behind a link leading out is passed over, as
            // datei_entpacken does for files.
            if (auto ok = laeufer->ordner(pfad->teile); !ok) return std::unexpected(ok.error());
            continue;
        }
        // Only a VERSION at the top level is held back; one in a subfolder is unpacked in its
        // turn. If the archive has several at the top, the last one is written.
        if (pfad->teile.size() == 1 && pfad->teile.front() == "VERSION") {
            version_eintrag.emplace(i, std::move(*pfad));
        } else if (auto ok = datei_entpacken(archiv.get(), i, *laeufer, *pfad); !ok) {
            return ok;
        }
        // Entry 400 of 1000 reports 40 %. Folders and refused names have already left the loop
        // body, so a multiple of 400 falling on one reports nothing. n is at least 1 here, so the
        // division holds.
        if (i % 400 == 0)
            lokal_fortschritt_melden(host, "Programm wird eingerichtet \u2026 " + std::to_string(i * 100 / n) + " %");
    }
    if (version_eintrag)
        return datei_entpacken(archiv.get(), version_eintrag->first, *laeufer, version_eintrag->second);
    return {};
}

std::expected<void, std::string> lokal_ordner_vorbereiten(const fs::path& ordner) {
    static constexpr std::array<std::string_view, 8> ordner_der_site{"storage/app/public",
                                                                     "storage/app/private",
                                                                     "storage/framework/cache/data",
                                                                     "storage/framework/sessions",
                                                                     "storage/framework/views",
                                                                     "storage/logs",
                                                                     "bootstrap/cache",
                                                                     "database"};
    for (auto relativ : ordner_der_site) {
        std::error_code ec;
        // Folders that already exist are no error, so this can run at every start and fills in
        // only what is missing.
        fs::create_directories(ordner / relativ, ec);
        if (ec) return std::unexpected(fehlertext(ec));
    }
    auto datenbank = ordner / "database" / "database.sqlite";
    // An existing database is left untouched, whatever it contains.
    if (ist_datei(datenbank)) return {};
    // Not through a dangling link: that would create the database somewhere else.
    if (auto ok = datei_anlegen(datenbank); !ok) return std::unexpected(ok.error().text());
    return {};
}

std::expected<void, std::string> lokal_env_schreiben(const fs::path& ordner, std::uint16_t port) {
    auto datei = ordner / ".env";
    auto adresszeile = "APP_URL=http://127.0.0.1:" + std::to_string(port);
    std::string text;
    if (ist_datei(datei)) {
        auto alt = datei_lesen(datei);
        // An existing file that cannot be read ends here rather than being replaced by a new one,
        // which would lose its settings and its APP_KEY.
        if (!alt) return std::unexpected(alt.error().text());
        if (!base::utf8_valid(*alt)) return std::unexpected(lokal_dateifehler_text(datei, "kein gültiger UTF-8-Text"));
        text = env_umschreiben(*alt, adresszeile);
    } else {
        auto datenbank = lokal_pfad_mit_schraegstrichen(ordner / "database" / "database.sqlite");
        // Checked for a new file only, since an existing one keeps its DB_DATABASE line.
        if (!env_tauglich(datenbank))
            return std::unexpected("Der Ordner der lokalen Website „" + base::utf8_repair(ordner.string()) +
                                   "“ enthält ein Zeichen, das die Einstellungsdatei .env nicht wörtlich aufnehmen "
                                   "kann (\", \\, $ oder ein Steuerzeichen). Bitte einen anderen Benutzerordner "
                                   "verwenden.");
        text = neue_env(adresszeile, datenbank);
    }
    return datei_ersetzen(datei, text, Dateirechte::privat);
}

std::expected<std::string, std::string> lokal_install_adresse(const fs::path& ordner, std::uint16_t port) {
    auto datei = ordner / "storage" / "install-token";
    std::string token;
    if (auto inhalt = datei_lesen(datei); inhalt && base::utf8_valid(*inhalt)) token = base::utf8_trim(*inhalt);
    // Missing, unreadable, blank or not UTF-8 all lead to a new token. A usable one is kept, so
    // the address changes between calls only in its port.
    if (token.empty()) {
        // 24 random bytes give 48 hexadecimal digits, which can stand in the address without
        // escaping.
        token = base::hex_lower(zufall_bytes(24));
        if (auto ok = datei_ersetzen(datei, token, Dateirechte::privat); !ok) return std::unexpected(ok.error());
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/install?schluessel=" + token + "&art=verein";
}

std::string lokal_dateifehler_text(const fs::path& pfad, const std::string& fehler) {
    return text_des_pfads(pfad) + ": " + fehler;
}

}  // namespace klubwerk::lokal

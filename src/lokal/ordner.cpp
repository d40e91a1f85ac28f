#include "ordner.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/fd.hpp"
#include "base/handle.hpp"
#include "base/hex.hpp"
#include "base/system_error.hpp"
#include "base/utf8.hpp"
#include "base/version_text.hpp"
#include "pfade.hpp"
#include "prozess.hpp"
#include "server.hpp"

namespace klubwerk::lokal {

namespace fs = std::filesystem;

namespace {

using ZipArchiv = base::handle<zip_t, zip_discard>;
using ZipDatei = base::handle<zip_file_t, zip_fclose>;

std::string fehlertext(const std::error_code& ec) { return base::system_error_text(ec.value()); }

std::string text_des_pfads(const fs::path& pfad) { return base::utf8_repair(pfad.string()); }

bool ist_datei(const fs::path& pfad) {
    std::error_code ec;
    return fs::is_regular_file(pfad, ec);
}

// The whole file as bytes; an errno value when it cannot be read.
std::expected<std::string, int> datei_lesen(const fs::path& pfad) {
    base::Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    std::string inhalt;
    std::array<char, 65536> puffer;
    for (;;) {
        ssize_t n = ::read(fd.get(), puffer.data(), puffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return inhalt;
        inhalt.append(puffer.data(), static_cast<std::size_t>(n));
    }
}

std::expected<void, int> alles_schreiben(int fd, const char* daten, std::size_t laenge) {
    while (laenge > 0) {
        ssize_t n = ::write(fd, daten, laenge);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        daten += n;
        laenge -= static_cast<std::size_t>(n);
    }
    return {};
}

// A temporary name beside `name` in the same folder, so that the rename is atomic.
std::string teilname(const std::string& name) { return "." + name + ".klubwerk-teil"; }

// Creates the temporary file exclusively, never through a link: a leftover of a broken-off
// run is removed first.
std::expected<base::Fd, int> teildatei_anlegen(int ordner, const std::string& teil, mode_t modus) {
    for (int versuch = 0; versuch < 2; ++versuch) {
        base::Fd fd(::openat(ordner, teil.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modus));
        if (fd) return fd;
        if (errno != EEXIST || versuch == 1) return std::unexpected(errno);
        if (::unlinkat(ordner, teil.c_str(), 0) != 0) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// Replaces `name` in the folder `pfad` with `inhalt` under `modus`; a half-written file never
// takes the old one's place. Fails with the system error text.
std::expected<void, std::string> datei_ersetzen(const fs::path& pfad, const std::string& inhalt, mode_t modus) {
    auto ordner_pfad = pfad.parent_path();
    base::Fd ordner(::open(ordner_pfad.empty() ? "." : ordner_pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ordner) return std::unexpected(base::system_error_text(errno));
    auto name = pfad.filename().string();
    auto teil = teilname(name);
    auto fd = teildatei_anlegen(ordner.get(), teil, modus);
    if (!fd) return std::unexpected(base::system_error_text(fd.error()));
    auto geschrieben = alles_schreiben(fd->get(), inhalt.data(), inhalt.size());
    // The mode asked for, whatever the umask, since these files hold secrets.
    if (geschrieben && ::fchmod(fd->get(), modus) != 0) geschrieben = std::unexpected(errno);
    // A delayed write error shows only at close; the old file must stay then.
    if (geschrieben && ::close(fd->release()) != 0) geschrieben = std::unexpected(errno);
    if (geschrieben && ::renameat(ordner.get(), teil.c_str(), ordner.get(), name.c_str()) != 0)
        geschrieben = std::unexpected(errno);
    if (!geschrieben) {
        ::unlinkat(ordner.get(), teil.c_str(), 0);
        return std::unexpected(base::system_error_text(geschrieben.error()));
    }
    return {};
}

std::string zufall_bytes(std::size_t anzahl) {
    std::string bytes(anzahl, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(anzahl)) != 1)
        throw std::runtime_error("Der Zufallsgenerator des Systems antwortet nicht.");
    return bytes;
}

std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// --- Unpacking ---

// The contained relative path of an entry as its parts, or none when the name could lead
// outside the site folder. "\" separates like "/" (archives made on Windows).
struct Eintragspfad {
    std::vector<std::string> teile;
    bool ordner = false;
};

std::optional<Eintragspfad> eintragspfad(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string n(name);
    std::ranges::replace(n, '\\', '/');
    if (n.empty() || n.front() == '/') return std::nullopt;
    Eintragspfad pfad;
    pfad.ordner = n.back() == '/';
    std::size_t anfang = 0;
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

// Opens folder after folder below the site folder, creating what is missing, and never
// follows a symbolic link, so nothing lands outside the site through one. The last opened
// folder is kept, since entries come sorted by folder.
class Ordnerlaeufer {
public:
    Ordnerlaeufer(base::Fd wurzel, fs::path wurzelpfad) : wurzel_(std::move(wurzel)), wurzelpfad_(std::move(wurzelpfad)) {}

    std::expected<int, std::string> oeffnen(std::span<const std::string> teile) {
        if (teile.empty()) return wurzel_.get();
        if (zuletzt_ && std::ranges::equal(teile, zuletzt_teile_)) return zuletzt_.get();
        base::Fd aktuell;
        int ordner = wurzel_.get();
        fs::path pfad = wurzelpfad_;
        for (const auto& teil : teile) {
            pfad /= teil;
            if (::mkdirat(ordner, teil.c_str(), 0755) != 0 && errno != EEXIST)
                return std::unexpected(base::system_error_text(errno));
            base::Fd naechster(::openat(ordner, teil.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!naechster) {
                int fehler = errno;
                struct stat st {};
                if (::fstatat(ordner, teil.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                    return std::unexpected(lokal_dateifehler_text(
                        pfad, "symbolische Verknüpfung – beim Entpacken wird nichts durch sie hindurch geschrieben"));
                return std::unexpected(base::system_error_text(fehler));
            }
            aktuell = std::move(naechster);
            ordner = aktuell.get();
        }
        zuletzt_ = std::move(aktuell);
        zuletzt_teile_.assign(teile.begin(), teile.end());
        return zuletzt_.get();
    }

    const fs::path& wurzelpfad() const { return wurzelpfad_; }

private:
    base::Fd wurzel_;
    fs::path wurzelpfad_;
    base::Fd zuletzt_;
    std::vector<std::string> zuletzt_teile_;
};

std::string zip_fehlertext(int code) {
    zip_error_t fehler;
    zip_error_init_with_code(&fehler, code);
    std::string text = zip_error_strerror(&fehler);
    zip_error_fini(&fehler);
    return text;
}

// Streams entry `index` into a temporary file beside its target and renames it only after
// the whole data, and with it the checksum test at its end, passed.
std::expected<void, std::string> datei_entpacken(zip_t* archiv, zip_uint64_t index, Ordnerlaeufer& laeufer,
                                                 const Eintragspfad& pfad) {
    auto eltern = std::span<const std::string>(pfad.teile).first(pfad.teile.size() - 1);
    auto ordner = laeufer.oeffnen(eltern);
    if (!ordner) return std::unexpected(ordner.error());
    fs::path ziel = laeufer.wurzelpfad();
    for (const auto& teil : pfad.teile) ziel /= teil;
    const auto& name = pfad.teile.back();
    auto teil = teilname(name);

    ZipDatei quelle(zip_fopen_index(archiv, index, 0));
    if (!quelle) return std::unexpected(std::string(zip_strerror(archiv)));
    auto fd = teildatei_anlegen(*ordner, teil, 0644);
    if (!fd) return std::unexpected(lokal_dateifehler_text(ziel, base::system_error_text(fd.error())));

    auto verwerfen = [&](std::string text) -> std::expected<void, std::string> {
        ::unlinkat(*ordner, teil.c_str(), 0);
        return std::unexpected(std::move(text));
    };
    std::array<char, 65536> puffer;
    for (;;) {
        zip_int64_t n = zip_fread(quelle.get(), puffer.data(), puffer.size());
        if (n < 0) return verwerfen(zip_file_strerror(quelle.get()));
        if (n == 0) break;
        if (auto ok = alles_schreiben(fd->get(), puffer.data(), static_cast<std::size_t>(n)); !ok)
            return verwerfen(base::system_error_text(ok.error()));
    }
    if (int code = zip_fclose(quelle.release()); code != 0) return verwerfen(zip_fehlertext(code));
    if (::close(fd->release()) != 0) return verwerfen(base::system_error_text(errno));
    // rename replaces a link at the target itself instead of writing through it.
    if (::renameat(*ordner, teil.c_str(), *ordner, name.c_str()) != 0)
        return verwerfen(lokal_dateifehler_text(ziel, base::system_error_text(errno)));
    return {};
}

// --- Environment file ---

// What Laravel's environment reader would not take literally inside double quotes.
bool env_tauglich(std::string_view wert) {
    return std::ranges::none_of(wert, [](char c) {
        auto b = static_cast<unsigned char>(c);
        return c == '"' || c == '\\' || c == '$' || b < 0x20 || b == 0x7F;
    });
}

std::string neue_env(const std::string& adresszeile, const std::string& datenbank) {
    std::string text;
    auto zeile = [&](std::string_view schluessel, std::string_view wert) {
        text.append(schluessel).append("=").append(wert).append("\n");
    };
    zeile("APP_NAME", "\"Klubwerk CMS\"");
    zeile("APP_ENV", "production");
    zeile("APP_KEY", "base64:" + base64(zufall_bytes(32)));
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

// --- Desktop entry ---

// The Desktop Entry string escapes; a leading blank would be trimmed by readers.
std::string eintrag_wert(std::string_view wert) {
    std::string text;
    for (std::size_t i = 0; i < wert.size(); ++i) {
        char c = wert[i];
        if (c == '\\') text += "\\\\";
        else if (c == '\n') text += "\\n";
        else if (c == '\t') text += "\\t";
        else if (c == '\r') text += "\\r";
        else if (c == ' ' && i == 0) text += "\\s";
        else text += c;
    }
    return text;
}

// One argument of Exec in double quotes; the quoting rule comes before the string escapes
// above, and "%" would start a field code.
std::string exec_argument(std::string_view argument) {
    std::string text = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') text += '\\';
        if (c == '%') text += '%';
        text += c;
    }
    return text + "\"";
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
    auto dokument = host::Json::parse(*inhalt, nullptr, false);
    if (!dokument.is_object()) return {};
    auto it = dokument.find("version");
    if (it == dokument.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::vector<std::uint32_t> lokal_version_zerlegen(std::string_view text) { return base::version_parts(text); }

bool lokal_version_neuer(const std::vector<std::uint32_t>& angeboten, const std::vector<std::uint32_t>& installiert) {
    return std::ranges::lexicographical_compare(installiert, angeboten);
}

std::expected<void, std::string> lokal_paket_einspielen(host::Host& host, const fs::path& ordner) {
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
    base::Fd paket_fd(::open(paket->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!paket_fd || ::fstat(paket_fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::unexpected(std::string("Das Setup enthält kein Programmpaket."));
    int zip_fehler = 0;
    ZipArchiv archiv(zip_fdopen(paket_fd.get(), 0, &zip_fehler));
    if (!archiv) return std::unexpected(zip_fehlertext(zip_fehler));
    paket_fd.release();  // zip_fdopen owns the descriptor now

    base::Fd wurzel(::open(ordner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!wurzel) return std::unexpected(base::system_error_text(errno));
    Ordnerlaeufer laeufer(std::move(wurzel), ordner);

    auto anzahl = zip_get_num_entries(archiv.get(), 0);
    if (anzahl < 0) return std::unexpected(std::string(zip_strerror(archiv.get())));
    auto n = static_cast<zip_uint64_t>(anzahl);
    // "VERSION" is written last: an update that breaks off compares older at the next start
    // and is repeated, instead of leaving old and new code mixed.
    std::optional<std::pair<zip_uint64_t, Eintragspfad>> version_eintrag;
    for (zip_uint64_t i = 0; i < n; ++i) {
        zip_stat_t eintrag;
        zip_stat_init(&eintrag);
        if (zip_stat_index(archiv.get(), i, 0, &eintrag) != 0 || !(eintrag.valid & ZIP_STAT_NAME))
            return std::unexpected(std::string(zip_strerror(archiv.get())));
        auto pfad = eintragspfad(eintrag.name);
        if (!pfad) continue;
        if (pfad->ordner) {
            if (auto ok = laeufer.oeffnen(pfad->teile); !ok) return std::unexpected(ok.error());
            continue;
        }
        if (pfad->teile.size() == 1 && pfad->teile.front() == "VERSION") {
            version_eintrag.emplace(i, std::move(*pfad));
        } else if (auto ok = datei_entpacken(archiv.get(), i, laeufer, *pfad); !ok) {
            return ok;
        }
        if (i % 400 == 0)
            lokal_fortschritt_melden(host, "Programm wird eingerichtet \u2026 " + std::to_string(i * 100 / n) + " %");
    }
    if (version_eintrag) return datei_entpacken(archiv.get(), version_eintrag->first, laeufer, version_eintrag->second);
    return {};
}

std::expected<void, std::string> lokal_ordner_vorbereiten(const fs::path& ordner) {
    static constexpr std::array<std::string_view, 8> ordner_der_site{
        "storage/app/public",        "storage/app/private", "storage/framework/cache/data", "storage/framework/sessions",
        "storage/framework/views",   "storage/logs",        "bootstrap/cache",              "database"};
    for (auto relativ : ordner_der_site) {
        std::error_code ec;
        fs::create_directories(ordner / relativ, ec);
        if (ec) return std::unexpected(fehlertext(ec));
    }
    auto datenbank = ordner / "database" / "database.sqlite";
    if (ist_datei(datenbank)) return {};
    // Not through a dangling link: that would create the database somewhere else.
    base::Fd fd(::open(datenbank.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(base::system_error_text(errno));
    return {};
}

std::expected<void, std::string> lokal_env_schreiben(const fs::path& ordner, std::uint16_t port) {
    auto datei = ordner / ".env";
    auto adresszeile = "APP_URL=http://127.0.0.1:" + std::to_string(port);
    std::string text;
    if (ist_datei(datei)) {
        auto alt = datei_lesen(datei);
        if (!alt) return std::unexpected(base::system_error_text(alt.error()));
        if (!base::utf8_valid(*alt)) return std::unexpected(lokal_dateifehler_text(datei, "kein gültiger UTF-8-Text"));
        text = env_umschreiben(*alt, adresszeile);
    } else {
        auto datenbank = lokal_pfad_mit_schraegstrichen(ordner / "database" / "database.sqlite");
        if (!env_tauglich(datenbank))
            return std::unexpected("Der Ordner der lokalen Website „" + base::utf8_repair(ordner.string()) +
                                   "“ enthält ein Zeichen, das die Einstellungsdatei .env nicht wörtlich aufnehmen "
                                   "kann (\", \\, $ oder ein Steuerzeichen). Bitte einen anderen Benutzerordner "
                                   "verwenden.");
        text = neue_env(adresszeile, datenbank);
    }
    return datei_ersetzen(datei, text, 0600);
}

std::expected<std::string, std::string> lokal_install_adresse(const fs::path& ordner, std::uint16_t port) {
    auto datei = ordner / "storage" / "install-token";
    std::string token;
    if (auto inhalt = datei_lesen(datei); inhalt && base::utf8_valid(*inhalt)) token = base::utf8_trim(*inhalt);
    if (token.empty()) {
        token = base::hex_lower(zufall_bytes(24));
        if (auto ok = datei_ersetzen(datei, token, 0600); !ok) return std::unexpected(ok.error());
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/install?schluessel=" + token + "&art=verein";
}

std::string lokal_dateifehler_text(const fs::path& pfad, const std::string& fehler) {
    return text_des_pfads(pfad) + ": " + fehler;
}

std::string lokal_verknuepfung_text(const fs::path& programm, const fs::path& ordner, const fs::path& symbol) {
    std::string text = "[Desktop Entry]\nType=Application\nName=Klubwerk CMS - lokale Website\n"
                       "Comment=Startet die lokale Vorbereitung und öffnet sie im Browser\n";
    text += "Exec=" + eintrag_wert(exec_argument(text_des_pfads(programm)) + " --lokal-browser") + "\n";
    text += "Path=" + eintrag_wert(text_des_pfads(ordner)) + "\n";
    if (!symbol.empty()) text += "Icon=" + eintrag_wert(text_des_pfads(symbol)) + "\n";
    text += "Terminal=false\n";
    return text;
}

void lokal_verknuepfung_anlegen(host::Host& host, const fs::path& ordner) {
    auto marke = ordner / "storage" / "desktop-verknuepfung";
    if (ist_datei(marke)) return;
    auto desktop = host.desktop_dir();
    auto programm = host.executable_path();
    if (!desktop || !programm) return;
    auto exe = lokal_pfad_ohne_praefix(*programm);
    fs::path symbol;
    if (auto datei = lokal_ressource_pfad(host, "resources/klubwerk-cms.png"); datei && ist_datei(*datei)) symbol = *datei;
    auto verknuepfung = lokal_pfad_ohne_praefix(*desktop) / lokal_verknuepfung_name;
    // Executable, so that desktops start it instead of showing its text.
    if (!datei_ersetzen(verknuepfung, lokal_verknuepfung_text(exe, exe.parent_path(), symbol), 0755)) return;
    (void)datei_ersetzen(marke, "1", 0644);
}

}  // namespace klubwerk::lokal

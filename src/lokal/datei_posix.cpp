// The site folder's files on POSIX: descriptors relative to open folders, O_NOFOLLOW on every
// step, and the modes of the rights asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/system_error.hpp"
#include "datei.hpp"
#include "ordner.hpp"

namespace klubwerk::lokal {

namespace fs = std::filesystem;

namespace {

mode_t modus(Dateirechte rechte) {
    switch (rechte) {
        case Dateirechte::privat: return 0600;
        case Dateirechte::ausfuehrbar: return 0755;
        case Dateirechte::lesbar: break;
    }
    return 0644;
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

std::string teilname(const std::string& name) { return "." + name + ".klubwerk-teil"; }

}  // namespace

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

std::expected<void, std::string> datei_ersetzen(const fs::path& pfad, const std::string& inhalt, Dateirechte rechte) {
    auto ordner_pfad = pfad.parent_path();
    base::Fd ordner(::open(ordner_pfad.empty() ? "." : ordner_pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ordner) return std::unexpected(base::system_error_text(errno));
    auto datei = Teildatei::anlegen(OffenerOrdner(ordner.get()), pfad.filename().string(), rechte);
    if (!datei) return std::unexpected(base::system_error_text(datei.error()));
    auto geschrieben = datei->schreiben(inhalt);
    // These files hold secrets: their mode must not depend on the umask.
    if (geschrieben) geschrieben = datei->rechte_erzwingen();
    // A delayed write error shows only at close; the old file must stay then.
    if (geschrieben) geschrieben = datei->schliessen();
    if (geschrieben) geschrieben = datei->einsetzen();
    if (!geschrieben) return std::unexpected(base::system_error_text(geschrieben.error()));
    return {};
}

std::expected<void, int> datei_anlegen(const fs::path& pfad) {
    base::Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(errno);
    return {};
}

std::expected<void, int> schreibtest(const fs::path& pfad) {
    base::Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(errno);
    ssize_t n = ::write(fd.get(), "ok", 2);
    bool geschrieben = n == 2;
    int schreibfehler = geschrieben ? 0 : (n < 0 ? errno : EIO);
    if (::close(fd.release()) != 0 && geschrieben) {
        geschrieben = false;
        schreibfehler = errno;
    }
    std::error_code ec;
    fs::remove(pfad, ec);
    if (!geschrieben) return std::unexpected(schreibfehler);
    return {};
}

std::expected<ZipArchiv, std::optional<int>> zip_archiv_oeffnen(const fs::path& pfad) {
    base::Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::nullopt);
    int fehler = 0;
    ZipArchiv archiv(zip_fdopen(fd.get(), 0, &fehler));
    if (!archiv) return std::unexpected(fehler);
    fd.release();  // zip_fdopen owns the descriptor now
    return archiv;
}

std::expected<Ordnerlaeufer, std::string> Ordnerlaeufer::oeffnen(fs::path wurzel) {
    base::Fd fd(::open(wurzel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(base::system_error_text(errno));
    return Ordnerlaeufer(std::move(fd), std::move(wurzel));
}

std::expected<OffenerOrdner, std::string> Ordnerlaeufer::ordner(std::span<const std::string> teile) {
    if (teile.empty()) return OffenerOrdner(wurzel_.get());
    if (zuletzt_ && std::ranges::equal(teile, zuletzt_teile_)) return OffenerOrdner(zuletzt_.get());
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
    return OffenerOrdner(zuletzt_.get());
}

std::expected<Teildatei, int> Teildatei::anlegen(OffenerOrdner ordner, std::string name, Dateirechte rechte) {
    auto teil = teilname(name);
    for (int versuch = 0; versuch < 2; ++versuch) {
        base::Fd fd(::openat(ordner.handle_, teil.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             modus(rechte)));
        if (fd) return Teildatei(ordner.handle_, std::move(name), std::move(teil), std::move(fd), rechte);
        if (errno != EEXIST || versuch == 1) return std::unexpected(errno);
        if (::unlinkat(ordner.handle_, teil.c_str(), 0) != 0) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

Teildatei::Teildatei(Teildatei&& andere) noexcept
    : ordner_(andere.ordner_),
      name_(std::move(andere.name_)),
      teil_(std::move(andere.teil_)),
      fd_(std::move(andere.fd_)),
      rechte_(andere.rechte_),
      erledigt_(std::exchange(andere.erledigt_, true)) {}

Teildatei::~Teildatei() {
    if (!erledigt_) ::unlinkat(ordner_, teil_.c_str(), 0);
}

std::expected<void, int> Teildatei::schreiben(std::string_view daten) {
    return alles_schreiben(fd_.get(), daten.data(), daten.size());
}

std::expected<void, int> Teildatei::rechte_erzwingen() {
    if (::fchmod(fd_.get(), modus(rechte_)) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> Teildatei::schliessen() {
    if (::close(fd_.release()) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> Teildatei::einsetzen() {
    if (::renameat(ordner_, teil_.c_str(), ordner_, name_.c_str()) != 0) return std::unexpected(errno);
    erledigt_ = true;
    return {};
}

}  // namespace klubwerk::lokal

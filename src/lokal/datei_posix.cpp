// The site folder's files on POSIX: descriptors relative to open folders, O_NOFOLLOW on every
// step, and the modes of the rights asked for.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/fd_io.hpp"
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
        // Leaves the switch for the 0644 below, which also answers a value outside the enum.
        case Dateirechte::lesbar: break;
    }
    return 0644;
}

// 25 bytes whatever the name (a 255-byte name plus a suffix would be too long): FNV-1a of
// the name, so the same name finds its leftover again.
std::string teilname(const std::string& name) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3u;
    // 16 hex digits and the terminating zero; %016llx pads small hashes with zeros, so the name is
    // always 4 + 16 + 5 = 25 bytes.
    std::array<char, 17> hex;
    std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(h));
    return ".kw-" + std::string(hex.data(), 16) + ".teil";
}

}  // namespace

std::expected<std::string, base::SystemError> datei_lesen(const fs::path& pfad) {
    base::Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(base::last_system_error());
    std::string inhalt;
    std::array<char, 65536> puffer;
    for (;;) {
        auto n = base::fd_read(fd.get(), puffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return inhalt;
        inhalt.append(puffer.data(), *n);
    }
}

std::expected<void, std::string> datei_ersetzen(const fs::path& pfad, const std::string& inhalt, Dateirechte rechte) {
    auto ordner_pfad = pfad.parent_path();
    // A bare file name such as "a.txt" has an empty parent path, which open would refuse; "."
    // stands for the current folder then.
    base::Fd ordner(::open(ordner_pfad.empty() ? "." : ordner_pfad.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!ordner) return std::unexpected(base::system_error_text(errno));
    // Teildatei keeps only the number of the folder's descriptor. `ordner` is declared before
    // `datei` and so closed after it, which lets the destructor of `datei` still remove the
    // temporary file.
    auto datei =
        Teildatei::anlegen(OffenerOrdner(OffenerOrdner::Griff{ordner.get()}), pfad.filename().string(), rechte);
    if (!datei) return std::unexpected(datei.error().text());
    // Each step runs only if the one before succeeded. After a failure the return destroys
    // `datei`, which removes the temporary file, and the old file stays untouched.
    auto geschrieben = datei->schreiben(inhalt);
    // These files hold secrets: their mode must not depend on the umask.
    if (geschrieben) geschrieben = datei->rechte_erzwingen();
    // A delayed write error shows only at close; the old file must stay then.
    if (geschrieben) geschrieben = datei->schliessen();
    if (geschrieben) geschrieben = datei->einsetzen();
    if (!geschrieben) return std::unexpected(geschrieben.error().text());
    return {};
}

std::expected<void, base::SystemError> datei_anlegen(const fs::path& pfad) {
    // Without O_TRUNC and O_EXCL an existing file keeps its content and counts as success; a link
    // in the last place fails through O_NOFOLLOW, even when its target exists.
    base::Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(base::last_system_error());
    return {};
}

std::expected<void, base::SystemError> schreibtest(const fs::path& pfad) {
    // A file already at `pfad` is emptied here and deleted below, so the caller must pass a name
    // that holds nothing worth keeping.
    base::Fd fd(::open(pfad.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(base::last_system_error());
    auto r = base::fd_write_all(fd.get(), std::string_view("ok"));
    bool geschrieben = r.has_value();
    base::SystemError schreibfehler = geschrieben ? base::SystemError{} : r.error();
    // Closed by hand because a destructor could not report the result. An earlier write error is
    // kept, since it is the first cause.
    if (::close(fd.release()) != 0 && geschrieben) {
        geschrieben = false;
        schreibfehler = base::last_system_error();
    }
    std::error_code ec;
    fs::remove(pfad, ec);
    if (!geschrieben) return std::unexpected(schreibfehler);
    return {};
}

std::expected<ZipArchiv, std::optional<ZipFehler>> zip_archiv_oeffnen(const fs::path& pfad) {
    base::Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // The check asks the open descriptor, not the path, so the file examined is the one libzip
    // reads. A directory can be opened read-only too and is turned away here.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::nullopt);
    int fehler = 0;
    ZipArchiv archiv(zip_fdopen(fd.get(), 0, &fehler));
    // zip_fdopen takes the descriptor over only on success; on this return `fd` still owns and
    // closes it.
    if (!archiv) return std::unexpected(ZipFehler{fehler});
    fd.release();  // zip_fdopen owns the descriptor now
    return archiv;
}

std::expected<Ordnerlaeufer, std::string> Ordnerlaeufer::oeffnen(fs::path wurzel) {
    base::Fd fd(::open(wurzel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(base::system_error_text(errno));
    std::error_code ec;
    // Resolved link targets are compared with this path, so it must be free of links itself; with
    // a link in the root path, targets inside the site would seem to lie outside.
    auto echt = fs::canonical(wurzel, ec);
    if (ec) return std::unexpected(base::system_error_text(ec.value()));
    return Ordnerlaeufer(std::move(fd), std::move(wurzel), std::move(echt));
}

std::optional<std::vector<std::string>> Ordnerlaeufer::link_im_ordner(int ordner, const std::vector<std::string>& echt,
                                                                      const std::string& name) const {
    std::array<char, 4096> puffer;
    ssize_t n = ::readlinkat(ordner, name.c_str(), puffer.data(), puffer.size());
    // readlinkat cuts a long target without an error, so a full buffer may hold only part of it
    // and counts as unresolvable.
    if (n <= 0 || static_cast<std::size_t>(n) >= puffer.size()) return std::nullopt;
    fs::path ziel(std::string(puffer.data(), static_cast<std::size_t>(n)));
    // A relative target counts from the folder holding the link. With `echt` {"public"} and the
    // target "../storage/app" this gives root/public/../storage/app, which canonical turns into
    // root/storage/app and the result into {"storage","app"}.
    if (ziel.is_relative()) {
        fs::path hier = echte_wurzel_;
        for (const auto& teil : echt) hier /= teil;
        ziel = hier / ziel;
    }
    std::error_code ec;
    auto aufgeloest = fs::canonical(ziel, ec);
    if (ec) return std::nullopt;
    // Compared by path parts, not as text: for the root /srv/site, /srv/site2 gives "../site2" and
    // is refused. A link to the root itself gives ".", hence an empty list, which differs from
    // none.
    auto relativ = aufgeloest.lexically_relative(echte_wurzel_);
    if (relativ.empty() || *relativ.begin() == "..") return std::nullopt;
    std::vector<std::string> teile;
    for (const auto& teil : relativ)
        if (teil != ".") teile.push_back(teil.string());
    return teile;
}

std::expected<std::optional<OffenerOrdner>, std::string> Ordnerlaeufer::ordner(std::span<const std::string> teile) {
    if (teile.empty()) return OffenerOrdner(OffenerOrdner::Griff{wurzel_.get()});
    // Compares the parts as asked for, not as resolved, so a folder reached through a link is
    // found again without another walk.
    if (zuletzt_ && std::ranges::equal(teile, zuletzt_teile_))
        return OffenerOrdner(OffenerOrdner::Griff{zuletzt_.get()});
    base::Fd aktuell;
    int ordner = wurzel_.get();
    // Where `ordner` really is below the root, with every link on the way resolved.
    std::vector<std::string> echt;
    for (const auto& teil : teile) {
        // EEXIST says only that something has the name: a folder, a file or a link, even a
        // dangling one. The open below tells them apart.
        if (::mkdirat(ordner, teil.c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(base::system_error_text(errno));
        base::Fd naechster(::openat(ordner, teil.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (naechster) {
            echt.push_back(teil);
        } else {
            // Saved before fstatat can overwrite errno. When the entry is no link, for example a
            // plain file, the reason the open failed is what gets reported.
            int fehler = errno;
            struct stat st {};
            if (::fstatat(ordner, teil.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
                return std::unexpected(base::system_error_text(fehler));
            // A link inside the site (Laravel's public/storage) is walked along its resolved
            // path, again without following links, from the root.
            auto ziel = link_im_ordner(ordner, echt, teil);
            if (!ziel) return std::optional<OffenerOrdner>();
            // Opening "." gives a second descriptor of the root, so the walk can close it without
            // closing `wurzel_`. With an empty `ziel` it is already the folder wanted.
            naechster = base::Fd(::openat(wurzel_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (const auto& schritt : *ziel) {
                if (!naechster) break;
                // Nothing is created here, as canonical found the whole path. A part that has
                // become a link since then makes the open fail instead of being followed.
                naechster = base::Fd(
                    ::openat(naechster.get(), schritt.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            if (!naechster) return std::unexpected(base::system_error_text(errno));
            // Replaced, not extended: a relative link further down counts from the real place, not
            // from the path asked for.
            echt = std::move(*ziel);
        }
        // The parent is given up only now, after the child was opened relative to it.
        aktuell = std::move(naechster);
        ordner = aktuell.get();
    }
    // Reached only after a complete walk; the earlier returns leave the kept folder and its parts
    // as they were. From here on an OffenerOrdner for the previously kept folder is no longer
    // valid.
    zuletzt_ = std::move(aktuell);
    zuletzt_teile_.assign(teile.begin(), teile.end());
    return OffenerOrdner(OffenerOrdner::Griff{zuletzt_.get()});
}

std::expected<Teildatei, base::SystemError> Teildatei::anlegen(OffenerOrdner ordner, std::string name,
                                                               Dateirechte rechte) {
    auto teil = teilname(name);
    // The first round may meet a leftover and remove it; if the name is taken again in the second,
    // EEXIST goes to the caller instead of another removal.
    for (int versuch = 0; versuch < 2; ++versuch) {
        base::Fd fd(::openat(static_cast<int>(ordner.griff_), teil.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modus(rechte)));
        if (fd)
            return Teildatei(static_cast<int>(ordner.griff_), std::move(name), std::move(teil), std::move(fd), rechte);
        if (errno != EEXIST || versuch == 1) return std::unexpected(base::last_system_error());
        // Removes a link itself, not its target; a directory under this name makes the call fail.
        if (::unlinkat(static_cast<int>(ordner.griff_), teil.c_str(), 0) != 0)
            return std::unexpected(base::last_system_error());
    }
    return std::unexpected(base::SystemError{EEXIST});
}

Teildatei::Teildatei(Teildatei&& andere) noexcept
    : ordner_(andere.ordner_),
      name_(std::move(andere.name_)),
      teil_(std::move(andere.teil_)),
      fd_(std::move(andere.fd_)),
      rechte_(andere.rechte_),
      erledigt_(std::exchange(andere.erledigt_, true)) {}

Teildatei::~Teildatei() {
    // Works relative to `ordner_`, which this class does not own: the folder must stay open as
    // long as the object lives.
    if (!erledigt_) ::unlinkat(ordner_, teil_.c_str(), 0);
}

std::expected<void, base::SystemError> Teildatei::schreiben(std::string_view daten) {
    return base::fd_write_all(fd_.get(), daten);
}

std::expected<void, base::SystemError> Teildatei::rechte_erzwingen() {
    // The umask can only take bits away at creation: 0755 under 077 becomes 0700. fchmod sets the
    // full mode and needs the descriptor, so it must come before schliessen.
    if (::fchmod(fd_.get(), modus(rechte_)) != 0) return std::unexpected(base::last_system_error());
    return {};
}

std::expected<void, base::SystemError> Teildatei::schliessen() {
    // release comes first, so the destructor of `fd_` does not close the same number again, even
    // when close fails.
    if (::close(fd_.release()) != 0) return std::unexpected(base::last_system_error());
    return {};
}

std::expected<void, base::SystemError> Teildatei::einsetzen() {
    if (::renameat(ordner_, teil_.c_str(), ordner_, name_.c_str()) != 0)
        return std::unexpected(base::last_system_error());
    // Set only after the rename succeeded; after a failed one the destructor still removes the
    // temporary file.
    erledigt_ = true;
    return {};
}

std::expected<base::Fd, base::SystemError> datei_sperren(const fs::path& pfad) {
    base::Fd fd(::open(pfad.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(base::last_system_error());
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK; only an interrupting signal leads
    // to another try. On failure `fd` closes the file, which stays on disk.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return std::unexpected(base::last_system_error());
    return fd;
}

}  // namespace klubwerk::lokal

// What the site folder asks of the file system: whole files read and replaced, the walk below
// the site folder that never follows a link, and files put in place only when complete.
// datei_posix.cpp answers with descriptors relative to open folders and POSIX modes.
#pragma once

#include <zip.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.hpp"
#include "base/handle.hpp"
#include "base/system_error.hpp"

namespace klubwerk::lokal {

// Who may read what the site writes: everyone, only this user (secrets), everyone as a program.
enum class Dateirechte { lesbar, privat, ausfuehrbar };

// The whole file as bytes; the system error when it cannot be read.
std::expected<std::string, base::SystemError> datei_lesen(const std::filesystem::path& pfad);

// Replaces the file with `inhalt` under `rechte`, whatever the umask; a half-written file never
// takes the old one's place. Fails with the system error text.
std::expected<void, std::string> datei_ersetzen(const std::filesystem::path& pfad, const std::string& inhalt,
                                                Dateirechte rechte);

// An empty file unless one is there, never created through a link (a dangling one would
// create it somewhere else). Gives the system error.
std::expected<void, base::SystemError> datei_anlegen(const std::filesystem::path& pfad);

// Writes a small file and removes it again: whether the folder takes files. A delayed write
// error counts too. Gives the system error.
std::expected<void, base::SystemError> schreibtest(const std::filesystem::path& pfad);

using ZipArchiv = base::handle<zip_t, zip_discard>;

// Why libzip could not open an archive: its error code (ZIP_ER_…).
struct ZipFehler {
    int code = 0;
};

// The archive read through one descriptor of `pfad`. The error is none when the file is
// missing, unreadable or no regular file, else libzip's.
std::expected<ZipArchiv, std::optional<ZipFehler>> zip_archiv_oeffnen(const std::filesystem::path& pfad);

// A folder the walker opened; valid while the walker lives and has opened no other.
class OffenerOrdner {
    friend class Ordnerlaeufer;
    friend class Teildatei;
    friend std::expected<void, std::string> datei_ersetzen(const std::filesystem::path&, const std::string&,
                                                           Dateirechte);
    // The platform's reference to the folder, opaque here (datei_posix.cpp: its descriptor).
    enum class Griff : std::intptr_t {};
    explicit OffenerOrdner(Griff griff) : griff_(griff) {}
    Griff griff_;
};

// Opens folder after folder below the site folder, creating what is missing. A symbolic link
// on the way is followed only when what it resolves to lies inside the site folder, and then
// along its resolved, link-free path, so nothing lands outside the site through one. The last
// opened folder is kept, since entries come sorted by folder.
class Ordnerlaeufer {
public:
    // Fails with the system error text.
    static std::expected<Ordnerlaeufer, std::string> oeffnen(std::filesystem::path wurzel);

    // The folder of `teile` below the root (no parts: the root itself). None when a link on
    // the way leads out of the site or nowhere: its entry is skipped. Fails with the system
    // error text.
    std::expected<std::optional<OffenerOrdner>, std::string> ordner(std::span<const std::string> teile);

    const std::filesystem::path& wurzelpfad() const { return wurzelpfad_; }

private:
    Ordnerlaeufer(base::Fd wurzel, std::filesystem::path wurzelpfad, std::filesystem::path echte_wurzel)
        : wurzel_(std::move(wurzel)), wurzelpfad_(std::move(wurzelpfad)), echte_wurzel_(std::move(echte_wurzel)) {}
    // The parts below the root that the link `name` in the folder `ordner` (reached by the
    // link-free `echt`) resolves to; none when that is outside the root or nothing.
    std::optional<std::vector<std::string>> link_im_ordner(int ordner, const std::vector<std::string>& echt,
                                                           const std::string& name) const;
    base::Fd wurzel_;
    std::filesystem::path wurzelpfad_;
    std::filesystem::path echte_wurzel_;
    base::Fd zuletzt_;
    std::vector<std::string> zuletzt_teile_;
};

// A file written under a temporary name beside `name` in the same folder, so that the rename
// is atomic. That name has a fixed short length whatever `name`'s, and is the same for the same
// `name`, so a leftover of a broken-off run is found again; the temporary file is removed again
// unless it took the place of `name`.
class Teildatei {
public:
    // Created exclusively, never through a link: a leftover of a broken-off run is removed
    // first. Gives the system error.
    static std::expected<Teildatei, base::SystemError> anlegen(OffenerOrdner ordner, std::string name,
                                                               Dateirechte rechte);

    Teildatei(Teildatei&& andere) noexcept;
    Teildatei& operator=(Teildatei&&) = delete;
    ~Teildatei();

    std::expected<void, base::SystemError> schreiben(std::string_view daten);
    // The rights asked for at creation, whatever the umask.
    std::expected<void, base::SystemError> rechte_erzwingen();
    // A delayed write error shows only at close.
    std::expected<void, base::SystemError> schliessen();
    // The rename replaces a link at the target itself instead of writing through it.
    std::expected<void, base::SystemError> einsetzen();

private:
    Teildatei(int ordner, std::string name, std::string teil, base::Fd fd, Dateirechte rechte)
        : ordner_(ordner), name_(std::move(name)), teil_(std::move(teil)), fd_(std::move(fd)), rechte_(rechte) {}
    int ordner_;
    std::string name_;
    std::string teil_;
    base::Fd fd_;
    Dateirechte rechte_;
    bool erledigt_ = false;
};

// An exclusive lock (flock) on the file `pfad`, created private unless it is there and never
// through a link, without waiting. Held while the descriptor, or a copy of it in any process,
// is open. Gives the system error; EWOULDBLOCK when another holds the lock.
std::expected<base::Fd, base::SystemError> datei_sperren(const std::filesystem::path& pfad);

}  // namespace klubwerk::lokal

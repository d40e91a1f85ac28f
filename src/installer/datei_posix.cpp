#include "datei.hpp"

#include "base/fd_io.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klubwerk::installer {
namespace {

bool mit_nul(const std::filesystem::path& pfad) { return pfad.native().find('\0') != std::string::npos; }

std::expected<base::Fd, base::SystemError> oeffnen(const std::filesystem::path& pfad, int flags, mode_t modus = 0) {
    if (mit_nul(pfad)) return std::unexpected(base::SystemError{EINVAL});
    base::Fd datei(::open(pfad.c_str(), flags | O_CLOEXEC, modus));
    if (!datei) return std::unexpected(base::last_system_error());
    return datei;
}

}  // namespace

std::expected<base::Fd, base::SystemError> datei_lesen_oeffnen(const std::filesystem::path& pfad) {
    return oeffnen(pfad, O_RDONLY);
}

std::expected<base::Fd, base::SystemError> datei_privat_anlegen(const std::filesystem::path& pfad) {
    auto datei = oeffnen(pfad, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!datei) return datei;
    // An older file of that name may carry other rights.
    if (::fchmod(datei->get(), 0600) != 0) return std::unexpected(base::last_system_error());
    return datei;
}

std::uint64_t datei_groesse(const base::Fd& datei) {
    struct stat st {};
    return ::fstat(datei.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::expected<void, base::SystemError> datei_springen(const base::Fd& datei, std::uint64_t position) {
    if (::lseek(datei.get(), static_cast<off_t>(position), SEEK_SET) < 0)
        return std::unexpected(base::last_system_error());
    return {};
}

std::expected<std::size_t, base::SystemError> datei_lesen(const base::Fd& datei, std::span<char> puffer) {
    return base::fd_read(datei.get(), puffer);
}

std::expected<void, base::SystemError> datei_schreiben(const base::Fd& datei, std::span<const char> daten) {
    return base::fd_write_all(datei.get(), daten);
}

}  // namespace klubwerk::installer

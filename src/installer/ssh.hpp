// The one SSH connection to the hosting server and the SFTP channels opened on it.
//
// A connection owns a libssh2 session, its socket and a mutex that every libssh2 call on it
// takes, so commands on several threads share it call by call. It is shared by
// std::shared_ptr: SetupState holds one share, every running command one more. The last
// share frees the session and closes the socket without an SSH disconnect message.
//
// Every command opens its own SftpKanal and lets it go when it ends. Remote paths are sent
// with "\" turned into "/"; a path holding a NUL is refused before it is sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "base/fd.hpp"
#include "base/handle.hpp"
#include "installer/zustand.hpp"

namespace klubwerk::installer {

// A failure of the SSH layer. text() is the form the page shows, "[Session(-18)] …" or
// "[SFTP(2)] no such file"; `meldung` alone is the part after the brackets.
struct SshFehler {
    enum class Art { session, sftp };
    Art art = Art::session;
    long nummer = 0;
    std::string meldung;

    std::string text() const;
};

template <class T>
using SshErgebnis = std::expected<T, SshFehler>;

// The fixed phrases of the error text: by libssh2 error number and by SFTP status code
// ("unknown error" for any other).
std::string_view ssh_fehler_phrase(long nummer);
std::string_view sftp_status_phrase(unsigned long status);

// The SFTP form of a remote path: every "\" becomes "/"; a NUL refuses it (session -34).
SshErgebnis<std::string> ssh_remote_pfad(std::string_view pfad);
// A user name or password for libssh2: a NUL refuses it (session -34).
SshErgebnis<std::string_view> ssh_text_pruefen(std::string_view text);

class SshVerbindung {
public:
    // Takes ownership of a connected TCP socket (closed also when this fails) and creates
    // the session in blocking mode with the given timeout for every blocking call.
    static SshErgebnis<std::shared_ptr<SshVerbindung>> erstellen(base::Fd socket, long timeout_ms = 60000);

    ~SshVerbindung();
    SshVerbindung(const SshVerbindung&) = delete;
    SshVerbindung& operator=(const SshVerbindung&) = delete;

    // Runs `f(session)` under the connection's lock and returns what it returns. Use
    // fehler() inside the same call to describe a failure, before another thread's call
    // overwrites libssh2's last error.
    template <class F>
    decltype(auto) mit_sitzung(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(session_.get());
    }

    // Describes the failure `rc` (a libssh2 error number) of the last call; with `sftp`
    // given and rc the SFTP protocol error, the server's status. Call under mit_sitzung.
    // A timeout or socket failure marks the connection broken (see kaputt()).
    SshFehler fehler(int rc, LIBSSH2_SFTP* sftp = nullptr);
    // For calls that answer NULL instead of a number.
    SshFehler letzter_fehler(LIBSSH2_SFTP* sftp = nullptr);

    // After a timeout or socket failure the socket is shut down, so that every later call
    // fails at once instead of waiting out the timeout again.
    bool kaputt() const;

    int socket() const { return socket_.get(); }

    // Bytes that libssh2 holds for this session (its packets, channels, handles, writes in
    // flight); every block it takes goes through the session's own allocator.
    std::size_t belegt() const;

private:
    struct Speicher;
    SshVerbindung(std::unique_ptr<Speicher> speicher, LIBSSH2_SESSION* session, base::Fd socket);
    void kaputt_markieren();

    std::mutex mutex_;
    // Declared first, so that the session is freed before its socket closes and its memory goes.
    base::Fd socket_;
    std::unique_ptr<Speicher> speicher_;
    base::handle<LIBSSH2_SESSION, libssh2_session_free> session_;
    std::atomic<bool> kaputt_ = false;
};

using SshSitzung = std::shared_ptr<SshVerbindung>;

// The connection step of every SFTP command: one more share of the stored connection, or
// "Interner Fehler" / "Keine Verbindung zum Server. Bitte zurück zu Schritt 2.".
std::expected<SshSitzung, std::string> setup_sitzung_holen(SetupState& zustand);

// What the server lists or reports about a path. Members are absent when the server did
// not send them.
struct SftpAttribute {
    std::optional<std::uint64_t> groesse;
    std::optional<unsigned long> rechte;     // with the POSIX type bits (S_IFDIR …)
    std::optional<unsigned long> geaendert;  // modification time, seconds

    bool ist_ordner() const { return rechte && (*rechte & 0170000UL) == 0040000UL; }
    bool ist_datei() const { return rechte && (*rechte & 0170000UL) == 0100000UL; }
    bool operator==(const SftpAttribute&) const = default;
};

struct SftpEintrag {
    std::string name;  // as listed, not checked for UTF-8
    SftpAttribute attribute;
};

namespace detail {

struct SftpKern;

// A remote file's or folder's handle and the channel it is open on. Closed (ignoring the
// outcome) when it goes, unless freigeben() took it out.
class SftpHandle {
public:
    SftpHandle(std::shared_ptr<SftpKern> kern, LIBSSH2_SFTP_HANDLE* handle);
    SftpHandle(SftpHandle&& o) noexcept;
    SftpHandle& operator=(SftpHandle&& o) noexcept;
    ~SftpHandle();

    SftpKern& kern() const { return *kern_; }
    LIBSSH2_SFTP_HANDLE* get() const { return handle_; }
    LIBSSH2_SFTP_HANDLE* freigeben() { return std::exchange(handle_, nullptr); }

private:
    void schliessen();
    std::shared_ptr<SftpKern> kern_;
    LIBSSH2_SFTP_HANDLE* handle_;
};

}  // namespace detail

// An open remote file. Closed (ignoring the outcome) when it goes, unless schliessen() ran;
// on a broken connection the close fails at once, and libssh2 still lets go of the handle.
class SftpDatei {
public:
    void seek(std::uint64_t position);
    // Writes every byte, continuing after partial writes. A write that takes no byte fails
    // with the I/O layer's text for a write that wrote nothing.
    SshErgebnis<void> schreiben(std::span<const char> daten);
    // One libssh2_sftp_write: sends what of `daten` it has not sent yet and waits for the
    // first acknowledgement. Answers how many bytes from the front the server has
    // acknowledged; the rest stays in flight and must be passed again, unchanged, at the
    // front of the next call. A call that gets no byte acknowledged fails as schreiben does.
    SshErgebnis<std::size_t> schreiben_einmal(std::span<const char> daten);
    // At most puffer.size() bytes from the current position; 0 at the end of the file.
    SshErgebnis<std::size_t> lesen(std::span<char> puffer);
    // The attributes of the open file itself (through a link, its target's).
    SshErgebnis<SftpAttribute> fstat();
    SshErgebnis<void> schliessen();

private:
    friend class SftpKanal;
    explicit SftpDatei(detail::SftpHandle handle) : handle_(std::move(handle)) {}
    detail::SftpHandle handle_;
};

// An open remote folder for listing. Closed when it goes.
class SftpOrdner {
public:
    // The next entry, or nothing at the end of the folder. "." and ".." are passed on as
    // the server lists them.
    SshErgebnis<std::optional<SftpEintrag>> lesen();

private:
    friend class SftpKanal;
    explicit SftpOrdner(detail::SftpHandle handle) : handle_(std::move(handle)) {}
    detail::SftpHandle handle_;
};

// One SFTP channel on a connection; shut down when the last of it and its files and
// folders goes. Holds a share of the connection for as long.
class SftpKanal {
public:
    static SshErgebnis<SftpKanal> oeffnen(SshSitzung verbindung);

    SftpKanal(SftpKanal&&) noexcept = default;
    SftpKanal& operator=(SftpKanal&&) noexcept = default;
    ~SftpKanal();

    SshErgebnis<std::string> realpath(std::string_view pfad);  // as the server sends it
    SshErgebnis<SftpAttribute> lstat(std::string_view pfad);   // of a link, the link itself
    SshErgebnis<void> mkdir(std::string_view pfad, long modus = 0755);
    SshErgebnis<void> unlink(std::string_view pfad);
    SshErgebnis<SftpOrdner> ordner_oeffnen(std::string_view pfad);
    // flags: LIBSSH2_FXF_WRITE, LIBSSH2_FXF_CREAT, LIBSSH2_FXF_TRUNC …
    SshErgebnis<SftpDatei> datei_oeffnen(std::string_view pfad, unsigned long flags, long modus = 0644);
    // A new file at `pfad` for writing: whatever stands at the name (a link, a hard link to
    // another file) is removed first, and the file is created exclusively, so nothing is ever
    // written through a link; a name that comes back in between fails the creation.
    SshErgebnis<SftpDatei> datei_neu_anlegen(std::string_view pfad, long modus = 0644);

private:
    explicit SftpKanal(std::shared_ptr<detail::SftpKern> kern) : kern_(std::move(kern)) {}
    std::shared_ptr<detail::SftpKern> kern_;
};

}  // namespace klubwerk::installer

/*
 * Wraps libssh2 for the installer: a session over a connected socket, SFTP channels on it, and the
 * files and folders opened on a channel. Calls on a channel go through mit_sitzung, and a failed
 * one is turned into an SshFehler within the same call, while the session's last error still
 * belongs to it. Shared pointers lead from handle to channel core to connection, so each is
 * released only after those that need it. An error that ends the transport marks the whole
 * connection as broken. Paths are checked and converted before a request is sent.
 */
#include "ssh.hpp"

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "installer/zustand.hpp"
#include "tcp.hpp"

namespace klubwerk::installer {

namespace {

// Indexed by error code: entry 0 is for -2, entry 49 for -51. The position gives the meaning, so
// an entry cannot be moved or dropped; "request denied" stands twice because -22 and -32 share the
// text.
constexpr std::array<std::string_view, 50> session_phrasen{"banner recv failure",
                                                           "banner send failure",
                                                           "invalid mac",
                                                           "kex failure",
                                                           "alloc failure",
                                                           "socket send failure",
                                                           "key exchange failure",
                                                           "timed out",
                                                           "hostkey init error",
                                                           "hostkey sign error",
                                                           "decrypt error",
                                                           "socket disconnected",
                                                           "protocol error",
                                                           "password expired",
                                                           "file error",
                                                           "bad method name",
                                                           "authentication failed",
                                                           "public key unverified",
                                                           "channel out of order",
                                                           "channel failure",
                                                           "request denied",
                                                           "unknown channel error",
                                                           "window exceeded",
                                                           "packet exceeded",
                                                           "closed channel",
                                                           "eof sent",
                                                           "scp protocol error",
                                                           "zlib error",
                                                           "socket timeout",
                                                           "sftp protocol error",
                                                           "request denied",
                                                           "method not supported",
                                                           "invalid",
                                                           "invalid poll type",
                                                           "public key protocol error",
                                                           "operation would block",
                                                           "buffer too small",
                                                           "bad use error",
                                                           "compression error",
                                                           "out of bounds",
                                                           "invalid agent protocol",
                                                           "error receiving on socket",
                                                           "bad encrypt",
                                                           "bad socket",
                                                           "known hosts error",
                                                           "channel window full",
                                                           "keyfile auth failed",
                                                           "unable to get random bytes",
                                                           "missing userauth banner",
                                                           "algorithm unsupported"};

constexpr std::array<std::string_view, 21> sftp_phrasen{
    "end of file",        "no such file",           "permission denied",   "failure",
    "bad message",        "no connection",          "connection lost",     "operation unsupported",
    "invalid handle",     "no such path",           "file already exists", "file is write protected",
    "no media available", "no space on filesystem", "quota exceeded",      "unknown principal",
    "lock conflict",      "directory not empty",    "not a directory",     "invalid filename",
    "link loop"};

// libssh2 keeps one global state; initialise it once for the process.
void bibliothek_starten() {
    // A static inside a function is initialised once, even when several threads arrive together;
    // the others wait until it is done.
    static const int rc = libssh2_init(0);
    (void)rc;
}

// These codes say that the transport itself failed or timed out. Others, such as a refused folder,
// concern one request and leave the connection usable.
bool bricht_verbindung(int rc) {
    switch (rc) {
        case LIBSSH2_ERROR_TIMEOUT:
        case LIBSSH2_ERROR_SOCKET_SEND:
        case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        case LIBSSH2_ERROR_SOCKET_TIMEOUT:
        case LIBSSH2_ERROR_SOCKET_RECV: return true;
        default: return false;
    }
}

// For input that is refused before libssh2 is called. It takes the form of a session error, so
// callers have one error type to handle.
SshFehler nul_fehler(std::string meldung) { return {SshFehler::Art::session, LIBSSH2_ERROR_INVAL, std::move(meldung)}; }

SftpAttribute attribute_lesen(const LIBSSH2_SFTP_ATTRIBUTES& a) {
    SftpAttribute attribute;
    // The flags tell which fields the server sent. A field without its flag is not copied, so a
    // size that was not sent is not mistaken for 0.
    if (a.flags & LIBSSH2_SFTP_ATTR_SIZE) attribute.groesse = a.filesize;
    if (a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) attribute.rechte = a.permissions;
    if (a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) attribute.geaendert = a.mtime;
    return attribute;
}

}  // namespace

// Each block carries its size in front, so that the session's share of memory can be counted.
struct SshVerbindung::Speicher {
    // Atomic because belegt() reads it without entering mit_sitzung.
    std::atomic<std::size_t> belegt = 0;

    // The header takes a full alignment unit though it holds just one size_t: the result of malloc
    // is aligned for any ordinary type, and the address after the header has to be as well.
    static constexpr std::size_t kopf = alignof(std::max_align_t);
    static_assert(kopf >= sizeof(std::size_t));

    // libssh2 hands each callback the address of the session's abstract pointer, which erstellen
    // sets to this object.
    static Speicher& von(void** abstract) { return *static_cast<Speicher*>(*abstract); }
    static std::size_t& groesse(void* block) {
        return *reinterpret_cast<std::size_t*>(static_cast<char*>(block) - kopf);
    }

    // With a header of 16 bytes, a request for 100 allocates 116, stores 100 at the front, adds
    // 100 to the count and returns the address 16 bytes in. The header itself is not counted.
    static void* nehmen(std::size_t n, void** abstract) {
        char* p = static_cast<char*>(std::malloc(n + kopf));
        if (!p) return nullptr;
        *reinterpret_cast<std::size_t*>(p) = n;
        von(abstract).belegt += n;
        return p + kopf;
    }
    static void geben(void* block, void** abstract) {
        if (!block) return;
        von(abstract).belegt -= groesse(block);
        std::free(static_cast<char*>(block) - kopf);
    }
    static void* aendern(void* block, std::size_t n, void** abstract) {
        if (!block) return nehmen(n, abstract);
        // Read before realloc, which may move the block and free the old one.
        const std::size_t alt = groesse(block);
        char* p = static_cast<char*>(std::realloc(static_cast<char*>(block) - kopf, n + kopf));
        // A failed realloc leaves the old block and its stored size intact, so the count stays as
        // it is.
        if (!p) return nullptr;
        *reinterpret_cast<std::size_t*>(p) = n;
        // Added before the old size is taken off, so a reader in between sees too much rather than
        // too little: when one block of 100 shrinks to 40, the count goes to 140 and then to 40.
        von(abstract).belegt += n;
        von(abstract).belegt -= alt;
        return p + kopf;
    }
};

std::string SshFehler::text() const {
    return std::string(art == Art::sftp ? "[SFTP(" : "[Session(") + std::to_string(nummer) + ")] " + meldung;
}

std::string_view ssh_fehler_phrase(long nummer) {
    // Code -18 gives index 16, "authentication failed"; the bounds keep the index within 0 to 49.
    if (nummer <= -2 && nummer >= -51) return session_phrasen[static_cast<std::size_t>(-nummer - 2)];
    return "unknown error";
}

std::string_view sftp_status_phrase(unsigned long status) {
    if (status >= 1 && status <= sftp_phrasen.size()) return sftp_phrasen[status - 1];
    return "unknown error";
}

// The length goes to libssh2 separately, so a 0 byte would not end the path but travel inside it;
// it is refused here. Backslashes become slashes: "www\klub" is sent as "www/klub".
SshErgebnis<std::string> ssh_remote_pfad(std::string_view pfad) {
    if (pfad.find('\0') != std::string_view::npos)
        return std::unexpected(nul_fehler("path provided contains a 0 byte"));
    std::string s(pfad);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

SshErgebnis<std::string_view> ssh_text_pruefen(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(nul_fehler("provided data contained a nul byte and could not be used as as string"));
    return text;
}

// The session allocates and frees through speicher_, so speicher_ has to outlive it.
SshVerbindung::SshVerbindung(std::unique_ptr<Speicher> speicher, LIBSSH2_SESSION* session, base::Fd socket)
    : socket_(std::move(socket)), speicher_(std::move(speicher)), session_(session) {}

SshErgebnis<std::shared_ptr<SshVerbindung>> SshVerbindung::erstellen(base::Fd socket, long timeout_ms) {
    bibliothek_starten();
    auto speicher = std::make_unique<Speicher>();
    // The session keeps the raw address of the Speicher. Moving the unique_ptr later does not move
    // the object, so the address stays right.
    LIBSSH2_SESSION* session =
        libssh2_session_init_ex(&Speicher::nehmen, &Speicher::geben, &Speicher::aendern, speicher.get());
    // Without a session there is no last error to ask for, so the text comes from the table.
    if (!session)
        return std::unexpected(SshFehler{SshFehler::Art::session, LIBSSH2_ERROR_ALLOC,
                                         std::string(ssh_fehler_phrase(LIBSSH2_ERROR_ALLOC))});
    // Without a timeout a silent server would block a call for ever.
    libssh2_session_set_timeout(session, timeout_ms);
    // In blocking mode a call waits until it finishes or fails, so the code here needs no loops
    // for LIBSSH2_ERROR_EAGAIN. The timeout above applies to this mode.
    libssh2_session_set_blocking(session, 1);
    return std::shared_ptr<SshVerbindung>(new SshVerbindung(std::move(speicher), session, std::move(socket)));
}

std::size_t SshVerbindung::belegt() const { return speicher_->belegt.load(); }

// No disconnect message: the server sees the socket close.
SshVerbindung::~SshVerbindung() = default;

bool SshVerbindung::kaputt() const { return kaputt_.load(); }

void SshVerbindung::kaputt_markieren() {
    // exchange lets one caller through, so the socket is cut off once, however many errors follow.
    if (!kaputt_.exchange(true)) tcp_abbrechen(socket_.get());
}

// To be called inside the same mit_sitzung call in which the error occurred: the last errors are
// state of the session and the channel, and a later call could overwrite them.
SshFehler SshVerbindung::fehler(int rc, LIBSSH2_SFTP* sftp) {
    if (bricht_verbindung(rc)) kaputt_markieren();
    // This code only says that the server answered with a failure status; the reason is kept in
    // the channel. A refused folder thus becomes SFTP status 3, "permission denied", instead of
    // session error -31.
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp) {
        unsigned long status = libssh2_sftp_last_error(sftp);
        return {SshFehler::Art::sftp, static_cast<long>(status), std::string(sftp_status_phrase(status))};
    }
    char* nachricht = nullptr;
    int laenge = 0;
    // The last argument 0 leaves the text in the session's own memory, so it is copied below
    // before another call can replace it.
    int zuletzt = libssh2_session_last_error(session_.get(), &nachricht, &laenge, 0);
    std::string meldung;
    // The session may still hold the message of a different failure. When the codes differ, that
    // text is not used and the phrase for rc takes its place.
    if (zuletzt != rc) {
        meldung = ssh_fehler_phrase(rc);
    } else {
        std::string_view s(nachricht ? nachricht : "", nachricht ? static_cast<std::size_t>(laenge) : 0);
        meldung = base::utf8_valid(s) ? std::string(s) : "<failed to fetch the error message>";
    }
    return {SshFehler::Art::session, rc, std::move(meldung)};
}

// For calls that return a null pointer instead of a code, such as opening a channel or a file; the
// code is fetched from the session.
SshFehler SshVerbindung::letzter_fehler(LIBSSH2_SFTP* sftp) {
    return fehler(libssh2_session_last_errno(session_.get()), sftp);
}

std::expected<SshSitzung, std::string> setup_sitzung_holen(SetupState& zustand) {
    auto guard = zustand.lock();
    if (guard.poisoned()) return std::unexpected(setup_interner_fehler(guard));
    if (!guard->sitzung) return std::unexpected(std::string("Keine Verbindung zum Server. Bitte zurück zu Schritt 2."));
    // This copies the shared pointer: the caller keeps the connection alive after the lock is
    // released, even if the state is given another one meanwhile.
    return guard->sitzung;
}

namespace detail {

// The channel and the connection share it holds; files and folders keep it alive, so the
// channel is shut down only after the last handle on it is closed.
struct SftpKern {
    // Held here because the shutdown in the destructor still needs the session.
    SshSitzung verbindung;
    LIBSSH2_SFTP* sftp;

    SftpKern(SshSitzung v, LIBSSH2_SFTP* s) : verbindung(std::move(v)), sftp(s) {}
    SftpKern(const SftpKern&) = delete;
    SftpKern& operator=(const SftpKern&) = delete;
    // Also on a broken connection: the call fails at once on the shut socket and still frees
    // the channel.
    ~SftpKern() {
        verbindung->mit_sitzung([&](LIBSSH2_SESSION*) { libssh2_sftp_shutdown(sftp); });
    }

    // decltype(auto) passes the result of f on with its exact type, void included, so one wrapper
    // serves calls with and without a result.
    template <class F>
    decltype(auto) rufen(F&& f) {
        return verbindung->mit_sitzung([&](LIBSSH2_SESSION*) -> decltype(auto) { return std::forward<F>(f)(); });
    }
};

}  // namespace detail

SshErgebnis<SftpKanal> SftpKanal::oeffnen(SshSitzung verbindung) {
    auto sftp = verbindung->mit_sitzung([&](LIBSSH2_SESSION* session) -> SshErgebnis<LIBSSH2_SFTP*> {
        LIBSSH2_SFTP* s = libssh2_sftp_init(session);
        // No channel exists yet, so none is passed and the failure is read as a session error.
        if (!s) return std::unexpected(verbindung->letzter_fehler());
        return s;
    });
    if (!sftp) return std::unexpected(sftp.error());
    return SftpKanal(std::make_shared<detail::SftpKern>(std::move(verbindung), *sftp));
}

SftpKanal::~SftpKanal() = default;

// The length of the result is not known beforehand, so a buffer that is too small is enlarged
// fourfold and the request repeated: 4096, 16384, 65536, 262144, 1048576 bytes. At the last size
// the error is returned.
SshErgebnis<std::string> SftpKanal::realpath(std::string_view pfad) {
    auto p = ssh_remote_pfad(pfad);
    if (!p) return std::unexpected(p.error());
    std::vector<char> puffer(4096);
    for (;;) {
        auto ergebnis = kern_->rufen([&]() -> SshErgebnis<std::string> {
            int rc =
                libssh2_sftp_symlink_ex(kern_->sftp, p->data(), static_cast<unsigned int>(p->size()), puffer.data(),
                                        static_cast<unsigned int>(puffer.size()), LIBSSH2_SFTP_REALPATH);
            if (rc < 0) return std::unexpected(kern_->verbindung->fehler(rc, kern_->sftp));
            return std::string(puffer.data(), static_cast<std::size_t>(rc));
        });
        if (!ergebnis && ergebnis.error().art == SshFehler::Art::session &&
            ergebnis.error().nummer == LIBSSH2_ERROR_BUFFER_TOO_SMALL && puffer.size() < (1u << 20)) {
            puffer.resize(puffer.size() * 4);
            continue;
        }
        return ergebnis;
    }
}

// Describes a symbolic link itself and not what it points to.
SshErgebnis<SftpAttribute> SftpKanal::lstat(std::string_view pfad) {
    auto p = ssh_remote_pfad(pfad);
    if (!p) return std::unexpected(p.error());
    return kern_->rufen([&]() -> SshErgebnis<SftpAttribute> {
        LIBSSH2_SFTP_ATTRIBUTES a{};
        int rc =
            libssh2_sftp_stat_ex(kern_->sftp, p->data(), static_cast<unsigned int>(p->size()), LIBSSH2_SFTP_LSTAT, &a);
        if (rc < 0) return std::unexpected(kern_->verbindung->fehler(rc, kern_->sftp));
        return attribute_lesen(a);
    });
}

SshErgebnis<void> SftpKanal::mkdir(std::string_view pfad, long modus) {
    auto p = ssh_remote_pfad(pfad);
    if (!p) return std::unexpected(p.error());
    return kern_->rufen([&]() -> SshErgebnis<void> {
        int rc = libssh2_sftp_mkdir_ex(kern_->sftp, p->data(), static_cast<unsigned int>(p->size()), modus);
        if (rc < 0) return std::unexpected(kern_->verbindung->fehler(rc, kern_->sftp));
        return {};
    });
}

SshErgebnis<void> SftpKanal::unlink(std::string_view pfad) {
    auto p = ssh_remote_pfad(pfad);
    if (!p) return std::unexpected(p.error());
    return kern_->rufen([&]() -> SshErgebnis<void> {
        int rc = libssh2_sftp_unlink_ex(kern_->sftp, p->data(), static_cast<unsigned int>(p->size()));
        if (rc < 0) return std::unexpected(kern_->verbindung->fehler(rc, kern_->sftp));
        return {};
    });
}

SshErgebnis<SftpOrdner> SftpKanal::ordner_oeffnen(std::string_view pfad) {
    auto p = ssh_remote_pfad(pfad);
    if (!p) return std::unexpected(p.error());
    auto handle = kern_->rufen([&]() -> SshErgebnis<LIBSSH2_SFTP_HANDLE*> {
        LIBSSH2_SFTP_HANDLE* h = libssh2_sftp_open_ex(kern_->sftp, p->data(), static_cast<unsigned int>(p->size()), 0,
                                                      0, LIBSSH2_SFTP_OPENDIR);
        if (!h) return std::unexpected(kern_->verbindung->letzter_fehler(kern_->sftp));
        return h;
    });
    if (!handle) return std::unexpected(handle.error());
    // The folder takes its own share of kern_, so it can outlive the SftpKanal that opened it.
    return SftpOrdner(detail::SftpHandle(kern_, *handle));
}

SshErgebnis<SftpDatei> SftpKanal::datei_oeffnen(std::string_view pfad, unsigned long flags, long modus) {
    auto p = ssh_remote_pfad(pfad);
    if (!p) return std::unexpected(p.error());
    auto handle = kern_->rufen([&]() -> SshErgebnis<LIBSSH2_SFTP_HANDLE*> {
        LIBSSH2_SFTP_HANDLE* h = libssh2_sftp_open_ex(kern_->sftp, p->data(), static_cast<unsigned int>(p->size()),
                                                      flags, modus, LIBSSH2_SFTP_OPENFILE);
        if (!h) return std::unexpected(kern_->verbindung->letzter_fehler(kern_->sftp));
        return h;
    });
    if (!handle) return std::unexpected(handle.error());
    return SftpDatei(detail::SftpHandle(kern_, *handle));
}

// The outcome of the removal is ignored because a missing file is no obstacle; where an old file
// could not be removed, the exclusive creation fails and reports it.
SshErgebnis<SftpDatei> SftpKanal::datei_neu_anlegen(std::string_view pfad, long modus) {
    (void)unlink(pfad);
    // An exclusive creation fails on any name that exists, a dangling link included.
    return datei_oeffnen(pfad, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL, modus);
}

namespace detail {

SftpHandle::SftpHandle(std::shared_ptr<SftpKern> kern, LIBSSH2_SFTP_HANDLE* handle)
    : kern_(std::move(kern)), handle_(handle) {}
// Both members are taken out of o, so its destructor finds nothing to close.
SftpHandle::SftpHandle(SftpHandle&& o) noexcept : kern_(std::move(o.kern_)), handle_(o.freigeben()) {}
SftpHandle& SftpHandle::operator=(SftpHandle&& o) noexcept {
    if (this != &o) {
        // The old handle is closed while kern_ is still its own. After the next line it would be
        // closed through another connection, and its channel might already be shut down.
        schliessen();
        kern_ = std::move(o.kern_);
        handle_ = o.freigeben();
    }
    return *this;
}
SftpHandle::~SftpHandle() { schliessen(); }

void SftpHandle::schliessen() {
    // Taken out first, so a second call or the destructor finds no handle. The result of closing
    // is dropped here; SftpDatei::schliessen reports it.
    LIBSSH2_SFTP_HANDLE* h = freigeben();
    if (!kern_ || !h) return;
    kern_->verbindung->mit_sitzung([&](LIBSSH2_SESSION*) { libssh2_sftp_close_handle(h); });
}

}  // namespace detail

void SftpDatei::seek(std::uint64_t position) {
    handle_.kern().rufen([&] { libssh2_sftp_seek64(handle_.get(), position); });
}

SshErgebnis<std::size_t> SftpDatei::schreiben_einmal(std::span<const char> daten) {
    auto& kern = handle_.kern();
    auto bestaetigt = kern.rufen([&]() -> SshErgebnis<std::size_t> {
        ssize_t n = libssh2_sftp_write(handle_.get(), daten.data(), daten.size());
        if (n < 0) return std::unexpected(kern.verbindung->fehler(static_cast<int>(n), kern.sftp));
        // schreiben steps forward by this number, so it is kept within the data passed.
        return std::min(static_cast<std::size_t>(n), daten.size());
    });
    // Confirming nothing would keep schreiben in an endless loop, so it is made an error; its
    // number is 0 because libssh2 reported none.
    if (bestaetigt && *bestaetigt == 0)
        return std::unexpected(SshFehler{SshFehler::Art::session, 0, "failed to write whole buffer"});
    return bestaetigt;
}

// May return less than the buffer holds; 0 means the end of the file.
SshErgebnis<std::size_t> SftpDatei::lesen(std::span<char> puffer) {
    auto& kern = handle_.kern();
    return kern.rufen([&]() -> SshErgebnis<std::size_t> {
        ssize_t n = libssh2_sftp_read(handle_.get(), puffer.data(), puffer.size());
        if (n < 0) return std::unexpected(kern.verbindung->fehler(static_cast<int>(n), kern.sftp));
        return static_cast<std::size_t>(n);
    });
}

SshErgebnis<SftpAttribute> SftpDatei::fstat() {
    auto& kern = handle_.kern();
    return kern.rufen([&]() -> SshErgebnis<SftpAttribute> {
        LIBSSH2_SFTP_ATTRIBUTES a{};
        int rc = libssh2_sftp_fstat_ex(handle_.get(), &a, 0);
        if (rc < 0) return std::unexpected(kern.verbindung->fehler(rc, kern.sftp));
        return attribute_lesen(a);
    });
}

SshErgebnis<void> SftpDatei::schreiben(std::span<const char> daten) {
    // libssh2 takes a large buffer in pieces of about 30,000 bytes.
    while (!daten.empty()) {
        // If 30,000 bytes are confirmed at a time, 70,000 take three rounds: 30,000, 30,000 and
        // 10,000.
        auto bestaetigt = schreiben_einmal(daten);
        if (!bestaetigt) return std::unexpected(bestaetigt.error());
        daten = daten.subspan(*bestaetigt);
    }
    return {};
}

// Lets the caller see a failed close, which the destructor drops. The handle is given up before
// the request, so it is not closed twice even if this fails, and a second call succeeds without
// doing anything.
SshErgebnis<void> SftpDatei::schliessen() {
    LIBSSH2_SFTP_HANDLE* h = handle_.freigeben();
    if (!h) return {};
    auto& kern = handle_.kern();
    return kern.rufen([&]() -> SshErgebnis<void> {
        int rc = libssh2_sftp_close_handle(h);
        if (rc < 0) return std::unexpected(kern.verbindung->fehler(rc, kern.sftp));
        return {};
    });
}

SshErgebnis<std::optional<SftpEintrag>> SftpOrdner::lesen() {
    auto& kern = handle_.kern();
    // SFTP names are at most a few hundred bytes on real file systems; a name that does not
    // fit would be reported as "buffer too small".
    std::vector<char> puffer(16384);
    return kern.rufen([&]() -> SshErgebnis<std::optional<SftpEintrag>> {
        LIBSSH2_SFTP_ATTRIBUTES a{};
        int rc = libssh2_sftp_readdir_ex(handle_.get(), puffer.data(), puffer.size(), nullptr, 0, &a);
        if (rc < 0) return std::unexpected(kern.verbindung->fehler(rc, kern.sftp));
        // 0 is the end of the listing; a positive rc is the length of the name, whose bytes are
        // passed on unchecked.
        if (rc == 0) return std::nullopt;
        SftpEintrag eintrag;
        eintrag.name.assign(puffer.data(), static_cast<std::size_t>(rc));
        eintrag.attribute = attribute_lesen(a);
        return eintrag;
    });
}

}  // namespace klubwerk::installer

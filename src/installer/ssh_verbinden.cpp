// setup_verbinden in two calls: the first only shows the server's fingerprint, the second
// logs in after the server proved to hold the key the user confirmed, so the password never
// reaches an unchecked server.
#include <chrono>
#include <span>
#include <string>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "installer/befehle.hpp"
#include "installer/zustand.hpp"
#include "ssh.hpp"
#include "ssh_verbinden.hpp"
#include "tcp.hpp"

namespace klubwerk::installer {

namespace {

// Bounds only the TCP step. The session limit below applies to every blocking libssh2 call
// separately, so handshake and login may each use up to 60 seconds.
constexpr std::chrono::milliseconds verbindungsfrist{15000};
constexpr long sitzungsfrist_ms = 60000;

// A 32-byte SHA-256 hash encodes to 44 characters ending in one "="; stripping it leaves 43, the
// form in which OpenSSH prints fingerprints. The user can therefore compare the two character by
// character.
std::string base64_ohne_auffuellung(std::span<const unsigned char> daten) {
    std::string out = base::base64_encode(daten);
    while (out.ends_with('=')) out.pop_back();
    return out;
}

// The result is for display only. The check in setup_verbinden_ablauf compares fingerprints, so an
// unlisted key type does not stop a connection.
std::string schluesseltyp_text(int typ) {
    switch (typ) {
        case LIBSSH2_HOSTKEY_TYPE_RSA: return "RSA";
        case LIBSSH2_HOSTKEY_TYPE_DSS: return "DSA";
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ECDSA (nistp256)";
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ECDSA (nistp384)";
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ECDSA (nistp521)";
        case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ED25519";
        default: return setup_fingerabdruck_unbekannt();
    }
}

// keine_verbindung leaves the switch for the shared return at the end, the only text that names
// the port.
std::string verbindungsfehler_text(TcpFehler fehler, std::uint16_t port) {
    switch (fehler) {
        case TcpFehler::name_unbekannt: return "Server nicht gefunden. Bitte den Servernamen prüfen.";
        case TcpFehler::keine_adresse: return "Server nicht gefunden.";
        case TcpFehler::keine_verbindung: break;
    }
    return "Keine Verbindung zum Server (Port " + std::to_string(port) + "). Bitte Servername und Port prüfen.";
}

// Steps 1 to 7: resolve, connect, SSH handshake, fingerprint. Nothing about the user is sent.
std::expected<SetupHandschlag, std::string> handschlag(const std::string& host, std::uint16_t port) {
    auto socket = tcp_verbinden(std::string(base::utf8_trim(host)), port, verbindungsfrist);
    if (!socket) return std::unexpected(verbindungsfehler_text(socket.error(), port));

    // The socket belongs to the connection from here on and is closed even if creating the session
    // fails, so no path below has to close it.
    auto verbindung = SshVerbindung::erstellen(std::move(*socket), sitzungsfrist_ms);
    if (!verbindung) return std::unexpected(verbindung.error().text());

    // Handshake, error description and key queries share one lock, because fehler() must run
    // before another call replaces libssh2's last error. On failure the local share is the last
    // one, and it goes only after the lock has been released.
    return (*verbindung)->mit_sitzung([&](LIBSSH2_SESSION* session) -> std::expected<SetupHandschlag, std::string> {
        int rc = libssh2_session_handshake(session, (*verbindung)->socket());
        if (rc != 0) return std::unexpected("Verbindungsaufbau fehlgeschlagen: " + (*verbindung)->fehler(rc).text());
        // Copies the share, so the connection outlives this function and the login can run on the
        // very session whose fingerprint was read.
        SetupHandschlag h{*verbindung, {}};
        // The hash points into memory owned by the session and may be null, so it is turned into
        // text at once, while the lock is held.
        const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
        h.ergebnis.fingerabdruck = setup_fingerabdruck_text(reinterpret_cast<const unsigned char*>(hash));
        std::size_t laenge = 0;
        int typ = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
        libssh2_session_hostkey(session, &laenge, &typ);
        h.ergebnis.schluesseltyp = schluesseltyp_text(typ);
        return h;
    });
}

// Has three outcomes: an error when a text holds a NUL or libssh2 reports a failure, false when
// the call succeeded but the session is still not authenticated, and true when logged in.
SshErgebnis<bool> anmelden(const SshSitzung& verbindung, std::string_view benutzer, std::string_view passwort) {
    SshVerbindung& v = *verbindung;
    return v.mit_sitzung([&](LIBSSH2_SESSION* session) -> SshErgebnis<bool> {
        auto n = ssh_text_pruefen(benutzer);
        if (!n) return std::unexpected(n.error());
        auto p = ssh_text_pruefen(passwort);
        if (!p) return std::unexpected(p.error());
        // The final nullptr means there is no callback for changing the password, so a server that
        // demands a new one makes the login fail.
        int rc = libssh2_userauth_password_ex(session, n->data(), static_cast<unsigned int>(n->size()), p->data(),
                                              static_cast<unsigned int>(p->size()), nullptr);
        if (rc != 0) return std::unexpected(v.fehler(rc));
        return libssh2_userauth_authenticated(session) != 0;
    });
}

// The channel is opened only as a test and goes at the end of the function. Don't call this inside
// mit_sitzung: opening takes the same non-recursive mutex and would deadlock.
SshErgebnis<void> sftp_pruefen(const SshSitzung& verbindung) {
    auto kanal = SftpKanal::oeffnen(verbindung);
    if (!kanal) return std::unexpected(kanal.error());
    return {};
}

}  // namespace

std::string setup_fingerabdruck_unbekannt() { return "unbekannt"; }

// Reads exactly 32 bytes from a non-null pointer. A real hash always gets the "SHA256:" prefix, so
// it can't be mistaken for the placeholder returned for null.
std::string setup_fingerabdruck_text(const unsigned char* sha256) {
    return sha256 ? "SHA256:" + base64_ohne_auffuellung({sha256, 32}) : setup_fingerabdruck_unbekannt();
}

// setup_verbinden_ablauf does its network work only through such a table, so its order of checks
// can run with other steps. The static is built once and the reference stays valid.
const SetupVerbindenSchritte& setup_verbinden_schritte() {
    static const SetupVerbindenSchritte schritte{handschlag, anmelden, sftp_pruefen};
    return schritte;
}

std::string setup_fehler_anmeldung(const SshFehler&) {
    return "Anmeldung abgelehnt. Bitte Benutzername und Passwort prüfen.";
}

std::string setup_fehler_kein_sftp(const SshFehler&) {
    return "Der Server erlaubt kein SFTP. Bitte beim Hoster SFTP freischalten.";
}

host::Json SetupVerbindung_schreiben(const SetupVerbindung& verbindung) {
    host::Json j = host::Json::object();
    j["fingerabdruck"] = verbindung.fingerabdruck;
    j["schluesseltyp"] = verbindung.schluesseltyp;
    return j;
}

std::expected<SetupVerbindung, std::string> setup_verbinden_ablauf(SetupState& zustand, const std::string& host,
                                                                   std::uint16_t port, const std::string& benutzer,
                                                                   const std::string& passwort,
                                                                   const std::optional<std::string>& fingerabdruck,
                                                                   const SetupVerbindenSchritte& schritte) {
    auto h = schritte.handschlag(host, port);
    if (!h) return std::unexpected(h.error());
    // The first call ends here: the connection is dropped, nothing is stored.
    if (!fingerabdruck) return h->ergebnis;

    // Must come before the comparison: if the first call also showed "unbekannt", the two strings
    // would be equal and the password would go to a server without a verified key.
    if (h->ergebnis.fingerabdruck == setup_fingerabdruck_unbekannt())
        return std::unexpected(
            std::string("Der Server nennt keinen Fingerabdruck – die Verbindung wäre nicht sicher."));
    if (h->ergebnis.fingerabdruck != *fingerabdruck)
        return std::unexpected(std::string(
            "Der Fingerabdruck des Servers hat sich geändert. Bitte noch einmal verbinden und den neuen Fingerabdruck prüfen."));

    // Only the user name is trimmed; spaces at either end of a password may belong to it.
    auto anmeldung = schritte.anmelden(h->verbindung, base::utf8_trim(benutzer), passwort);
    if (!anmeldung) return std::unexpected(setup_fehler_anmeldung(anmeldung.error()));
    if (!*anmeldung) return std::unexpected(std::string("Anmeldung abgelehnt."));

    if (auto kanal = schritte.sftp_pruefen(h->verbindung); !kanal)
        return std::unexpected(setup_fehler_kein_sftp(kanal.error()));

    // The state is locked only after all network steps, so a slow server doesn't block other users
    // of it. If the lock is poisoned, the new connection is dropped with h and the stored one
    // stays.
    auto guard = zustand.lock();
    if (guard.poisoned()) return std::unexpected(setup_interner_fehler(guard));
    // The replaced connection ends when the last command holding it lets go, not under the lock.
    SshSitzung alt = std::exchange(guard->sitzung, h->verbindung);
    guard.unlock();
    alt.reset();
    return h->ergebnis;
}

Ergebnis setup_verbinden(SetupState& zustand, const std::string& host, std::uint16_t port, const std::string& benutzer,
                         const std::string& passwort, const std::optional<std::string>& fingerabdruck) {
    auto ergebnis = setup_verbinden_ablauf(zustand, host, port, benutzer, passwort, fingerabdruck);
    if (!ergebnis) return std::unexpected(ergebnis.error());
    return SetupVerbindung_schreiben(*ergebnis);
}

}  // namespace klubwerk::installer

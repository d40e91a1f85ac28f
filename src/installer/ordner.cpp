/*
 * Brings folder names and paths into one notation, and lists and creates folders over SFTP. Both
 * commands take the shared session out of the state, open an SFTP channel of their own on it and
 * answer with JSON or a message text. A listing passes from single entries through a collector to
 * the sort, which compares lower-case forms. Those come from tables, except for the final sigma,
 * which depends on its neighbours and is handled in code.
 */
#include "ordner.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "installer/befehle.hpp"
#include "ordner_kleinschreibung.hpp"

namespace klubwerk::installer {

namespace {

// Invalid parts become U+FFFD, one for each.
std::vector<char32_t> dekodieren(std::string_view s) {
    std::vector<char32_t> r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto zeichen = base::utf8_decode(s, i);
        r.push_back(zeichen.value);
        i += zeichen.length;
    }
    return r;
}

// The last range that starts at or before cp is the only one that can hold it, because the ranges
// are sorted and disjoint. With ranges 10-20 and 30-40, cp 25 lands on 30, steps back to 10-20 and
// gives null, since 25 is above 20.
const kleinschreibung::Bereich* klasse_finden(char32_t cp) {
    using namespace kleinschreibung;
    const Bereich* ende = bereiche + bereiche_anzahl;
    const Bereich* it = std::upper_bound(bereiche, ende, cp, [](char32_t c, const Bereich& b) { return c < b.von; });
    if (it == bereiche) return nullptr;
    --it;
    return cp <= it->bis ? it : nullptr;
}

bool ignorierbar(char32_t cp) {
    auto* b = klasse_finden(cp);
    return b && b->klasse == kleinschreibung::Klasse::ignorierbar;
}
bool cased(char32_t cp) {
    auto* b = klasse_finden(cp);
    return b && b->klasse == kleinschreibung::Klasse::cased;
}

// Final_Sigma as the usual implementations read it: the nearest character before that is
// not case-ignorable is cased, and the nearest one after is not.
bool wortende_sigma(const std::vector<char32_t>& z, std::size_t i) {
    std::size_t j = i;
    while (j > 0 && ignorierbar(z[j - 1])) --j;
    // In "ΟΔΟΣ" the last letter has a cased one before it and nothing after it, so it takes the
    // final form. A Σ on its own has no letter before it and goes through the table.
    if (j == 0 || !cased(z[j - 1])) return false;
    std::size_t k = i + 1;
    while (k < z.size() && ignorierbar(z[k])) ++k;
    return k == z.size() || !cased(z[k]);
}

}  // namespace

// A path of slashes alone loses them all, so "/" gives "" just as empty input does. Several
// slashes in front stay as they are; one is added only where none is present.
std::string setup_ordner_normalisieren(std::string_view ordner) {
    std::string_view t = base::utf8_trim(ordner);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty()) return {};
    if (t.front() == '/') return std::string(t);
    return "/" + std::string(t);
}

void setup_ordnerpfad_anlegen(SftpKanal& kanal, std::string_view pfad) {
    std::string teil;
    std::size_t i = 0;
    // Parents come first, since SFTP creates one level per request. Empty parts between slashes
    // are skipped: "a//b/" requests "/a" and then "/a/b".
    while (i <= pfad.size()) {
        std::size_t j = pfad.find('/', i);
        if (j == std::string_view::npos) j = pfad.size();
        if (j > i) {
            teil += '/';
            teil += pfad.substr(i, j - i);
            (void)kanal.mkdir(teil, 0755);  // existing or refused folders do not stop the walk
        }
        i = j + 1;
    }
}

std::string setup_kleinschreibung(std::string_view text) {
    using namespace kleinschreibung;
    std::vector<char32_t> z = dekodieren(text);
    std::string r;
    r.reserve(text.size());
    const Abbildung* ende = abbildungen + abbildungen_anzahl;
    for (std::size_t i = 0; i < z.size(); ++i) {
        char32_t cp = z[i];
        if (cp == 0x03A3 && wortende_sigma(z, i)) {
            base::utf8_append(r, 0x03C2);
            continue;
        }
        const Abbildung* it =
            std::lower_bound(abbildungen, ende, cp, [](const Abbildung& a, char32_t c) { return a.von < c; });
        if (it != ende && it->von == cp) {
            base::utf8_append(r, it->nach[0]);
            // Some characters become two: U+0130 turns into "i" and U+0307.
            if (it->nach[1]) base::utf8_append(r, it->nach[1]);
        } else {
            base::utf8_append(r, cp);
        }
    }
    return r;
}

bool setup_namen_vergleichen(std::string_view a, std::string_view b) {
    // std::string compares its bytes as unsigned char.
    return setup_kleinschreibung(a) < setup_kleinschreibung(b);
}

void setup_namen_sortieren(std::vector<std::string>& namen) {
    // The lower-case form of each name once, not once per comparison.
    std::vector<std::pair<std::string, std::string>> paare;
    paare.reserve(namen.size());
    // std::move is only a cast here. The name is taken when the pair is built, after the
    // lower-case form has been computed, so the order of the two arguments does not matter.
    for (auto& n : namen) paare.emplace_back(setup_kleinschreibung(n), std::move(n));
    // "Bilder" and "bilder" have the same key and keep the order in which they arrived.
    std::stable_sort(paare.begin(), paare.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < paare.size(); ++i) namen[i] = std::move(paare[i].second);
}

std::string setup_fehler_ordner_anlegen(const SshFehler& fehler) {
    return "Ordner konnte nicht angelegt werden: " + fehler.text();
}

namespace {

// The next entry of the listing that is a sub-folder and not hidden; nothing at the end.
// Counts every entry that is not hidden into `eintraege`.
SshErgebnis<std::optional<std::string>> setup_unterordner_naechster(SftpOrdner& ordner, std::uint64_t& eintraege) {
    for (;;) {
        auto eintrag = ordner.lesen();
        if (!eintrag) return std::unexpected(eintrag.error());
        // Failure and end stay apart: the outer result carries the error, the empty optional the
        // end of the listing.
        if (!*eintrag) return std::nullopt;
        const std::string& name = (*eintrag)->name;
        if (name.empty() || name.front() == '.') continue;
        ++eintraege;
        // Names are raw bytes from the server, while the JSON answer needs valid UTF-8.
        if ((*eintrag)->attribute.ist_ordner()) return base::utf8_repair(name);
    }
}

SshErgebnis<std::vector<std::string>> setup_unterordner_sammeln(SftpOrdner& ordner, std::uint64_t& eintraege) {
    std::vector<std::string> namen;
    for (;;) {
        auto name = setup_unterordner_naechster(ordner, eintraege);
        if (!name) return std::unexpected(name.error());
        if (!*name) return namen;
        namen.push_back(std::move(**name));
    }
}

struct SetupOrdnerListe {
    std::string pfad;
    std::vector<std::string> ordner;
    // Files count too, so a folder that holds only files can be told from an empty one.
    std::uint64_t eintraege = 0;
};

host::Json SetupOrdnerListe_schreiben(const SetupOrdnerListe& liste) {
    host::Json j = host::Json::object();
    j["pfad"] = liste.pfad;
    j["ordner"] = liste.ordner;
    j["eintraege"] = liste.eintraege;
    return j;
}

bool schraeg(char c) { return c == '/' || c == '\\'; }

}  // namespace

Ergebnis setup_ordner_liste(SetupState& zustand, const std::string& pfad) {
    auto sitzung = setup_sitzung_holen(zustand);
    if (!sitzung) return std::unexpected(sitzung.error());
    auto kanal = SftpKanal::oeffnen(std::move(*sitzung));
    if (!kanal) return std::unexpected(kanal.error().text());

    std::string gesucht(base::utf8_trim(pfad));
    // An SFTP server resolves "." to the folder in which the login starts.
    if (gesucht.empty()) gesucht = ".";
    auto aufgeloest = kanal->realpath(gesucht);
    if (!aufgeloest) return std::unexpected("Ordner nicht gefunden: " + aufgeloest.error().text());

    SetupOrdnerListe liste;
    {
        auto ordner = kanal->ordner_oeffnen(*aufgeloest);
        if (!ordner) return std::unexpected("Ordner kann nicht gelesen werden: " + ordner.error().text());
        auto namen = setup_unterordner_sammeln(*ordner, liste.eintraege);
        if (!namen) return std::unexpected("Ordner kann nicht gelesen werden: " + namen.error().text());
        liste.ordner = std::move(*namen);
    }
    setup_namen_sortieren(liste.ordner);

    liste.pfad = base::utf8_repair(*aufgeloest);
    std::replace(liste.pfad.begin(), liste.pfad.end(), '\\', '/');
    if (liste.pfad.empty()) liste.pfad = "/";
    return SetupOrdnerListe_schreiben(liste);
}

Ergebnis setup_ordner_anlegen(SetupState& zustand, const std::string& eltern, const std::string& name) {
    std::string_view n = base::utf8_trim(name);
    // Checked before the session is fetched, so a bad name is refused even without a connection.
    // The dot rule covers "." and ".." as well as names that the listing would hide.
    if (n.empty() || n.front() == '.' || std::any_of(n.begin(), n.end(), schraeg))
        return std::unexpected(
            std::string("Bitte einen einfachen Ordnernamen ohne Schrägstriche eingeben, z. B. klubwerk"));

    auto sitzung = setup_sitzung_holen(zustand);
    if (!sitzung) return std::unexpected(sitzung.error());
    auto kanal = SftpKanal::oeffnen(std::move(*sitzung));
    if (!kanal) return std::unexpected(kanal.error().text());

    std::string_view basis = eltern;
    while (!basis.empty() && basis.back() == '/') basis.remove_suffix(1);
    // With trailing slashes gone, "/" and "" as parent both give "/klubwerk", and "/www/" gives
    // "/www/klubwerk".
    std::string neu = std::string(basis) + "/" + std::string(n);
    // Unlike in setup_ordnerpfad_anlegen, a refusal counts here, an existing folder included.
    if (auto r = kanal->mkdir(neu, 0755); !r) return std::unexpected(setup_fehler_ordner_anlegen(r.error()));
    return host::Json(neu);
}

}  // namespace klubwerk::installer

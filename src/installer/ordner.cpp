#include "installer/ordner.hpp"

#include <algorithm>

#include "installer/befehle.hpp"
#include "installer/ordner_kleinschreibung.hpp"
#include "installer/version.hpp"

namespace klubwerk::installer {

namespace {

void utf8_anhaengen(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one character at `i`. An invalid sequence gives U+FFFD and the length of its
// maximal valid beginning (at least 1), as the Unicode standard recommends for replacement.
char32_t utf8_lesen(std::string_view s, std::size_t& i, bool& gueltig) {
    gueltig = false;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        ++i;
        gueltig = true;
        return c;
    }
    std::size_t n;
    char32_t cp;
    unsigned char min2 = 0x80, max2 = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2, cp = c & 0x0F;
        if (c == 0xE0) min2 = 0xA0;
        if (c == 0xED) max2 = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3, cp = c & 0x07;
        if (c == 0xF0) min2 = 0x90;
        if (c == 0xF4) max2 = 0x8F;
    } else {
        ++i;
        return 0xFFFD;
    }
    ++i;
    for (std::size_t k = 1; k <= n; ++k, ++i) {
        if (i >= s.size()) return 0xFFFD;
        unsigned char f = b(i);
        unsigned char lo = k == 1 ? min2 : 0x80, hi = k == 1 ? max2 : 0xBF;
        if (f < lo || f > hi) return 0xFFFD;
        cp = (cp << 6) | (f & 0x3F);
    }
    gueltig = true;
    return cp;
}

std::vector<char32_t> dekodieren(std::string_view s) {
    std::vector<char32_t> r;
    r.reserve(s.size());
    bool gueltig;
    for (std::size_t i = 0; i < s.size();) r.push_back(utf8_lesen(s, i, gueltig));
    return r;
}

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
    if (j == 0 || !cased(z[j - 1])) return false;
    std::size_t k = i + 1;
    while (k < z.size() && ignorierbar(z[k])) ++k;
    return k == z.size() || !cased(z[k]);
}

}  // namespace

std::string setup_ordner_normalisieren(std::string_view ordner) {
    std::string_view t = setup_leerraum_entfernen(ordner);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty()) return {};
    if (t.front() == '/') return std::string(t);
    return "/" + std::string(t);
}

void setup_ordnerpfad_anlegen(SftpKanal& kanal, std::string_view pfad) {
    std::string teil;
    std::size_t i = 0;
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

std::string setup_utf8_reparieren(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t vorher = i;
        bool gueltig;
        utf8_lesen(text, i, gueltig);
        if (!gueltig)
            utf8_anhaengen(r, 0xFFFD);
        else
            r.append(text.substr(vorher, i - vorher));
    }
    return r;
}

bool setup_utf8_gueltig(std::string_view text) {
    bool gueltig = true;
    for (std::size_t i = 0; gueltig && i < text.size();) utf8_lesen(text, i, gueltig);
    return gueltig;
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
            utf8_anhaengen(r, 0x03C2);
            continue;
        }
        const Abbildung* it =
            std::lower_bound(abbildungen, ende, cp, [](const Abbildung& a, char32_t c) { return a.von < c; });
        if (it != ende && it->von == cp) {
            utf8_anhaengen(r, it->nach[0]);
            if (it->nach[1]) utf8_anhaengen(r, it->nach[1]);
        } else {
            utf8_anhaengen(r, cp);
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
    for (auto& n : namen) paare.emplace_back(setup_kleinschreibung(n), std::move(n));
    std::stable_sort(paare.begin(), paare.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t i = 0; i < paare.size(); ++i) namen[i] = std::move(paare[i].second);
}

std::string setup_fehler_ordner_anlegen(const SshFehler& fehler) { return "Ordner konnte nicht angelegt werden: " + fehler.text(); }

namespace {

// The next entry of the listing that is a sub-folder and not hidden; nothing at the end.
// Counts every entry that is not hidden into `eintraege`.
SshErgebnis<std::optional<std::string>> setup_unterordner_naechster(SftpOrdner& ordner, std::uint64_t& eintraege) {
    for (;;) {
        auto eintrag = ordner.lesen();
        if (!eintrag) return std::unexpected(eintrag.error());
        if (!*eintrag) return std::nullopt;
        const std::string& name = (*eintrag)->name;
        if (name.empty() || name.front() == '.') continue;
        ++eintraege;
        if ((*eintrag)->attribute.ist_ordner()) return setup_utf8_reparieren(name);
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

Ergebnis setup_ordner_liste(host::App& app, const std::string& pfad) {
    auto sitzung = setup_sitzung_holen(app);
    if (!sitzung) return std::unexpected(sitzung.error());
    auto kanal = SftpKanal::oeffnen(std::move(*sitzung));
    if (!kanal) return std::unexpected(kanal.error().text());

    std::string gesucht(setup_leerraum_entfernen(pfad));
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

    liste.pfad = setup_utf8_reparieren(*aufgeloest);
    std::replace(liste.pfad.begin(), liste.pfad.end(), '\\', '/');
    if (liste.pfad.empty()) liste.pfad = "/";
    return SetupOrdnerListe_schreiben(liste);
}

Ergebnis setup_ordner_anlegen(host::App& app, const std::string& eltern, const std::string& name) {
    std::string_view n = setup_leerraum_entfernen(name);
    if (n.empty() || n.front() == '.' || std::any_of(n.begin(), n.end(), schraeg))
        return std::unexpected(std::string("Bitte einen einfachen Ordnernamen ohne Schrägstriche eingeben, z. B. klubwerk"));

    auto sitzung = setup_sitzung_holen(app);
    if (!sitzung) return std::unexpected(sitzung.error());
    auto kanal = SftpKanal::oeffnen(std::move(*sitzung));
    if (!kanal) return std::unexpected(kanal.error().text());

    std::string_view basis = eltern;
    while (!basis.empty() && basis.back() == '/') basis.remove_suffix(1);
    std::string neu = std::string(basis) + "/" + std::string(n);
    if (auto r = kanal->mkdir(neu, 0755); !r) return std::unexpected(setup_fehler_ordner_anlegen(r.error()));
    return host::Json(neu);
}

}  // namespace klubwerk::installer

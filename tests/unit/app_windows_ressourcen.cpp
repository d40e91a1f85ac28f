// Reads the compiled Windows resources (COFF object from windres) back with a small parser of
// the .rsrc section and checks the icon group, the version resource and the manifest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The build directory is a compile-time macro, so the test reads the object of its own build.
const std::filesystem::path objekt = std::filesystem::path(KLUBWERK_BAU) / "windows/klubwerk-ressourcen.o";

// Binary mode keeps the offsets exact. A file that cannot be opened yields an empty string, on
// which the first read in rsrc_lesen throws.
std::string lesen(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Holds a reference, so the string must outlive it. Wider reads are put together from u8, which
// gives them its bounds check and makes alignment irrelevant.
struct Bytes {
    const std::string& s;
    std::uint32_t u8(std::size_t at) const {
        if (at >= s.size()) throw std::out_of_range("read past the end");
        return static_cast<unsigned char>(s[at]);
    }
    // Little-endian: the bytes 34 12 give 0x1234. be32 exists for the PNG header, which stores its
    // numbers the other way round.
    std::uint32_t u16(std::size_t at) const { return u8(at) | u8(at + 1) << 8; }
    std::uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
    std::uint32_t be32(std::size_t at) const { return u8(at) << 24 | u8(at + 1) << 16 | u8(at + 2) << 8 | u8(at + 3); }
};

// type → name/id → language → bytes
using Ressourcen = std::map<std::uint32_t, std::map<std::uint32_t, std::map<std::uint32_t, std::string>>>;

// Finds the section through the COFF section table, collects its relocations and then walks the
// three directory levels. The results are copies, so they outlive the file's text.
Ressourcen rsrc_lesen(const std::string& datei) {
    Bytes b{datei};
    const auto abschnitte = b.u16(2);
    const auto symbole_at = b.u32(8);
    const auto optional = b.u16(16);
    std::size_t rsrc = 0, rsrc_groesse = 0, relocs = 0, reloc_anzahl = 0;
    for (std::uint32_t i = 0; i < abschnitte; ++i) {
        // The table follows the 20-byte file header and the optional header, with 40 bytes per
        // section.
        const std::size_t h = 20 + optional + 40 * i;
        // Six characters include the closing zero byte, so a longer name such as ".rsrc$01" does
        // not match.
        if (datei.compare(h, 6, ".rsrc\0", 6) == 0) {
            rsrc_groesse = b.u32(h + 16);
            rsrc = b.u32(h + 20);
            relocs = b.u32(h + 24);
            reloc_anzahl = b.u16(h + 32);
            break;
        }
    }
    if (!rsrc) throw std::runtime_error("no .rsrc section");
    const std::string abschnitt = datei.substr(rsrc, rsrc_groesse);
    Bytes r{abschnitt};
    // The data offsets are relocated against a symbol of the section (value = its offset).
    std::map<std::uint32_t, std::uint32_t> korrektur;
    for (std::size_t i = 0; i < reloc_anzahl; ++i) {
        // Relocation records take 10 bytes and symbol records 18, with the symbol's value at
        // offset 8.
        const std::size_t e = relocs + 10 * i;
        const auto symbol = b.u32(e + 4);
        korrektur[b.u32(e)] = b.u32(symbole_at + 18 * symbol + 8);
    }
    Ressourcen aus;
    auto eintraege = [&](std::uint32_t dir, auto&& je) {
        // Named and numbered entries are counted separately but lie in one array after the 16-byte
        // directory header.
        const auto n = r.u16(dir + 12) + r.u16(dir + 14);
        for (std::uint32_t i = 0; i < n; ++i) je(r.u32(dir + 16 + 8 * i), r.u32(dir + 20 + 8 * i));
    };
    eintraege(0, [&](std::uint32_t typ, std::uint32_t t_off) {
        // The top bit marks an offset to a subdirectory and is no part of it: 0x80000018 leads to
        // 0x18.
        eintraege(t_off & 0x7fffffff, [&](std::uint32_t name, std::uint32_t n_off) {
            eintraege(n_off & 0x7fffffff, [&](std::uint32_t sprache, std::uint32_t blatt) {
                // A leaf without a relocation gets 0 from the map and keeps its stored offset.
                const std::uint32_t daten = r.u32(blatt) + korrektur[blatt];
                aus[typ][name][sprache] = abschnitt.substr(daten, r.u32(blatt + 4));
            });
        });
    });
    return aus;
}

// One node of the version resource: key, value bytes, children.
struct Knoten {
    std::string schluessel;
    std::string wert;
    // 1 means text, whose length is counted in 16-bit units instead of bytes.
    std::uint32_t typ = 0;
    std::vector<Knoten> kinder;
};

// Moves the caller's position past the terminator, where the padding before the value begins.
std::string utf16_lesen(const Bytes& b, std::size_t& at) {
    std::string s;
    for (std::uint32_t c; (c = b.u16(at)) != 0; at += 2) s += static_cast<char>(c);  // ASCII keys
    at += 2;
    return s;
}

// Works by recursion, with parts padded to multiples of four. For the root, the key
// "VS_VERSION_INFO" ends at 6 + 32 = 38, so the value starts at 40; its 52 bytes end at 92, where
// the first child begins.
Knoten knoten_lesen(const std::string& daten, std::size_t at) {
    Bytes b{daten};
    const auto laenge = b.u16(at), wert_laenge = b.u16(at + 2);
    Knoten k;
    k.typ = b.u16(at + 4);
    std::size_t p = at + 6;
    k.schluessel = utf16_lesen(b, p);
    p = (p + 3) & ~std::size_t{3};
    const std::size_t wert_bytes = k.typ == 1 ? wert_laenge * 2u : wert_laenge;
    k.wert = daten.substr(p, wert_bytes);
    p = (p + wert_bytes + 3) & ~std::size_t{3};
    while (p < at + laenge) {
        Knoten kind = knoten_lesen(daten, p);
        // The child's length is read again because Knoten does not keep it; it excludes the
        // padding, hence the rounding below.
        const auto l = b.u16(p);
        k.kinder.push_back(std::move(kind));
        p = (p + l + 3) & ~std::size_t{3};
    }
    return k;
}

// Keeps the low byte of each unit and stops at the terminator, so that the text compares equal to
// a plain literal.
std::string text_aus_utf16(const std::string& w) {
    std::string s;
    for (std::size_t i = 0; i + 1 < w.size(); i += 2) {
        const char c = w[i];
        if (c == 0 && w[i + 1] == 0) break;
        s += c;
    }
    return s;
}

class WindowsRessourcen : public ::testing::Test {
protected:
    // A missing object is a failure only where windres could have built it; elsewhere the test is
    // skipped. Either way gtest does not run the test body, so the bodies can count on res being
    // filled.
    void SetUp() override {
        if (!std::filesystem::exists(objekt)) {
            if (std::system("command -v x86_64-w64-mingw32-windres >/dev/null 2>&1") == 0)
                FAIL() << "windres is installed but " << objekt << " was not built";
            GTEST_SKIP() << "x86_64-w64-mingw32-windres is not installed; the resources are not compiled";
        }
        res = rsrc_lesen(lesen(objekt));
    }
    // Reading with [] inserts empty entries, which is why the tests ask contains first.
    Ressourcen res;
};

constexpr std::uint32_t rt_icon = 3, rt_group_icon = 14, rt_version = 16, rt_manifest = 24, englisch_us = 1033;

TEST_F(WindowsRessourcen, IconGroup32512HasSixRgbaSizes) {
    ASSERT_TRUE(res[rt_group_icon].contains(32512));
    ASSERT_TRUE(res[rt_group_icon][32512].contains(englisch_us));
    const std::string& gruppe = res[rt_group_icon][32512][englisch_us];
    Bytes g{gruppe};
    EXPECT_EQ(g.u16(2), 1u) << "icon, not cursor";
    ASSERT_EQ(g.u16(4), 6u);
    std::set<std::uint32_t> groessen;
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t e = 6 + 14 * i;
        // One byte cannot hold 256, so that size is stored as 0.
        const std::uint32_t seite = g.u8(e) == 0 ? 256 : g.u8(e);
        EXPECT_EQ(g.u8(e + 1) == 0 ? 256 : g.u8(e + 1), seite);
        EXPECT_EQ(g.u16(e + 6), 32u) << "32 bits per pixel";
        const auto id = g.u16(e + 12);
        ASSERT_TRUE(res[rt_icon].contains(id));
        const std::string& bild = res[rt_icon][id].begin()->second;
        EXPECT_EQ(bild.size(), g.u32(e + 8));
        Bytes p{bild};
        // The first signature byte is not a letter, so the name starts at 1. Width and height
        // follow at 16 and 20.
        ASSERT_EQ(bild.substr(1, 3), "PNG");
        EXPECT_EQ(p.be32(16), seite);
        EXPECT_EQ(p.be32(20), seite);
        EXPECT_EQ(p.u8(25), 6u) << "RGBA";
        groessen.insert(seite);
    }
    // Six entries and six different sizes together rule out a duplicate.
    EXPECT_EQ(groessen, (std::set<std::uint32_t>{16, 24, 32, 48, 64, 256}));
}

TEST_F(WindowsRessourcen, VersionResourceFixedPartStringsAndTranslation) {
    ASSERT_TRUE(res[rt_version].contains(1));
    const std::string& daten = res[rt_version][1].begin()->second;
    Knoten wurzel = knoten_lesen(daten, 0);
    EXPECT_EQ(wurzel.schluessel, "VS_VERSION_INFO");
    Bytes f{wurzel.wert};
    ASSERT_EQ(wurzel.wert.size(), 52u);
    EXPECT_EQ(f.u32(0), 0xFEEF04BDu);
    EXPECT_EQ(f.u32(8), (1u << 16) | 3u) << "file version 1.3";
    EXPECT_EQ(f.u32(12), 5u << 16) << "file version .5.0";
    EXPECT_EQ(f.u32(16), (1u << 16) | 3u);
    EXPECT_EQ(f.u32(20), 5u << 16);
    EXPECT_EQ(f.u32(32), 0x40004u) << "Windows NT, 32-bit API";
    EXPECT_EQ(f.u32(36), 1u) << "application";

    std::map<std::string, std::string> texte;
    std::vector<std::uint32_t> uebersetzungen;
    for (const auto& kind : wurzel.kinder) {
        if (kind.schluessel == "StringFileInfo") {
            ASSERT_EQ(kind.kinder.size(), 1u);
            // The key joins language 0000 and code page 04b0, which is 1200 and has to agree with
            // the Translation value below.
            EXPECT_EQ(kind.kinder[0].schluessel, "000004b0");
            for (const auto& s : kind.kinder[0].kinder) texte[s.schluessel] = text_aus_utf16(s.wert);
        } else if (kind.schluessel == "VarFileInfo") {
            for (const auto& v : kind.kinder) {
                EXPECT_EQ(v.schluessel, "Translation");
                Bytes t{v.wert};
                for (std::size_t i = 0; i + 3 < v.wert.size(); i += 4) uebersetzungen.push_back(t.u32(i));
            }
        }
    }
    const std::map<std::string, std::string> erwartet{
        {"CompanyName", "Klubwerk CMS"}, {"FileDescription", "Klubwerk CMS"}, {"FileVersion", "1.3.5"},
        {"ProductName", "Klubwerk CMS"}, {"ProductVersion", "1.3.5"},
    };
    // Comparing whole maps also catches strings that were added without being expected.
    EXPECT_EQ(texte, erwartet);
    EXPECT_EQ(uebersetzungen, (std::vector<std::uint32_t>{0x0000u | (1200u << 16)})) << "neutral, code page 1200";
}

TEST_F(WindowsRessourcen, ManifestDependsOnCommonControls6) {
    ASSERT_TRUE(res[rt_manifest].contains(1));
    const std::string& m = res[rt_manifest][1].begin()->second;
    // The attributes are searched one by one, so their order and spacing in the manifest may
    // change.
    EXPECT_NE(m.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
    EXPECT_NE(m.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(m.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
    EXPECT_NE(m.find("processorArchitecture=\"*\""), std::string::npos);
    EXPECT_NE(m.find("language=\"*\""), std::string::npos);
}

}  // namespace

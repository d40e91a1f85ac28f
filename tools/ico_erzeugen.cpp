// Build-time tool: joins square RGBA PNGs into one .ico (PNG-compressed entries, 32 bits
// per pixel), the program icon of the Windows resources.
//
//   klubwerk-ico-erzeugen OUT.ico PNG...
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// daten holds the complete PNG file rather than decoded pixels, since the icon embeds it byte for
// byte; groesse is the edge length, used both as sort key and in the directory entry.
struct Bild {
    std::string daten;
    std::uint32_t groesse;
};

// Reads four bytes with the highest first, as PNG stores its integers. The cast through unsigned
// char stops a byte such as 0x80 from being sign-extended and overwriting the higher bits. The
// caller must ensure that at + 4 lies within the string.
std::uint32_t be32(const std::string& s, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

void le16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}
void le32(std::string& s, std::uint32_t v) {
    le16(s, static_cast<std::uint16_t>(v & 0xffff));
    le16(s, static_cast<std::uint16_t>(v >> 16));
}

Bild lesen(const std::string& pfad) {
    std::ifstream f(pfad, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    Bild b{s.str(), 0};
    // 33 bytes cover the 8-byte signature and the 25-byte IHDR chunk, so the fixed offsets read
    // below stay in range. A file that cannot be opened ends here too.
    if (!f || b.daten.size() < 33 || b.daten.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        b.daten.compare(12, 4, "IHDR") != 0)
        throw std::runtime_error(pfad + ": not a PNG");
    const auto breite = be32(b.daten, 16), hoehe = be32(b.daten, 20);
    if (breite != hoehe || breite == 0 || breite > 256)
        throw std::runtime_error(pfad + ": not square or larger than 256");
    if (b.daten[24] != 8 || b.daten[25] != 6) throw std::runtime_error(pfad + ": not 8-bit RGBA");
    b.groesse = breite;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: klubwerk-ico-erzeugen OUT.ico PNG...\n";
        return 2;
    }
    try {
        std::vector<Bild> bilder;
        for (int i = 2; i < argc; ++i) bilder.push_back(lesen(argv[i]));
        std::ranges::sort(bilder, {}, &Bild::groesse);
        std::string ico;
        le16(ico, 0);
        le16(ico, 1);  // icon
        le16(ico, static_cast<std::uint16_t>(bilder.size()));
        // Offset of the first image: the 6-byte header plus 16 bytes per directory entry. With two
        // images it starts at 38; if the first is 1000 bytes long, the second gets 1038.
        std::uint32_t versatz = 6 + 16 * static_cast<std::uint32_t>(bilder.size());
        for (const auto& b : bilder) {
            const char seite = static_cast<char>(b.groesse == 256 ? 0 : b.groesse);  // 0 means 256
            ico += seite;
            ico += seite;
            ico += '\0';  // no palette
            ico += '\0';
            le16(ico, 1);   // planes
            le16(ico, 32);  // bits per pixel
            le32(ico, static_cast<std::uint32_t>(b.daten.size()));
            le32(ico, versatz);
            versatz += static_cast<std::uint32_t>(b.daten.size());
        }
        // Must run in the same order as the directory loop, because the offsets written there
        // assume it.
        for (const auto& b : bilder) ico += b.daten;
        std::ofstream aus(argv[1], std::ios::binary | std::ios::trunc);
        aus << ico;
        if (!aus) throw std::runtime_error(std::string("cannot write ") + argv[1]);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "klubwerk-ico-erzeugen: " << e.what() << "\n";
        return 1;
    }
}

// The installer's local files: the download is the user's alone whatever was there before,
// reads and writes go to the end, a NUL never names another file.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "datei.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::test {
namespace {

namespace fs = std::filesystem;
using namespace installer;

// Reads through the standard library rather than the functions under test, so their results are
// checked independently. Binary mode keeps the bytes as they are; a file that cannot be opened
// gives the same empty string as an empty file.
std::string lesen(const fs::path& p) {
    std::ifstream ein(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

// The temporary stream dies at the end of the statement, which flushes and closes the file, so the
// next statement already sees the full content.
void schreiben(const fs::path& p, const std::string& inhalt) { std::ofstream(p, std::ios::binary) << inhalt; }

// The mask drops the file type and special bits: a regular file with st_mode 0100600 gives 0600.
unsigned rechte(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(DateiPrivatAnlegen, NurFuerDenBenutzerLeerUndOhneVerweisZuFolgen) {
    TempOrdner tmp;
    const fs::path ziel = tmp.pfad() / "paket.zip";
    struct Fall {
        const char* name;
        // Brings the target into its starting state. Only a lambda without captures converts to a
        // plain function pointer, so the path comes in as an argument.
        void (*vorher)(const fs::path&);
    };
    for (const Fall& f : {
             Fall{"neu", [](const fs::path&) {}},
             Fall{"aelter und lesbar fuer alle",
                  [](const fs::path& p) {
                      schreiben(p, "alter Inhalt");
                      // Set explicitly because the umask usually strips write bits from a new
                      // file. The 0600 expected below can then not be left over from the old file.
                      fs::permissions(p, fs::perms(0666));
                  }},
         }) {
        fs::remove(ziel);
        f.vorher(ziel);
        auto datei = datei_privat_anlegen(ziel);
        ASSERT_TRUE(datei) << f.name;
        EXPECT_EQ(rechte(ziel), 0600u) << f.name;
        EXPECT_EQ(datei_groesse(*datei), 0u) << f.name;
        ASSERT_TRUE(datei_schreiben(*datei, std::string_view("neu"))) << f.name;
        EXPECT_EQ(lesen(ziel), "neu") << f.name;
    }

    // A link in the file's place would write wherever it points.
    const fs::path fremd = tmp.pfad() / "fremd.txt";
    schreiben(fremd, "bleibt");
    // create_symlink fails if the name is still taken.
    fs::remove(ziel);
    fs::create_symlink(fremd, ziel);
    auto verweis = datei_privat_anlegen(ziel);
    ASSERT_FALSE(verweis);
    // ELOOP is what POSIX open reports for a symbolic link when told not to follow it.
    EXPECT_EQ(verweis.error().code, ELOOP);
    EXPECT_EQ(lesen(fremd), "bleibt");
}

TEST(DateiLesen, InStueckenBisZumEndeAbJederStelle) {
    TempOrdner tmp;
    const fs::path p = tmp.pfad() / "paket.zip";
    std::string inhalt;
    // 10 + 180 + 2700 digits make 2890 bytes. After the jump to 10, 2880 remain, exactly 45
    // buffers of 64, so no short read has to announce the end.
    for (int i = 0; i < 1000; ++i) inhalt += std::to_string(i);
    schreiben(p, inhalt);

    auto datei = datei_lesen_oeffnen(p);
    ASSERT_TRUE(datei);
    EXPECT_EQ(datei_groesse(*datei), inhalt.size());
    ASSERT_TRUE(datei_springen(*datei, 10));
    std::string gelesen;
    char puffer[64];
    for (;;) {
        auto n = datei_lesen(*datei, puffer);
        ASSERT_TRUE(n);
        // Zero bytes mean the end of the file; a shorter read than the buffer is allowed and
        // simply appended.
        if (*n == 0) break;
        gelesen.append(puffer, *n);
    }
    EXPECT_EQ(gelesen, inhalt.substr(10));
}

TEST(DateiOeffnen, FehlerAlsFehlernummer) {
    TempOrdner tmp;
    schreiben(tmp.pfad() / "a", "x");
    struct Fall {
        const char* name;
        fs::path pfad;
        int fehler;
    };
    // The NUL row passes the length 5 explicitly, since a string built from the bare literal would
    // stop at the NUL and append nothing.
    for (const Fall& f : {
             Fall{"fehlt", tmp.pfad() / "fehlt.zip", ENOENT},
             Fall{"NUL im Namen", fs::path((tmp.pfad() / "a").string() + std::string("\0.zip", 5)), EINVAL},
         }) {
        auto lesend = datei_lesen_oeffnen(f.pfad);
        ASSERT_FALSE(lesend) << f.name;
        EXPECT_EQ(lesend.error().code, f.fehler) << f.name;
    }
    // The name up to the NUL exists; it is not the one the caller gave.
    auto angelegt = datei_privat_anlegen(fs::path((tmp.pfad() / "a").string() + std::string("\0b", 2)));
    ASSERT_FALSE(angelegt);
    EXPECT_EQ(angelegt.error().code, EINVAL);
    EXPECT_EQ(lesen(tmp.pfad() / "a"), "x");
}

}  // namespace
}  // namespace klubwerk::test

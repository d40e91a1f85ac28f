// The package that the build lays out beside the executable, as the program describes it.
#include <cstdio>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "paket.hpp"
#include "support/aufzeichnender_host.hpp"

namespace fs = std::filesystem;

namespace {

// Reads in binary mode, so line ends and archive bytes come through unchanged. A file that cannot
// be opened yields an empty string, not an exception.
std::string lesen(const fs::path& p) {
    std::ifstream ein(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), std::istreambuf_iterator<char>()};
}

// Lists the archive through `unzip -Z1`, which prints one name per line. If the pipe cannot be
// opened, the list stays empty and the searches for VERSION and the other names fail the test.
std::vector<std::string> eintraege(const fs::path& zip) {
    std::unique_ptr<FILE, decltype(&pclose)> aus(popen(("unzip -Z1 '" + zip.string() + "'").c_str(), "r"), pclose);
    std::vector<std::string> namen;
    char zeile[4096];
    while (aus && std::fgets(zeile, sizeof zeile, aus.get())) {
        std::string name(zeile);
        // fgets keeps the line end, and with it no name would equal "VERSION".
        if (!name.empty() && name.back() == '\n') name.pop_back();
        namen.push_back(name);
    }
    return namen;
}

TEST(EingebautesPaket, DerBauLegtDenStandInMitSeinerVersionBeiDasProgramm) {
    klubwerk::test::AufzeichnenderHost host;
    host.ressourcen = KLUBWERK_BAU;

    auto s = klubwerk::installer::setup_eingebautes_paket(host);
    ASSERT_TRUE(s) << s.error();
    std::string version(klubwerk::base::utf8_trim(lesen(fs::path(KLUBWERK_QUELLEN) / "tests/fixtures/cms/VERSION")));
    EXPECT_EQ(s->version, version);
    EXPECT_EQ(s->quelle, "eingebaut");
    EXPECT_EQ(fs::path(s->pfad), fs::path(KLUBWERK_BAU) / "resources/paket.zip");
    EXPECT_EQ(s->groesse, fs::file_size(s->pfad));
    EXPECT_EQ(s->sha256.size(), 64u);

    // The root of the archive is the root of the application; every entry a plain relative path.
    auto namen = eintraege(s->pfad);
    // The match is exact: a package wrapped in a folder, say "cms/VERSION", fails here.
    EXPECT_NE(std::find(namen.begin(), namen.end(), "VERSION"), namen.end());
    EXPECT_NE(std::find(namen.begin(), namen.end(), "artisan"), namen.end());
    EXPECT_NE(std::find(namen.begin(), namen.end(), "public/index.php"), namen.end());
    for (const auto& n : namen) {
        // Two dots anywhere count, so "a..b" fails just as "../b" does.
        EXPECT_FALSE(n.starts_with("/") || n.starts_with("./") || n.find("..") != std::string::npos) << n;
    }
}

}  // namespace

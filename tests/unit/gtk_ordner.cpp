// The GTK host's folder rules, without a display: the XDG base folders with their fallbacks,
// the private data and temp folders, the forwarding pages, the program file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::host_gtk {
namespace {

namespace fs = std::filesystem;

// Sets or removes an environment variable for the scope.
class Umgebung {
public:
    // An empty optional removes the variable, while an empty string sets it to empty. The folder
    // test needs both cases.
    Umgebung(const char* name, std::optional<std::string> wert) : name_(name) {
        // The old value is copied into a string before the change, because the pointer from getenv
        // may no longer be valid after setenv or unsetenv.
        if (const char* alt = std::getenv(name)) alt_ = alt;
        if (wert)
            ::setenv(name, wert->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left behind as an empty one, so
    // later tests in this process see the earlier state.
    ~Umgebung() {
        if (alt_)
            ::setenv(name_, alt_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* name_;
    // Empty means that the variable was not set when the object was made.
    std::optional<std::string> alt_;
};

// Uses lstat, so a link reports its own mode and not that of its target.
unsigned modus(const fs::path& p) {
    // Zeroed first: if lstat fails, the result is 0 and a comparison with 0700 or 0600 fails too.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // Keeps the nine permission bits and drops the file type and the set-id and sticky bits.
    return st.st_mode & 0777;
}

TEST(Ordner, DataAndTempFoldersFollowXdgAndArePrivate) {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home";
    fs::create_directories(home);
    // An absent optional stands for an unset variable. The last row covers a relative and an empty
    // value, which both fall back to the folder below HOME.
    struct Fall {
        const char* name;
        std::optional<std::string> daten, cache;
        fs::path erwartet_daten, erwartet_temp;
    } faelle[] = {
        {"XDG variables", (t.pfad() / "d").string(), (t.pfad() / "c").string(), t.pfad() / "d/kw.test.ordner",
         t.pfad() / "c/kw.test.ordner/tmp"},
        {"unset: below HOME", std::nullopt, std::nullopt, home / ".local/share/kw.test.ordner",
         home / ".cache/kw.test.ordner/tmp"},
        {"relative values are ignored", std::string("relativ"), std::string(""), home / ".local/share/kw.test.ordner",
         home / ".cache/kw.test.ordner/tmp"},
    };
    Umgebung h("HOME", home.string());
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // These live for one pass of the loop, so the next row starts from the earlier
        // environment; HOME stays set for the whole test.
        Umgebung d("XDG_DATA_HOME", f.daten), c("XDG_CACHE_HOME", f.cache);
        auto daten = user_data_folder("kw.test.ordner");
        ASSERT_TRUE(daten) << daten.error();
        EXPECT_EQ(*daten, f.erwartet_daten);
        EXPECT_EQ(modus(*daten), 0700u);
        auto temp = private_temp_folder("kw.test.ordner");
        ASSERT_TRUE(temp) << temp.error();
        EXPECT_EQ(*temp, f.erwartet_temp);
        EXPECT_EQ(modus(*temp), 0700u);
        // The application's folder above tmp must be private as well, not only the last level.
        EXPECT_EQ(modus(temp->parent_path()), 0700u);
    }
}

TEST(Ordner, AnExistingFolderIsMadePrivateAPlantedLinkIsRefused) {
    test::TempOrdner t;
    Umgebung d("XDG_DATA_HOME", (t.pfad() / "d").string()), c("XDG_CACHE_HOME", (t.pfad() / "c").string());
    // The mode is set by a separate chmod, because the umask would take bits away from a mode
    // given at creation. The folder thus starts open to everybody and has to be tightened.
    fs::create_directories(t.pfad() / "d/offen");
    ::chmod((t.pfad() / "d/offen").c_str(), 0777);
    auto offen = user_data_folder("offen");
    ASSERT_TRUE(offen) << offen.error();
    EXPECT_EQ(modus(*offen), 0700u);

    // Someone else's folder behind a link must not become our private folder.
    fs::create_directories(t.pfad() / "fremd");
    // The parent is a real folder and only its last entry, tmp, is a link, so the check has to
    // look at that entry itself.
    fs::create_directories(t.pfad() / "c/verlinkt");
    fs::create_directory_symlink(t.pfad() / "fremd", t.pfad() / "c/verlinkt/tmp");
    auto temp = private_temp_folder("verlinkt");
    ASSERT_FALSE(temp);
    EXPECT_NE(temp.error().find("is not a folder of this user"), std::string::npos) << temp.error();
    // chmod follows links, so a mode change made through the link before the refusal would show on
    // the target.
    EXPECT_NE(modus(t.pfad() / "fremd"), 0700u);
}

// Reads the bytes unchanged; a file that cannot be opened gives an empty text.
std::string lesen(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets the entry's own time (a link's, not its target's) to `sekunden` ago.
void altern(const fs::path& p, long sekunden) {
    // The first entry is the access time, the second the modification time.
    timespec zeiten[2] = {{::time(nullptr) - sekunden, 0}, {::time(nullptr) - sekunden, 0}};
    // A failed ASSERT leaves only this helper, not the test that called it, and it can be used
    // here because the function returns void.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), zeiten, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(Weiterleitung, APrivatePageOfARandomNameForwardsToTheAddress) {
    test::TempOrdner t;
    const fs::path ordner = t.pfad() / "weiterleitung";
    fs::create_directories(ordner);
    ::chmod(ordner.c_str(), 0755);
    // The address holds the characters that have a meaning in HTML (&, ', <, > and ") and a # that
    // must come through unchanged.
    const std::string adresse = "http://127.0.0.1:8123/install?schluessel=1f2e&art=verein#'<x>\"";

    auto seite = forwarding_page(ordner, adresse);
    ASSERT_TRUE(seite) << seite.error();
    EXPECT_EQ(seite->parent_path(), ordner);
    EXPECT_TRUE(std::regex_match(seite->filename().string(), std::regex("weiter-[0-9a-f]{32}\\.html"))) << *seite;
    EXPECT_EQ(modus(ordner), 0700u);
    EXPECT_EQ(modus(*seite), 0600u);
    // The same address as it must stand in the page: "&art" becomes "&amp;art", so the browser
    // reads back the original when it parses the attribute.
    const std::string a = "http://127.0.0.1:8123/install?schluessel=1f2e&amp;art=verein#&#39;&lt;x&gt;&quot;";
    // The whole page is compared, so any change to its markup has to be made here too. The script
    // takes the address from the link's href, which means the address needs escaping for HTML only
    // and never for JavaScript.
    EXPECT_EQ(lesen(*seite),
              "<!doctype html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
              "<meta name=\"referrer\" content=\"no-referrer\"><meta http-equiv=\"refresh\" content=\"0; url=" +
                  a + "\"><title>Klubwerk CMS</title></head>\n<body><p><a id=\"ziel\" href=\"" + a + "\">" + a +
                  "</a></p>\n<script>location.replace(document.getElementById(\"ziel\").href);</script>"
                  "</body></html>\n");

    // The same address gets a new file, and the first page stays because it is still young; a
    // browser may not have read it yet.
    auto zweite = forwarding_page(ordner, adresse);
    ASSERT_TRUE(zweite) << zweite.error();
    EXPECT_NE(*zweite, *seite);
    EXPECT_TRUE(fs::exists(*seite));
}

// A page goes only if its name has the "weiter-" form and its own time is older than
// forwarding_page_age. Each entry below misses or meets one of these conditions.
TEST(Weiterleitung, OldPagesGoAndNothingIsFollowedThroughALink) {
    test::TempOrdner t;
    const fs::path ordner = t.pfad() / "weiterleitung";
    const fs::path fremd = t.pfad() / "fremd";
    fs::create_directories(ordner);
    fs::create_directories(fremd);
    const auto alter = std::chrono::seconds(forwarding_page_age).count();
    // Each temporary stream closes at the end of its statement, so the content is written before
    // altern() sets the times; a later write would make the file new again.
    std::ofstream(fremd / "ziel") << "bleibt";
    std::ofstream(ordner / "weiter-alt.html") << "x";
    std::ofstream(ordner / "weiter-neu.html") << "x";
    std::ofstream(ordner / "notiz.html") << "x";
    fs::create_symlink(fremd / "ziel", ordner / "weiter-link.html");
    altern(ordner / "weiter-alt.html", alter + 5);
    // The margin of 60 seconds keeps this page below the age limit even when the test runs slowly.
    altern(ordner / "weiter-neu.html", alter - 60);
    altern(ordner / "notiz.html", alter + 5);
    altern(ordner / "weiter-link.html", alter + 5);

    auto seite = forwarding_page(ordner, "https://club.example/install?schluessel=1");
    ASSERT_TRUE(seite) << seite.error();
    // symlink_status looks at the entry itself. Plain exists() on the path would follow a link and
    // ask about its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ordner / "weiter-alt.html")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(ordner / "weiter-link.html")));
    EXPECT_TRUE(fs::exists(ordner / "weiter-neu.html"));
    EXPECT_TRUE(fs::exists(ordner / "notiz.html"));
    // The old link is removed, yet the file it points to keeps its content.
    EXPECT_EQ(lesen(fremd / "ziel"), "bleibt");

    // A folder that is a link to someone else's is refused and gets nothing.
    fs::create_directory_symlink(fremd, t.pfad() / "verlinkt");
    auto verlinkt = forwarding_page(t.pfad() / "verlinkt", "https://club.example/install?schluessel=1");
    ASSERT_FALSE(verlinkt);
    EXPECT_NE(verlinkt.error().find("is not a folder of this user"), std::string::npos) << verlinkt.error();
    // The one entry is "ziel", so no page was written through the link before the refusal.
    EXPECT_EQ(std::distance(fs::directory_iterator(fremd), fs::directory_iterator()), 1);
}

TEST(Ordner, ExecutableIsThisProgram) {
    auto exe = executable_file();
    ASSERT_TRUE(exe) << exe.error();
    // The expected name is that of this test's own binary, so renaming the build target means
    // changing it here.
    EXPECT_EQ(exe->filename(), "unit_gtk_ordner");
}

}  // namespace
}  // namespace klubwerk::host_gtk

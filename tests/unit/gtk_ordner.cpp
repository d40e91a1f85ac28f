// The GTK host's folder rules, without a display: the XDG base folders with their fallbacks,
// the private data and temp folders, the program file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include <sys/stat.h>

#include "platform.hpp"
#include "support/aufzeichnender_host.hpp"

namespace klubwerk::host_gtk {
namespace {

namespace fs = std::filesystem;

// Sets or removes an environment variable for the scope.
class Umgebung {
public:
    Umgebung(const char* name, std::optional<std::string> wert) : name_(name) {
        if (const char* alt = std::getenv(name)) alt_ = alt;
        if (wert)
            ::setenv(name, wert->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~Umgebung() {
        if (alt_)
            ::setenv(name_, alt_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> alt_;
};

unsigned modus(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(Ordner, DataAndTempFoldersFollowXdgAndArePrivate) {
    test::TempOrdner t;
    const fs::path home = t.pfad() / "home";
    fs::create_directories(home);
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
        Umgebung d("XDG_DATA_HOME", f.daten), c("XDG_CACHE_HOME", f.cache);
        auto daten = user_data_folder("kw.test.ordner");
        ASSERT_TRUE(daten) << daten.error();
        EXPECT_EQ(*daten, f.erwartet_daten);
        EXPECT_EQ(modus(*daten), 0700u);
        auto temp = private_temp_folder("kw.test.ordner");
        ASSERT_TRUE(temp) << temp.error();
        EXPECT_EQ(*temp, f.erwartet_temp);
        EXPECT_EQ(modus(*temp), 0700u);
        EXPECT_EQ(modus(temp->parent_path()), 0700u);
    }
}

TEST(Ordner, AnExistingFolderIsMadePrivateAPlantedLinkIsRefused) {
    test::TempOrdner t;
    Umgebung d("XDG_DATA_HOME", (t.pfad() / "d").string()), c("XDG_CACHE_HOME", (t.pfad() / "c").string());
    fs::create_directories(t.pfad() / "d/offen");
    ::chmod((t.pfad() / "d/offen").c_str(), 0777);
    auto offen = user_data_folder("offen");
    ASSERT_TRUE(offen) << offen.error();
    EXPECT_EQ(modus(*offen), 0700u);

    // Someone else's folder behind a link must not become our private folder.
    fs::create_directories(t.pfad() / "fremd");
    fs::create_directories(t.pfad() / "c/verlinkt");
    fs::create_directory_symlink(t.pfad() / "fremd", t.pfad() / "c/verlinkt/tmp");
    auto temp = private_temp_folder("verlinkt");
    ASSERT_FALSE(temp);
    EXPECT_NE(temp.error().find("is not a folder of this user"), std::string::npos) << temp.error();
    EXPECT_NE(modus(t.pfad() / "fremd"), 0700u);
}

TEST(Ordner, ExecutableIsThisProgram) {
    auto exe = executable_file();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(exe->filename(), "unit_gtk_ordner");
}

}  // namespace
}  // namespace klubwerk::host_gtk

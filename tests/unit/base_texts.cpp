// The fixed text forms: system errors, hexadecimal and the poisoned state.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/hex.hpp"
#include "base/poisoned_state.hpp"
#include "base/system_error.hpp"

namespace klubwerk::base {
namespace {

TEST(Systemfehler, TextDesSystemsMitNummer) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)),
              "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(std::error_code(EIO, std::system_category())), "Input/output error (os error 5)");
}

TEST(Hex, KleineZiffernZweiJeByte) {
    const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(hex_lower(bytes), "000fa5ff");
    EXPECT_EQ(hex_lower(std::string_view("\x01\xab", 2)), "01ab");
    EXPECT_EQ(hex_lower(std::string_view()), "");
}

TEST(Hex, ProzentformMitGrossenZiffern) {
    std::string aus = "a";
    for (unsigned char b : {0x00, 0x2F, 0xAB, 0xFF}) append_percent_escape(aus, b);
    EXPECT_EQ(aus, "a%00%2F%AB%FF");
}

TEST(VergifteterZustand, GibtDieSperreFreiUndDenFehlertext) {
    struct Sperre {
        bool gesperrt = true;
        void unlock() { gesperrt = false; }
    } sperre;
    EXPECT_EQ(poisoned_state_text(sperre), "Interner Fehler");
    EXPECT_FALSE(sperre.gesperrt);
}

}  // namespace
}  // namespace klubwerk::base

# cmake -DQUELLE=setup-entpacken.php -DZIEL=out.cpp -P skript_einbetten.cmake
file(READ ${QUELLE} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# CR LF whatever the checkout did to the file: first every CR LF to LF, then every LF to CR LF.
string(REPLACE "0x0d,0x0a," "0x0a," bytes "${bytes}")
string(REPLACE "0x0a," "0x0d,0x0a," bytes "${bytes}")
file(WRITE ${ZIEL}.neu "// Generated from setup-entpacken.php; do not edit.
#include \"entpack_skript.hpp\"

namespace klubwerk::installer {
namespace {
constexpr unsigned char skript[] = {${bytes}};
}  // namespace

std::string_view setup_entpack_skript() { return {reinterpret_cast<const char*>(skript), sizeof skript}; }

}  // namespace klubwerk::installer
")
file(COPY_FILE ${ZIEL}.neu ${ZIEL} ONLY_IF_DIFFERENT)
file(REMOVE ${ZIEL}.neu)

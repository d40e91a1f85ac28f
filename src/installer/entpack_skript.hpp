// The server-side unpack script "setup-entpacken.php", as the program writes it to the web
// space: its full text, every line ending CR LF. Embedded at build time.
#pragma once

#include <string_view>

namespace klubwerk::installer {

std::string_view setup_entpack_skript();

}  // namespace klubwerk::installer

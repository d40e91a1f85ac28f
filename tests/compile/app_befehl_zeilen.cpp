// Rows of the command table. With GUELTIG the rows that must compile; without it the rows
// that must not, each marked with the text it is refused with (checked by pruefen.sh).
#include "app/befehle.hpp"

namespace klubwerk::app {

using enum Laufart;

Ergebnis ohne(host::App&) { return nullptr; }
Ergebnis verbinden(host::App&, const std::string&, std::uint16_t, const std::optional<std::string>&) { return nullptr; }
Ergebnis mit_host(host::Host&, std::string) { return nullptr; }
Ergebnis mit_zustand(host::Host&, host::Bewacht<int>&, std::string) { return nullptr; }

// Each refused row and its mark stay on one line: the check matches them by line.
// clang-format off
std::vector<AppBefehl> zeilen() {
    return {
#ifdef GUELTIG
        befehl("ohne", sofort, schluessel<>, &ohne),
        befehl("verbinden", aufgabe_blockierend, schluessel<"host", "port", "fingerabdruck">, &verbinden),
        befehl("mit_host", aufgabe, schluessel<"url">, &mit_host),
        befehl("mit_zustand", aufgabe, schluessel<"url">, &mit_zustand),
        befehl("lambda", sofort, schluessel<"sha256">, [](const std::string&) -> Ergebnis { return nullptr; }),
#else
        befehl("a", sofort, schluessel<"host", "port">, &verbinden),  // refused: one key for each parameter
        befehl("b", sofort, schluessel<"url", "title">, &mit_host),  // refused: one key for each parameter
        befehl("c", sofort, schluessel<"host", "fingerabdruck", "port">, &verbinden),  // refused: the key port, and no other
        befehl("d", sofort, schluessel<"port">, &mit_host),  // refused: the key port, and no other
        befehl("e", sofort, schluessel<"anzahl">, [](int) -> Ergebnis { return nullptr; }),  // refused: a body takes std::string
        befehl("f", sofort, schluessel<"url">, [](std::string&) -> Ergebnis { return nullptr; }),  // refused: a body takes std::string
        befehl("g", sofort, schluessel<"url", "name">, [](const std::string&, host::App&) -> Ergebnis { return nullptr; }),  // refused: a body takes std::string
        befehl("h", sofort, schluessel<>, []() { return true; }),  // refused: a body returns an Ergebnis
        befehl("i", sofort, schluessel<"Url">, &mit_host),  // refused: a key is one word of lower-case
        befehl("j", sofort, schluessel<"a", "a">, [](std::string, std::string) -> Ergebnis { return nullptr; }),  // refused: a key is read once
        AppBefehl{"k", sofort, {}, [](host::App&, const std::vector<Arg>&) -> Ergebnis { return nullptr; }},  // refused: is private within this context
#endif
    };
}
// clang-format on

}  // namespace klubwerk::app

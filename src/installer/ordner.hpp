// Remote folder helpers shared by the upload, the domain check and the clean-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ssh.hpp"

namespace klubwerk::installer {

// Trimmed (Unicode white space), trailing "/" removed, "/" put in front; "" stays "" (not
// "/"). " www/klub/ " → "/www/klub".
std::string setup_ordner_normalisieren(std::string_view ordner);

// Requests every folder of `pfad` from the root ("/a", "/a/b", …) with mode 0755 and
// ignores every outcome.
void setup_ordnerpfad_anlegen(SftpKanal& kanal, std::string_view pfad);

// The Unicode default full lower-case form (no locale; Final_Sigma applied). Input is
// expected to be valid UTF-8.
std::string setup_kleinschreibung(std::string_view text);

// Folder-name order: lower-case forms compared as UTF-8 bytes; the sort is stable.
bool setup_namen_vergleichen(std::string_view a, std::string_view b);
void setup_namen_sortieren(std::vector<std::string>& namen);

std::string setup_fehler_ordner_anlegen(const SshFehler& fehler);

}  // namespace klubwerk::installer

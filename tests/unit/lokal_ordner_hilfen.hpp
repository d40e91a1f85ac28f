// Small real zips for the unpacking tests, written with libzip.
#pragma once

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace klubwerk::test {

struct ZipEintrag {
    std::string name;
    std::string inhalt;
};

// Entries in this order; names as given (libzip does not check them). Stored, not deflated,
// so that a test can damage an entry's data in place.
inline void zip_bauen(const std::filesystem::path& ziel, const std::vector<ZipEintrag>& eintraege) {
    int fehler = 0;
    zip_t* archiv = zip_open(ziel.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &fehler);
    if (!archiv) throw std::runtime_error("zip_open " + std::to_string(fehler));
    for (const auto& e : eintraege) {
        zip_source_t* quelle = zip_source_buffer(archiv, e.inhalt.data(), e.inhalt.size(), 0);
        zip_int64_t index = quelle ? zip_file_add(archiv, e.name.c_str(), quelle, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (quelle) zip_source_free(quelle);
            std::string text = zip_strerror(archiv);
            zip_discard(archiv);
            throw std::runtime_error("zip_file_add " + e.name + ": " + text);
        }
        zip_set_file_compression(archiv, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archiv) != 0) {
        std::string text = zip_strerror(archiv);
        zip_discard(archiv);
        throw std::runtime_error("zip_close: " + text);
    }
}

inline std::string datei_text(const std::filesystem::path& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    return {std::istreambuf_iterator<char>(ein), {}};
}

inline void datei_schreiben(const std::filesystem::path& pfad, const std::string& inhalt) {
    std::filesystem::create_directories(pfad.parent_path());
    std::ofstream(pfad, std::ios::binary | std::ios::trunc) << inhalt;
}

// Replaces every occurrence of `alt` in the file's bytes with `neu` (same length).
inline void bytes_ersetzen(const std::filesystem::path& pfad, const std::string& alt, const std::string& neu) {
    auto text = datei_text(pfad);
    for (auto pos = text.find(alt); pos != std::string::npos; pos = text.find(alt, pos + neu.size()))
        text.replace(pos, alt.size(), neu);
    datei_schreiben(pfad, text);
}

// The stand-in CMS of the fixtures as a package: every file with its path inside the folder.
inline std::vector<ZipEintrag> ordner_eintraege(const std::filesystem::path& ordner) {
    std::vector<ZipEintrag> eintraege;
    for (const auto& e : std::filesystem::recursive_directory_iterator(ordner))
        if (e.is_regular_file())
            eintraege.push_back({std::filesystem::relative(e.path(), ordner).generic_string(), datei_text(e.path())});
    return eintraege;
}

}  // namespace klubwerk::test

// The compiled-in configuration: product, version, application identifier, the window `main`
// and the content-security policy. Nothing of it comes from a file.
#pragma once

#include <string_view>
#include <vector>

namespace klubwerk::app {

struct AppFensterKonfiguration {
    std::string_view label;
    std::string_view seite;  // asset shown, relative to the program's origin
    std::string_view titel;
    double breite;
    double hoehe;
    bool zentriert;
};

struct AppKonfiguration {
    std::string_view produktname;
    std::string_view version;
    std::string_view kennung;
    std::vector<AppFensterKonfiguration> fenster;
    std::string_view inhaltsrichtlinie;
};

const AppKonfiguration& app_konfiguration();

}  // namespace klubwerk::app

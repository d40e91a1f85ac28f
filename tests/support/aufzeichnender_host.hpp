// A Host for headless tests: records windows, events, default-handler calls and exits.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.hpp"

namespace klubwerk::test {

class AufzeichnenderHost : public host::Host {
public:
    struct Fenster {
        host::WindowOptions optionen;
        bool sichtbar = true;
        bool fokussiert = false;
        std::vector<std::string> skripte;
    };
    struct Ereignis {
        std::string name;
        host::Json payload;
    };

    // Settings a test may change.
    std::filesystem::path ressourcen;
    std::filesystem::path daten;
    std::filesystem::path desktop;
    std::filesystem::path temp;
    std::filesystem::path programm = "/usr/bin/klubwerk-cms";
    std::vector<std::string> argv{"klubwerk-cms"};
    std::string erstellen_fehler;              // non-empty: create_window fails with it
    std::string oeffnen_fehler;                // non-empty: open_default fails with it
    host::WindowEventHandler fensterereignis;  // called on request_close before the window goes

    AufzeichnenderHost();

    std::expected<void, std::string> create_window(const host::WindowOptions& options) override;
    bool window_exists(const std::string& label) override;
    std::expected<void, std::string> remove_window(const std::string& label) override;
    std::expected<void, std::string> request_close(const std::string& label) override;
    std::expected<void, std::string> hide(const std::string& label) override;
    std::expected<void, std::string> show(const std::string& label) override;
    std::expected<void, std::string> focus(const std::string& label) override;
    std::expected<void, std::string> eval(const std::string& label, const std::string& script) override;
    std::expected<void, std::string> emit(const std::string& event, const host::Json& payload) override;
    void exit(int code) override;
    std::expected<void, std::string> open_default(const std::string& address) override;
    std::expected<std::filesystem::path, std::string> resource_dir() override;
    std::expected<std::filesystem::path, std::string> data_dir() override;
    std::expected<std::filesystem::path, std::string> desktop_dir() override;
    std::expected<std::filesystem::path, std::string> temp_dir() override;
    std::expected<std::filesystem::path, std::string> executable_path() override;
    std::vector<std::string> arguments() override;

    // A navigation of window `label` as a host judges it (host::navigation_allowed), with the
    // window's own hook; false for a window that does not exist.
    bool navigieren(const std::string& label, const std::string& ziel, bool hauptrahmen = true);

    // Snapshots, safe from any thread.
    std::map<std::string, Fenster> fenster() const;
    std::vector<Ereignis> ereignisse() const;
    std::vector<Ereignis> ereignisse(const std::string& name) const;
    std::vector<std::string> geoeffnet() const;  // addresses given to the default handler
    std::vector<std::string> protokoll() const;  // "create club", "remove club", "hide main", ...
    std::optional<int> exit_code() const;
    void ereignisse_leeren();

private:
    mutable std::mutex mutex_;
    std::map<std::string, Fenster> fenster_;
    std::vector<Ereignis> ereignisse_;
    std::vector<std::string> geoeffnet_;
    std::vector<std::string> protokoll_;
    std::optional<int> exit_code_;
};

// A fresh temporary folder, removed with the object.
class TempOrdner {
public:
    TempOrdner();
    ~TempOrdner();
    TempOrdner(const TempOrdner&) = delete;
    TempOrdner& operator=(const TempOrdner&) = delete;
    const std::filesystem::path& pfad() const { return pfad_; }

private:
    std::filesystem::path pfad_;
};

// The local web server's supervisor in the build folder, for ServerProzess::starten.
inline const std::filesystem::path server_waechter =
    std::filesystem::path(KLUBWERK_BAU) / "resources" / "server-waechter";

}  // namespace klubwerk::test

// The executable: the program's start-up on the GTK host.
#include "app/start.hpp"
#include "host_gtk/gtk_host.hpp"

namespace {

using namespace klubwerk;

// The GTK host, built from the program's configuration and run by start-up.
class GtkPlattform final : public app::AppPlattform {
public:
    GtkPlattform(int argc, char** argv) : host_(argc, argv) {}

    host::Host& host() override { return host_; }

    std::expected<void, std::string> bauen(host::Config konfiguration) override {
        return host_.start(std::move(konfiguration));
    }

    int laufen() override { return host_.run(); }

private:
    host_gtk::GtkHost host_;
};

}  // namespace

int main(int argc, char** argv) {
    // Living until the process ends: threads of the pools may still use the host at the exit.
    static GtkPlattform plattform(argc, argv);
    return app::app_hauptprogramm(plattform);
}

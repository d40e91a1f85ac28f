// The executable: the program's start-up on the GTK host.
#include <algorithm>
#include <iterator>

#include "app/start.hpp"
#include "host_gtk/gtk_host.hpp"

namespace {

using namespace klubwerk;

// The GTK host, built from the program's context and run by start-up.
class GtkPlattform final : public app::AppPlattform {
public:
    GtkPlattform(int argc, char** argv) : host_(argc, argv) {}

    host::Host& host() override { return host_; }

    std::expected<void, std::string> bauen(app::AppKontext k) override {
        host_gtk::Config c;
        c.kennung = std::move(k.kennung);
        c.product_name = std::move(k.produktname);
        std::copy(std::begin(k.version), std::end(k.version), std::begin(c.version));
        c.windows = std::move(k.fenster);
        c.assets = [ausliefern =
                        std::move(k.ausliefern)](const std::string& pfad) -> std::optional<host_gtk::Delivery> {
            auto a = ausliefern(pfad);
            if (!a) return std::nullopt;
            return host_gtk::Delivery{std::move(a->inhaltstyp), std::move(a->koerper), std::move(a->richtlinie)};
        };
        c.commands = std::move(k.befehle);
        c.window_events = std::move(k.fensterereignisse);
        c.ready_hook = std::move(k.bereit);
        c.exit_hook = std::move(k.beenden);
        c.icon_pngs = std::move(k.icon_pngs);
        return host_.start(std::move(c));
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

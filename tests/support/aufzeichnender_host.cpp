/*
 * Stands in for the desktop host in tests: requests change an in-memory window table or are
 * appended to lists, and nothing reaches a real desktop. One mutex guards the windows, events,
 * opened addresses, log and exit code, and the accessors return copies taken under it, so a test
 * can look while other threads still call in. Code supplied from outside, the close handler and
 * the navigation hook, runs with the mutex released. The public settings have no lock of their
 * own, so a test sets them before other threads use the host.
 */
#include "support/aufzeichnender_host.hpp"

#include <unistd.h>
#include <cstdlib>

#include "host/policy.hpp"

namespace klubwerk::test {

// The main window is put straight into the table, so it exists from the start without a "create"
// entry and a new host has an empty log. Creating a second window with that label fails as a
// duplicate.
AufzeichnenderHost::AufzeichnenderHost() {
    host::WindowOptions main;
    main.label = host::main_window;
    main.title = "Klubwerk CMS";
    fenster_[main.label].optionen = main;
}

// The attempt is logged before any check, so a refused creation shows up in the log too. A
// configured failure wins over the duplicate check, and neither failure changes the table.
std::expected<void, std::string> AufzeichnenderHost::create_window(const host::WindowOptions& options) {
    std::lock_guard lock(mutex_);
    protokoll_.push_back("create " + options.label);
    if (!erstellen_fehler.empty()) return std::unexpected(erstellen_fehler);
    if (fenster_.contains(options.label))
        return std::unexpected("a window with label `" + options.label + "` already exists");
    fenster_[options.label].optionen = options;
    return {};
}

bool AufzeichnenderHost::window_exists(const std::string& label) {
    std::lock_guard lock(mutex_);
    return fenster_.contains(label);
}

std::expected<void, std::string> AufzeichnenderHost::remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    protokoll_.push_back("remove " + label);
    // erase returns the number of removed entries; 0 means the label was unknown.
    if (!fenster_.erase(label)) return std::unexpected("window not found");
    return {};
}

// Works in two locked steps with the handler between them. A missing window is logged and refused
// before the handler is called.
std::expected<void, std::string> AufzeichnenderHost::request_close(const std::string& label) {
    {
        std::lock_guard lock(mutex_);
        protokoll_.push_back("close " + label);
        if (!fenster_.contains(label)) return std::unexpected("window not found");
    }
    // Called without the lock, because the handler may call back into this host and std::mutex
    // must not be locked twice by one thread.
    if (fensterereignis) fensterereignis(label, host::WindowEvent::close_requested);
    std::lock_guard lock(mutex_);
    // The handler may already have removed the window, so an erase that finds nothing is no error
    // here.
    fenster_.erase(label);
    return {};
}

// Shared body of the operations that change one window: log, look up, apply. `aktion` is pasted in
// after the lookup and works on `it`; `wort` has to be a string literal, since it is joined with "
// " by literal concatenation.
#define KLUBWERK_FENSTER_OP(methode, wort, aktion)                                           \
    std::expected<void, std::string> AufzeichnenderHost::methode(const std::string& label) { \
        std::lock_guard lock(mutex_);                                                        \
        protokoll_.push_back(wort " " + label);                                              \
        auto it = fenster_.find(label);                                                      \
        if (it == fenster_.end()) return std::unexpected("window not found");                \
        aktion;                                                                              \
        return {};                                                                           \
    }
// A hidden window stays in the table, so window_exists still reports it. Likewise, focus does not
// clear the flag on the other windows, so several can be marked at once.
KLUBWERK_FENSTER_OP(hide, "hide", it->second.sichtbar = false)
KLUBWERK_FENSTER_OP(show, "show", it->second.sichtbar = true)
KLUBWERK_FENSTER_OP(focus, "focus", it->second.fokussiert = true)
#undef KLUBWERK_FENSTER_OP

std::expected<void, std::string> AufzeichnenderHost::eval(const std::string& label, const std::string& script) {
    std::lock_guard lock(mutex_);
    protokoll_.push_back("eval " + label);
    auto it = fenster_.find(label);
    if (it == fenster_.end()) return std::unexpected("window not found");
    // The script is stored, not run. The log only names the window, and the stored texts disappear
    // when the window is removed.
    it->second.skripte.push_back(script);
    return {};
}

std::expected<void, std::string> AufzeichnenderHost::emit(const std::string& event, const host::Json& payload) {
    std::lock_guard lock(mutex_);
    // Events have their own list and leave no entry in the log.
    ereignisse_.push_back({event, payload});
    return {};
}

void AufzeichnenderHost::exit(int code) {
    std::lock_guard lock(mutex_);
    protokoll_.push_back("exit " + std::to_string(code));
    // Control returns to the caller and the process goes on; a later call replaces the code.
    exit_code_ = code;
}

std::expected<void, std::string> AufzeichnenderHost::open_default(const std::string& address) {
    std::lock_guard lock(mutex_);
    // Recorded before the configured failure is checked, so a failed attempt is listed as well.
    geoeffnet_.push_back(address);
    if (!oeffnen_fehler.empty()) return std::unexpected(oeffnen_fehler);
    return {};
}

std::expected<std::filesystem::path, std::string> AufzeichnenderHost::resource_dir() { return ressourcen; }
std::expected<std::filesystem::path, std::string> AufzeichnenderHost::data_dir() { return daten; }
std::expected<std::filesystem::path, std::string> AufzeichnenderHost::desktop_dir() { return desktop; }
std::expected<std::filesystem::path, std::string> AufzeichnenderHost::temp_dir() { return temp; }
std::expected<std::filesystem::path, std::string> AufzeichnenderHost::executable_path() { return programm; }
std::vector<std::string> AufzeichnenderHost::arguments() { return argv; }

bool AufzeichnenderHost::navigieren(const std::string& label, const std::string& ziel, bool hauptrahmen) {
    host::NavigationHook hook;
    {
        std::lock_guard lock(mutex_);
        auto it = fenster_.find(label);
        if (it == fenster_.end()) return false;
        // A copy, so the hook stays usable if another thread removes the window meanwhile.
        hook = it->second.optionen.navigation;
    }
    // The hook may call back into the host (the default handler), so it runs unlocked.
    return host::navigation_allowed(label, hook, false, ziel, hauptrahmen);
}

std::map<std::string, AufzeichnenderHost::Fenster> AufzeichnenderHost::fenster() const {
    std::lock_guard lock(mutex_);
    return fenster_;
}
std::vector<AufzeichnenderHost::Ereignis> AufzeichnenderHost::ereignisse() const {
    std::lock_guard lock(mutex_);
    return ereignisse_;
}
// Keeps the order of emission; a name that was not emitted gives an empty list.
std::vector<AufzeichnenderHost::Ereignis> AufzeichnenderHost::ereignisse(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Ereignis> r;
    for (const auto& e : ereignisse_)
        if (e.name == name) r.push_back(e);
    return r;
}
std::vector<std::string> AufzeichnenderHost::geoeffnet() const {
    std::lock_guard lock(mutex_);
    return geoeffnet_;
}
std::vector<std::string> AufzeichnenderHost::protokoll() const {
    std::lock_guard lock(mutex_);
    return protokoll_;
}
std::optional<int> AufzeichnenderHost::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}
// Only the events are dropped; log, windows and opened addresses stay.
void AufzeichnenderHost::ereignisse_leeren() {
    std::lock_guard lock(mutex_);
    ereignisse_.clear();
}

TempOrdner::TempOrdner() {
    std::string muster = (std::filesystem::temp_directory_path() / "klubwerk-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, which is why it gets the string's writable buffer and
    // why pfad_ is taken from it afterwards.
    if (!mkdtemp(muster.data())) throw std::runtime_error("mkdtemp failed");
    pfad_ = muster;
}
TempOrdner::~TempOrdner() {
    std::error_code ec;
    // The error_code overload reports failures instead of throwing, as an exception must not leave
    // a destructor.
    std::filesystem::remove_all(pfad_, ec);
}

}  // namespace klubwerk::test

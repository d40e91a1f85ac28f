#include <dlfcn.h>

#include "curl_laden.hpp"

namespace klubwerk::installer {

namespace {

std::expected<CurlFunktionen, std::string> laden() {
    auto fehler = [] {
        const char* text = dlerror();
        return std::unexpected("Die Bibliothek libcurl ließ sich nicht laden: " +
                               std::string(text ? text : "unbekannter Fehler"));
    };
    // Never closed: the handles made through it live until the process ends.
    void* bibliothek = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!bibliothek) return fehler();
    CurlFunktionen f{};
    bool vollstaendig = true;
    auto holen = [&]<class T>(T& ziel, const char* name) {
        if (!vollstaendig) return;
        dlerror();
        void* symbol = dlsym(bibliothek, name);
        if (!symbol) {
            vollstaendig = false;
            return;
        }
        ziel = reinterpret_cast<T>(symbol);
    };
    holen(f.global_init, "curl_global_init");
    holen(f.easy_init, "curl_easy_init");
    holen(f.easy_cleanup, "curl_easy_cleanup");
    holen(f.easy_setopt, "curl_easy_setopt");
    holen(f.easy_getinfo, "curl_easy_getinfo");
    holen(f.easy_pause, "curl_easy_pause");
    holen(f.easy_strerror, "curl_easy_strerror");
    holen(f.multi_init, "curl_multi_init");
    holen(f.multi_cleanup, "curl_multi_cleanup");
    holen(f.multi_add_handle, "curl_multi_add_handle");
    holen(f.multi_remove_handle, "curl_multi_remove_handle");
    holen(f.multi_perform, "curl_multi_perform");
    holen(f.multi_poll, "curl_multi_poll");
    holen(f.multi_info_read, "curl_multi_info_read");
    holen(f.multi_strerror, "curl_multi_strerror");
    if (!vollstaendig) return fehler();
    return f;
}

}  // namespace

const std::expected<CurlFunktionen, std::string>& curl_funktionen() {
    static const std::expected<CurlFunktionen, std::string> funktionen = laden();
    return funktionen;
}

}  // namespace klubwerk::installer

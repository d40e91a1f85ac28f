// libcurl is loaded when the first HTTP client is built, not at start: only the setup wizard
// talks HTTP, and mapping libcurl with its TLS, LDAP and RTMP dependencies before main costs the
// start screen time. The table keeps libcurl's own function types.
#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>

namespace klubwerk::installer {

struct CurlFunktionen {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_strerror) multi_strerror;
};

// The table, filled on the first call (once per process); afterwards the same answer. The
// error is the client's text for a library that could not be loaded.
const std::expected<CurlFunktionen, std::string>& curl_funktionen();

}  // namespace klubwerk::installer

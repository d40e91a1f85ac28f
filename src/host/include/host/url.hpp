// Web addresses as the page's browser engine sees them: a thin layer over Boost.URL that
// normalises the parts the window rules compare the way a WHATWG parser does (scheme and
// host of the web schemes in lower case, international names in their ASCII form, IPv4
// numbers in dotted decimal, IPv6 in brackets and compressed, the scheme's default port
// dropped, "/" for an empty web path).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace klubwerk::host {

struct ParsedUrl {
    std::string scheme;                   // lower case
    std::optional<std::string> userinfo;  // encoded, without the "@"
    std::optional<std::string> host;      // absent without authority; may be "" (file:///x)
    std::optional<std::uint16_t> port;    // explicit and not the scheme's default
    std::string path;                     // encoded
    std::optional<std::string> query;     // encoded, without "?"
    std::optional<std::string> fragment;  // encoded, without "#"

    // The address as the parser writes it.
    std::string href() const;
};

// An absolute address. Leading and trailing C0 controls and blanks are dropped and tabs and
// line breaks inside removed, as a WHATWG parser does. The error is the parser's own text.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);

// Resolves an absolute path such as "/admin": scheme, user information, host and port stay,
// the path is replaced, query and fragment are dropped.
std::expected<ParsedUrl, std::string> resolve_path(const ParsedUrl& base, std::string_view absolute_path);

// http, https, ws, wss, ftp and file: the schemes whose host a WHATWG parser normalises.
bool is_special_scheme(std::string_view scheme);

// https and http.
bool is_web_address(const ParsedUrl& address);

// https, http, mailto and tel: the links that the program's windows hand to the system.
bool is_default_handler_scheme(std::string_view scheme);

// A web address whose query holds the parameter "schluessel": the install addresses of the
// CMS (on the server and on this PC) carry their one-time key so.
bool carries_one_time_key(const ParsedUrl& address);

// about:blank and about:srcdoc: empty and inline frames (editors build theirs so) belong to
// the page that holds them and lead nowhere.
bool is_inline_document(const ParsedUrl& address);

// What a site may embed in a frame: web addresses of any host and the inline documents. Local
// files, the program's own scheme and the rest never load in a frame.
bool may_load_in_frame(const ParsedUrl& address);

}  // namespace klubwerk::host

/*
 * Turns address text into its parts in one normal form, so that the rules built on it can compare
 * plain strings. The text is first cleaned, then split by Boost.URL, and for the special schemes
 * the host passes through decoding, international names, a character check and the IPv4 reading,
 * in that order. Failures travel back as error text and no partial result is returned. The
 * predicates at the end work on the parsed parts and rely on the scheme being in lower case
 * already.
 */
#include "host/url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include <idn2.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "base/hex.hpp"

namespace klubwerk::host {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

namespace {

// Schemes without an entry, `file` among them, give no value, so a port written with them is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for negative values, which bytes from 0x80 up
    // become where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Looks at the raw text, because whether "\" means "/" has to be known before the address can be
// parsed.
bool special_scheme_of(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    return is_special_scheme(lower(text.substr(0, colon)));
}

// What a browser does to typed or pasted text before it parses it: C0 controls and blanks
// around dropped, tabs and line breaks inside removed, "\" read as "/" in web addresses, and
// the characters that RFC 3986 forbids but browsers accept (non-ASCII, blanks, quotes, …)
// percent-encoded as UTF-8.
std::string preprocess(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    bool special = special_scheme_of(text);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '\\' && special) {
            out.push_back('/');
        } else if (b >= 0x80 || b <= 0x20 || b == 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
                   c == '}' || c == '|' || c == '^') {
            // "%" is not in the list above, so escapes already present are not encoded twice. A
            // non-ASCII character becomes one escape per UTF-8 byte.
            base::append_percent_escape(out, b);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The result holds at least one part, even for an empty host, so callers may use back() unchecked.
// A trailing dot yields an empty last part: "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// One part of an IPv4 host: decimal, "0x" hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    // The prefix picks the base: "0x7f" is 127 and "010" is 8, while "08" is refused because 8 is
    // no octal digit.
    if (part.empty()) return std::nullopt;
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        base = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        base = 8;
    }
    // Reached by a bare "0x", which counts as zero.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (digit >= base) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Stopping here also keeps the next multiplication far from overflowing 64 bits, however
        // long the part is.
        if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid host
    }
    return value;
}

// Decides whether a host has to be an IPv4 address, by its last part alone; one trailing dot is
// ignored. "foo.1" qualifies and is then refused by ipv4_host instead of passing as a name.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> ipv4_host(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(std::string("invalid IPv4 address"));
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::unexpected(std::string("invalid IPv4 address"));
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected(std::string("invalid IPv4 address"));
    // The last number fills all bytes that the earlier ones leave over. With two numbers its limit
    // is 1 << 24, with four it is 1 << 8. The count is between 1 and 4 here, so the shift stays
    // between 8 and 32.
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected(std::string("invalid IPv4 address"));
    std::uint64_t address = numbers.back();
    // For "127.1" this adds 127 << 24 to 1, which is written as 127.0.0.1.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// Lower-case hex pieces with the first longest run of two or more zero pieces as "::".
std::string ipv6_text(const boost::urls::ipv6_address& address) {
    auto bytes = address.to_bytes();
    std::array<unsigned, 8> pieces{};
    for (std::size_t i = 0; i < 8; ++i) pieces[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    // Starting at length 1 leaves a single zero piece written out, and the strict comparison below
    // keeps the first of two equally long runs.
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) best_start = i, best_len = j - i;
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            // After an earlier piece one colon is enough, since that piece has already written its
            // own: 1:0:0:0:0:0:0:1 becomes "[1::1]". A run at the start has to write both.
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        char buffer[8];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, pieces[i], 16);
        (void)ec;
        out.append(buffer, end);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// Applied to the decoded host, so a delimiter hidden in an escape, such as "%2F", is refused as
// well.
bool forbidden_domain_char(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|': return true;
        default: return false;
    }
}

// Gives the host of a special scheme in the form used for comparison. The order counts: decoding
// comes before the character check, and lower case before the IPv4 test.
std::expected<std::string, std::string> special_host(const boost::urls::url_view& u, std::string_view scheme) {
    using boost::urls::host_type;
    if (u.host_type() == host_type::ipv6) return ipv6_text(u.host_ipv6_address());
    if (u.host_type() == host_type::ipvfuture) return std::unexpected(std::string("invalid IPv6 address"));
    // Decoding also undoes the escapes that preprocess made of non-ASCII characters, so the
    // conversion below receives plain UTF-8.
    std::string host = u.host();  // percent-decoded
    if (std::any_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        // International names become the ASCII form that the engine reports (UTS 46,
        // non-transitional: "straße" stays distinct from "strasse").
        char* ascii = nullptr;
        int rc = idn2_to_ascii_8z(host.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        // Takes ownership before the result code is looked at, so the buffer is released on the
        // error path too.
        std::unique_ptr<char, decltype(&std::free)> owner(ascii, &std::free);
        if (rc != IDN2_OK) return std::unexpected(std::string(idn2_strerror(rc)));
        host = owner.get();
    }
    for (char c : host)
        if (forbidden_domain_char(static_cast<unsigned char>(c)))
            return std::unexpected(std::string("invalid domain character"));
    host = lower(host);
    if (host.empty()) {
        if (scheme == "file") return host;
        return std::unexpected(std::string("empty host"));
    }
    if (ends_in_number(host)) return ipv4_host(host);
    if (scheme == "file" && host == "localhost") return std::string();
    return host;
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
    std::string input = preprocess(text);
    // The parsed view points into `input`, which has to outlive it; the result therefore holds
    // copies of the parts. Text without a scheme fails here.
    auto parsed = boost::urls::parse_uri(input);
    if (!parsed) return std::unexpected(parsed.error().message());
    const boost::urls::url_view& u = *parsed;

    // Boost.URL 1.81 takes the leading IPv4 address of "1.2.3.4.5" as the host and leaves
    // the rest to a path that does not start with "/".
    if (u.has_authority() && !u.encoded_path().empty() && u.encoded_path().front() != '/')
        return std::unexpected(std::string("invalid host"));

    ParsedUrl r;
    r.scheme = lower(u.scheme());
    bool special = is_special_scheme(r.scheme);
    if (u.has_authority()) {
        if (u.has_userinfo() && !u.encoded_userinfo().empty()) {
            std::string info(u.encoded_userinfo());
            // "user:@" and "user@" give the same user information, and a lone ":" gives none.
            if (info.back() == ':') info.pop_back();
            if (!info.empty()) r.userinfo = info;
        }
        if (special) {
            auto host = special_host(u, r.scheme);
            if (!host) return std::unexpected(host.error());
            r.host = *host;
        } else if (u.host_type() == boost::urls::host_type::ipv6) {
            r.host = ipv6_text(u.host_ipv6_address());
        } else {
            // Hosts of other schemes stay as written, with their case and escapes.
            r.host = std::string(u.encoded_host());
        }
        if (u.has_port() && !u.port().empty()) {
            std::string_view digits = u.port();
            std::uint32_t value = 0;
            for (char c : digits) {
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
                // Checked after each digit, so a long row of digits cannot overflow `value`.
                // Leading zeros do no harm: "0080" is 80.
                if (value > 65535) return std::unexpected(std::string("invalid port number"));
            }
            // A missing default compares unequal to any number. Port 443 is dropped for https but
            // kept for http.
            if (value != default_port(r.scheme)) r.port = static_cast<std::uint16_t>(value);
        }
    } else if (special && r.scheme != "file") {
        // Of the special schemes only `file` may come without "//"; its host is then absent.
        return std::unexpected(std::string("empty host"));
    }
    r.path = std::string(u.encoded_path());
    if (special && r.path.empty()) r.path = "/";
    if (u.has_query()) r.query = std::string(u.encoded_query());
    if (u.has_fragment()) r.fragment = std::string(u.encoded_fragment());
    return r;
}

// The new path is stored as given, neither encoded nor split, so it must arrive encoded and
// without a query.
std::expected<ParsedUrl, std::string> resolve_path(const ParsedUrl& base, std::string_view absolute_path) {
    if (absolute_path.empty() || absolute_path.front() != '/')
        return std::unexpected(std::string("relative URL without a base"));
    // Refuses bases such as "mailto:a@b", whose path is no hierarchy in which "/admin" could
    // replace anything.
    if (!base.host && (base.path.empty() || base.path.front() != '/'))
        return std::unexpected(std::string("relative URL with a cannot-be-a-base base"));
    ParsedUrl r = base;
    r.path = std::string(absolute_path);
    r.query.reset();
    r.fragment.reset();
    return r;
}

std::string ParsedUrl::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (userinfo) out += *userinfo + "@";
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Compares exactly, so the scheme must be in lower case, as parse_url leaves it.
bool is_default_handler_scheme(std::string_view scheme) {
    return scheme == "https" || scheme == "http" || scheme == "mailto" || scheme == "tel";
}

bool is_web_address(const ParsedUrl& address) { return address.scheme == "https" || address.scheme == "http"; }

bool carries_one_time_key(const ParsedUrl& address) {
    if (!is_web_address(address) || !address.query) return false;
    std::string_view rest = *address.query;
    while (true) {
        const auto ende = rest.find('&');
        const std::string_view paar = rest.substr(0, ende);
        // The whole name has to match: "a=1&schluessel=x" is found in the second round,
        // "xschluessel=1" is not. A bare "schluessel" without "=" counts too, because substr then
        // takes the whole pair.
        if (paar.substr(0, paar.find('=')) == "schluessel") return true;
        if (ende == std::string_view::npos) return false;
        rest.remove_prefix(ende + 1);
    }
}

// Query and fragment are not looked at, so "about:blank#x" counts as well.
bool is_inline_document(const ParsedUrl& address) {
    return address.scheme == "about" && !address.host && (address.path == "blank" || address.path == "srcdoc");
}

bool may_load_in_frame(const ParsedUrl& address) { return is_web_address(address) || is_inline_document(address); }

}  // namespace klubwerk::host

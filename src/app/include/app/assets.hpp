// The embedded assets (generated at build time from frontend/) and their serving: the lookup
// rules and the content-security policy completed per delivery with fresh nonces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/config.hpp"

namespace klubwerk::app {

struct AppAsset {
    std::string_view pfad;                 // "/index.html"
    std::span<const unsigned char> daten;  // Brotli
};

struct AppSkriptHash {
    std::string_view pfad;
    std::span<const std::string_view> hashes;  // "'sha256-…'"
};

// The generated tables.
std::span<const AppAsset> app_assets();
std::span<const AppSkriptHash> app_skript_hashes();

// Placeholders the generator writes into the nonce attributes of style (and script) elements.
inline constexpr std::string_view app_style_nonce_platzhalter = "__KLUBWERK_STYLE_NONCE__";
inline constexpr std::string_view app_skript_nonce_platzhalter = "__KLUBWERK_SCRIPT_NONCE__";

using NonceQuelle = std::function<std::uint64_t()>;

// 8 bytes of the system's random generator as one number.
std::uint64_t app_nonce_zufall();

// The asset that answers a request path: one trailing and one leading "/" removed, empty means
// "index.html", then the path, path + ".html", path + "/index.html", last "index.html".
const AppAsset* app_asset_finden(std::string_view pfad);

// Fills the nonce placeholders of `text` with fresh nonces and returns the completed policy.
std::string app_richtlinie_vervollstaendigen(std::string_view richtlinie, std::string& text,
                                             std::span<const std::string_view> hashes, const NonceQuelle& nonce);

// One delivery: look up, decompress (the body), complete the policy for HTML. Fails only when
// the embedded data is damaged.
std::optional<host::Delivery> app_ausliefern(std::string_view pfad, std::string_view richtlinie,
                                             const NonceQuelle& nonce = app_nonce_zufall);

}  // namespace klubwerk::app

namespace klubwerk::app {

// The program icon's PNGs (icons/), the default window icon list.
std::span<const AppAsset> app_icon_assets();

// The bytes of one asset, decompressed; none when the embedded data is damaged.
std::optional<std::string> app_asset_entpacken(const AppAsset& asset);

}  // namespace klubwerk::app

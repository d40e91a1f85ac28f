// What every command body answers.
#pragma once

#include <expected>
#include <string>

#include "base/json.hpp"

namespace klubwerk::base {

// The body's JSON result (null when it has none) or the one text the page shows.
using Ergebnis = std::expected<Json, std::string>;

}  // namespace klubwerk::base

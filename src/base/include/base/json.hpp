// The JSON of the page's commands and events.
#pragma once

#include <nlohmann/json.hpp>

namespace klubwerk::base {

// Members stay in the order they were set in, which is the order the page receives.
using Json = nlohmann::ordered_json;

}  // namespace klubwerk::base

#pragma once
// JSON as exchanged with the interface: keys keep the order in which a record writes them.
#include <nlohmann/json.hpp>

namespace kelvor {
using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in a stored text is replaced rather than throwing.
inline std::string to_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace kelvor

#pragma once
// JSON as exchanged with the interface: keys keep the order in which a record writes them.
// Every text that comes from outside (bridge messages, driver lines, member files, backups, manifests)
// is read through read_json, which bounds size and nesting so that nothing recursive runs on
// unbounded depth.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelvor {
using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in a stored text is replaced rather than throwing.
inline std::string to_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct JsonLimits {
    std::size_t max_depth = 256;                // arrays and objects nested deeper are refused
    std::size_t max_bytes = 64u * 1024 * 1024;  // longer texts are refused before parsing
    bool refuse_duplicate_keys = false;         // a key repeated in one object is refused
};

enum class JsonFault { unreadable, too_deep, too_large, duplicate_key };

struct JsonError {
    JsonFault fault;
    std::string detail;  // parser message, or the repeated key
};

// Parses one JSON text within the limits. Numbers keep their kind: "1" reads as an integer, "1.0" and
// "1e2" as fractions. Any fault leaves nothing half-built.
std::expected<Json, JsonError> read_json(std::string_view text, const JsonLimits& limits = {});

// Deepest nesting of arrays and objects in a text (strings are skipped); stops counting past `stop_at`.
std::size_t json_nesting_depth(std::string_view text, std::size_t stop_at);

}  // namespace kelvor

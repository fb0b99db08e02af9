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

// A JSON text written directly as text (the snapshot), carried inside a Json value as it stands, so
// that a large reply is never built as a tree and copied. Only the transports look inside: to_text and
// append_text give the text back unchanged.
Json raw_json(std::string_view text);
bool is_raw_json(const Json& value);
// The text of a raw value (empty for any other value).
std::string_view raw_json_text(const Json& value);
// A raw value turned into the tree it stands for; any other value is returned as it is.
Json expand_raw_json(Json value);

// Compact text; invalid UTF-8 in a stored text is replaced rather than throwing.
inline std::string to_text(const Json& value) {
    if (is_raw_json(value)) return std::string(raw_json_text(value));
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
// The same, appended to out.
void append_text(std::string& out, const Json& value);

// One string as compact JSON text, appended to out: exactly the bytes to_text gives for the string.
void append_json_string(std::string& out, std::string_view text);

// The compact text of an object given without its last member, followed by that member: used for the
// transports' envelopes ({"id":…,"ok":true,"value":…}) so that a raw value is written as it stands.
std::string object_text_with(const Json& head, std::string_view key, const Json& value);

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

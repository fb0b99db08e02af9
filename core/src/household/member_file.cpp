#include "household/member_file.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/settings.h"
#include "system/identity.h"

namespace kelvor {

std::filesystem::path member_file_path(const std::filesystem::path& folder, MachinePort& machine) {
    return folder / ("kelvor-" + household_device_id(machine) + ".json");
}

std::filesystem::path member_temp_path(const std::filesystem::path& member_file) {
    auto tmp = member_file;
    tmp.replace_extension("json.tmp");
    return tmp;
}

// ---------------------------------------------------------------------------------------------------
// Writing

std::string format_json_double(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // Shortest digits that read back to the same value, then laid out by the decimal exponent.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "null";
    std::string_view sci(buffer, static_cast<size_t>(end - buffer));
    std::string out;
    size_t pos = 0;
    if (sci[0] == '-') {
        out += '-';
        pos = 1;
    }
    size_t e = sci.find('e');
    std::string digits;
    for (size_t i = pos; i < e; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;    // |value| = digits * 10^k
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out.append(digits, 0, static_cast<size_t>(kk));
        out += '.';
        out.append(digits, static_cast<size_t>(kk), std::string::npos);
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Anything unusual goes through the full check.
        return utf8_sanitized(std::string(s.substr(i))) == s.substr(i);
    }
    return true;
}

void write_string(std::string_view raw, std::string& out) {
    std::string cleaned;
    if (!valid_utf8(raw)) {
        cleaned = utf8_sanitized(std::string(raw));
        raw = cleaned;
    }
    out += '"';
    for (char ch : raw) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += fmt::format("\\u{:04x}", c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// Writes JSON in the compact form or in the pretty form (two spaces a level, one entry a line).
class Emitter {
public:
    Emitter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    void open(char bracket) {
        out_ += bracket;
        first_.push_back(true);
    }
    void close(char bracket) {
        bool empty = first_.back();
        first_.pop_back();
        if (pretty_ && !empty) newline();
        out_ += bracket;
    }
    // Before each array element.
    void element() {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        if (pretty_) newline();
    }
    void key(std::string_view name) {
        element();
        write_string(name, out_);
        out_ += pretty_ ? ": " : ":";
    }

    void text(std::string_view value) { write_string(value, out_); }
    void text(const std::string& value) { write_string(value, out_); }
    void text(const char* value) { write_string(value, out_); }
    void text(const std::optional<std::string>& value) {
        if (value) write_string(*value, out_);
        else null();
    }
    void integer(int64_t value) { out_ += std::to_string(value); }
    void integer(const std::optional<int64_t>& value) {
        if (value) integer(*value);
        else null();
    }
    void number(const std::optional<double>& value) {
        if (value) out_ += format_json_double(*value);
        else null();
    }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void null() { out_ += "null"; }

    // Any JSON value, object keys in ascending byte order at every level.
    void sorted(const Json& value) {
        switch (value.type()) {
            case Json::value_t::object: {
                std::vector<const std::string*> keys;
                keys.reserve(value.size());
                for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
                std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
                open('{');
                for (const std::string* name : keys) {
                    key(*name);
                    sorted(value.at(*name));
                }
                close('}');
                break;
            }
            case Json::value_t::array:
                open('[');
                for (const auto& element_value : value) {
                    element();
                    sorted(element_value);
                }
                close(']');
                break;
            case Json::value_t::string: text(value.get_ref<const std::string&>()); break;
            case Json::value_t::boolean: boolean(value.get<bool>()); break;
            case Json::value_t::number_integer: integer(value.get<int64_t>()); break;
            case Json::value_t::number_unsigned: out_ += std::to_string(value.get<uint64_t>()); break;
            case Json::value_t::number_float: out_ += format_json_double(value.get<double>()); break;
            default: null(); break;
        }
    }

    void item(const Item& it) {
        open('{');
        key("uid"); text(it.uid);
        key("kind"); text(it.kind);
        key("title"); text(it.title);
        key("category"); text(it.category);
        key("dueDate"); text(it.due_date);
        key("dueTime"); text(it.due_time);
        key("startDate"); text(it.start_date);
        key("recurrenceMonths"); integer(it.recurrence_months);
        key("reminders");
        open('[');
        for (int64_t days : it.reminders) {
            element();
            integer(days);
        }
        close(']');
        key("hint"); text(it.hint);
        key("notes"); text(it.notes);
        key("amount"); number(it.amount);
        key("status"); text(it.status);
        key("completedAt"); text(it.completed_at);
        key("checklist");
        open('[');
        for (const Step& step : it.checklist) {
            element();
            open('{');
            key("text"); text(step.text);
            key("done"); boolean(step.done);
            close('}');
        }
        close(']');
        key("updatedAt"); text(it.updated_at);
        key("endDate"); text(it.end_date);
        key("theme"); text(it.theme);
        key("repeatWeeks"); integer(it.repeat_weeks);
        close('}');
    }

    void tomb(const Tomb& t) {
        open('{');
        key("uid"); text(t.uid);
        key("deletedAt"); text(t.deleted_at);
        close('}');
    }

    template <typename T, typename F>
    void list(const std::vector<T>& values, F write_one) {
        open('[');
        for (const auto& value : values) {
            element();
            write_one(value);
        }
        close(']');
    }

private:
    void newline() {
        out_ += '\n';
        out_.append(first_.size() * 2, ' ');
    }
    std::string& out_;
    bool pretty_;
    std::vector<bool> first_;
};

}  // namespace

std::string write_member_file(const FileContent& content) {
    std::string out;
    out.reserve(512 + content.deadlines.size() * 700 + content.tombstones.size() * 90);
    Emitter json(out, true);
    json.open('{');
    json.key("app"); json.text(content.app);
    json.key("version"); json.integer(static_cast<int64_t>(content.version));
    json.key("device"); json.text(content.device);
    json.key("deviceName"); json.text(content.device_name);
    json.key("exportedAt"); json.text(content.exported_at);
    json.key("deadlines"); json.list(content.deadlines, [&](const Item& it) { json.item(it); });
    json.key("tombstones"); json.list(content.tombstones, [&](const Tomb& t) { json.tomb(t); });
    json.key("themes"); json.list(content.themes, [&](const Json& theme) { json.sorted(theme); });
    json.close('}');
    return out;
}

std::string write_items_compact(const std::vector<Item>& items) {
    std::string out;
    out.reserve(items.size() * 400 + 2);
    Emitter json(out, false);
    json.list(items, [&](const Item& it) { json.item(it); });
    return out;
}

std::string write_tombs_compact(const std::vector<Tomb>& tombs) {
    std::string out;
    Emitter json(out, false);
    json.list(tombs, [&](const Tomb& t) { json.tomb(t); });
    return out;
}

std::string write_sorted_compact(const Json& value) {
    std::string out;
    Emitter json(out, false);
    json.sorted(value);
    return out;
}

std::string export_text(const std::vector<Item>& items, const std::vector<Tomb>& tombs, const std::vector<Json>& themes) {
    std::string out = "[";
    out += write_items_compact(items);
    out += ',';
    out += write_tombs_compact(tombs);
    out += ',';
    Emitter json(out, false);
    json.list(themes, [&](const Json& theme) { json.sorted(theme); });
    out += ']';
    return out;
}

std::string household_hash(const std::vector<Item>& items, const std::vector<Tomb>& tombs,
                           const std::vector<Json>& themes) {
    return sha256_hex_prefix(export_text(items, tombs, themes), 32);
}

// ---------------------------------------------------------------------------------------------------
// Export from the database

namespace {

std::expected<std::string, std::string> required_text(const Statement& row, int col, const char* name) {
    if (row.column_type(col) != SQLITE_TEXT) {
        return std::unexpected(fmt::format("Invalid column type {} at index: {}, name: {}",
                                           row.is_null(col) ? "Null" : "non-text", col, name));
    }
    return row.column_text(col);
}

std::expected<std::optional<std::string>, std::string> optional_text(const Statement& row, int col, const char* name) {
    if (row.is_null(col)) return std::optional<std::string>();
    auto text = required_text(row, col, name);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<int64_t>, std::string> optional_integer(const Statement& row, int col, const char* name) {
    if (row.is_null(col)) return std::optional<int64_t>();
    if (row.column_type(col) != SQLITE_INTEGER) {
        return std::unexpected(fmt::format("Invalid column type at index: {}, name: {}", col, name));
    }
    return std::optional<int64_t>(row.column_int(col));
}

std::expected<std::optional<double>, std::string> optional_real(const Statement& row, int col, const char* name) {
    int type = row.column_type(col);
    if (type == SQLITE_NULL) return std::optional<double>();
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        return std::unexpected(fmt::format("Invalid column type at index: {}, name: {}", col, name));
    }
    return std::optional<double>(row.column_double(col));
}

// A whole-number JSON value that fits a signed 64-bit integer.
std::optional<int64_t> as_int64(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t n = value.get<uint64_t>();
        if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
    }
    return std::nullopt;
}

std::vector<int64_t> reminders_column(const Statement& row, int col) {
    if (row.column_type(col) != SQLITE_TEXT) return {};
    auto parsed = read_json(row.column_text(col), JsonLimits{.max_depth = 4, .max_bytes = 1 << 20});
    if (!parsed || !parsed->is_array()) return {};
    std::vector<int64_t> days;
    days.reserve(parsed->size());
    for (const auto& value : *parsed) {
        auto n = as_int64(value);
        if (!n) return {};
        days.push_back(*n);
    }
    return days;
}

}  // namespace

std::expected<Item, std::string> read_export_item(const Statement& row) {
    Item it;
#define KELVOR_TAKE(field, expr)                                  \
    do {                                                          \
        auto taken = (expr);                                      \
        if (!taken) return std::unexpected(taken.error());        \
        it.field = std::move(*taken);                             \
    } while (0)
    KELVOR_TAKE(uid, required_text(row, 0, "uid"));
    KELVOR_TAKE(kind, required_text(row, 1, "kind"));
    KELVOR_TAKE(title, required_text(row, 2, "title"));
    KELVOR_TAKE(category, required_text(row, 3, "category"));
    KELVOR_TAKE(due_date, required_text(row, 4, "due_date"));
    KELVOR_TAKE(due_time, optional_text(row, 5, "due_time"));
    KELVOR_TAKE(start_date, optional_text(row, 6, "start_date"));
    KELVOR_TAKE(recurrence_months, optional_integer(row, 7, "recurrence_months"));
    it.reminders = reminders_column(row, 8);
    KELVOR_TAKE(hint, optional_text(row, 9, "hint"));
    KELVOR_TAKE(notes, optional_text(row, 10, "notes"));
    KELVOR_TAKE(amount, optional_real(row, 11, "amount"));
    KELVOR_TAKE(status, required_text(row, 12, "status"));
    KELVOR_TAKE(completed_at, optional_text(row, 13, "completed_at"));
    if (row.column_type(14) == SQLITE_TEXT) {
        auto steps = parse_steps_json(row.column_text(14));
        if (steps) it.checklist = std::move(*steps);
    }
    KELVOR_TAKE(updated_at, required_text(row, 15, "updated_at"));
    KELVOR_TAKE(end_date, optional_text(row, 16, "end_date"));
    KELVOR_TAKE(theme, optional_text(row, 17, "theme"));
    KELVOR_TAKE(repeat_weeks, optional_integer(row, 18, "repeat_weeks"));
#undef KELVOR_TAKE
    return it;
}

std::expected<std::vector<Item>, std::string> export_items(sqlite3* db) {
    auto stmt = Statement::prepare(db, EXPORT_QUERY);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<Item> items;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        auto item = read_export_item(*stmt);
        if (!item) {
            stmt->reset();
            return std::unexpected(item.error());
        }
        items.push_back(std::move(*item));
    }
    return items;
}

std::expected<std::vector<Tomb>, std::string> read_tombstones(sqlite3* db) {
    auto stmt = Statement::prepare(db, "SELECT uid, deleted_at FROM tombstones ORDER BY uid");
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<Tomb> tombs;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_TEXT) {
            stmt->reset();
            return std::unexpected(std::string("Invalid column type in tombstones"));
        }
        tombs.push_back({stmt->column_text(0), stmt->column_text(1)});
    }
    return tombs;
}

std::vector<Json> parse_themes(std::string_view text) {
    auto parsed = read_json(text, JsonLimits{.max_depth = 128, .max_bytes = 16u << 20});
    if (!parsed || !parsed->is_array()) return {};
    return std::move(parsed->get_ref<Json::array_t&>());
}

std::vector<Json> read_themes(sqlite3* db) {
    auto text = read_setting(db, "themes");
    if (!text) return {};
    return parse_themes(*text);
}

// ---------------------------------------------------------------------------------------------------
// Reading

namespace {

using Object = Json::object_t;

const Json* find(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool take_text(const Json& object, const char* key, std::string& out) {
    const Json* value = find(object, key);
    if (!value || !value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

bool take_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
    const Json* value = find(object, key);
    if (!value || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

bool take_optional_integer(const Json& object, const char* key, std::optional<int64_t>& out) {
    const Json* value = find(object, key);
    if (!value || value->is_null()) return true;
    auto n = as_int64(*value);
    if (!n) return false;
    out = *n;
    return true;
}

bool read_item(const Json& value, Item& it) {
    if (!value.is_object()) return false;
    if (!take_text(value, "uid", it.uid) || !take_text(value, "kind", it.kind) || !take_text(value, "title", it.title) ||
        !take_text(value, "category", it.category) || !take_text(value, "dueDate", it.due_date) ||
        !take_optional_text(value, "dueTime", it.due_time) || !take_optional_text(value, "startDate", it.start_date) ||
        !take_optional_integer(value, "recurrenceMonths", it.recurrence_months) ||
        !take_optional_text(value, "hint", it.hint) || !take_optional_text(value, "notes", it.notes) ||
        !take_text(value, "status", it.status) || !take_optional_text(value, "completedAt", it.completed_at) ||
        !take_text(value, "updatedAt", it.updated_at) || !take_optional_text(value, "endDate", it.end_date) ||
        !take_optional_text(value, "theme", it.theme) ||
        !take_optional_integer(value, "repeatWeeks", it.repeat_weeks)) {
        return false;
    }
    const Json* reminders = find(value, "reminders");
    if (!reminders || !reminders->is_array()) return false;
    it.reminders.reserve(reminders->size());
    for (const auto& days : *reminders) {
        auto n = as_int64(days);
        if (!n) return false;
        it.reminders.push_back(*n);
    }
    if (const Json* amount = find(value, "amount"); amount && !amount->is_null()) {
        if (!amount->is_number()) return false;
        it.amount = amount->get<double>();
    }
    if (const Json* checklist = find(value, "checklist")) {
        auto steps = steps_from_json(*checklist);  // null and non-arrays are refused
        if (!steps) return false;
        it.checklist = std::move(*steps);
    }
    return true;
}

bool read_tomb(const Json& value, Tomb& tomb) {
    return value.is_object() && take_text(value, "uid", tomb.uid) && take_text(value, "deletedAt", tomb.deleted_at);
}

}  // namespace

std::optional<FileContent> parse_member_file(std::string_view text) {
    // Other computers write these files: bounded, and a listed key given twice is refused.
    auto parsed = read_json(text, JsonLimits{.max_depth = 128, .max_bytes = 64u << 20, .refuse_duplicate_keys = true});
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& root = *parsed;
    FileContent content;
    if (!take_text(root, "app", content.app)) return std::nullopt;
    const Json* version = find(root, "version");
    if (!version) return std::nullopt;
    auto number = as_int64(*version);
    if (!number || *number < 0 || *number > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    content.version = static_cast<uint32_t>(*number);
    if (!take_text(root, "device", content.device) || !take_text(root, "deviceName", content.device_name) ||
        !take_text(root, "exportedAt", content.exported_at)) {
        return std::nullopt;
    }
    const Json* deadlines = find(root, "deadlines");
    if (!deadlines || !deadlines->is_array()) return std::nullopt;
    content.deadlines.resize(deadlines->size());
    for (size_t i = 0; i < deadlines->size(); ++i) {
        if (!read_item((*deadlines)[i], content.deadlines[i])) return std::nullopt;
    }
    const Json* tombstones = find(root, "tombstones");
    if (!tombstones || !tombstones->is_array()) return std::nullopt;
    content.tombstones.resize(tombstones->size());
    for (size_t i = 0; i < tombstones->size(); ++i) {
        if (!read_tomb((*tombstones)[i], content.tombstones[i])) return std::nullopt;
    }
    if (const Json* themes = find(root, "themes")) {
        if (!themes->is_array()) return std::nullopt;
        content.themes = themes->get<std::vector<Json>>();
    }
    return content;
}

}  // namespace kelvor

/*
 * Turns household data into JSON text and digests, and reads that data out of SQLite. One Emitter
 * writes the pretty member file, the compact strings and the text that gets hashed, so field names
 * and order are set in one place. export_text, household_hash and export_digest produce the same
 * bytes for the same data: the first returns them, the second hashes them from Items in memory,
 * the third from database rows viewed in place. Such a view lasts only until the statement moves
 * on, so a row is written out before the next step.
 */
#include "household/member_file.h"


#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "db/settings.h"
#include "lib/sha256.h"
#include "lib/utf8.h"
#include "system/identity.h"

namespace kelvor {

std::filesystem::path member_file_path(const std::filesystem::path& folder, MachinePort& machine) {
    return folder / ("kelvor-" + household_device_id(machine) + ".json");
}

std::filesystem::path member_temp_path(const std::filesystem::path& member_file) {
    auto tmp = member_file;
    // Replaces just the last extension: "kelvor-x.json" becomes "kelvor-x.json.tmp". The name
    // stays in the same folder, so a rename onto the member file does not cross filesystems.
    tmp.replace_extension("json.tmp");
    return tmp;
}

// ---------------------------------------------------------------------------------------------------
// Writing

std::string format_json_double(double value) {
    // JSON has no notation for NaN or infinity, so they become null.
    if (!std::isfinite(value)) return "null";
    // Zero has no leading digit to place, so it is answered before the digit layout; the sign of
    // negative zero is kept.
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
    // Gathers the digits without the point, so that only `digits` and `exponent` matter from here
    // on: 1234.5 arrives as "1.2345e+03" and gives "12345" and 3.
    for (size_t i = pos; i < e; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus sign, so a '+' is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;    // |value| = digits * 10^k
    // Whole numbers below 10^16 keep a ".0" so that they still read back as floating point. 1500
    // has digits "15", kk 4 and k 2, which gives "15" + "00" + ".0".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: for 1234.5, kk is 4, so "1234" goes before it and "5"
        // after it.
        out.append(digits, 0, static_cast<size_t>(kk));
        out += '.';
        out.append(digits, static_cast<size_t>(kk), std::string::npos);
    } else if (kk > -5 && kk <= 0) {
        // Small fractions get -kk zeros after the point: 0.00012 has digits "12" and kk -3, which
        // gives "0." + "000" + "12". The smallest power of ten written this way is 0.00001 (kk
        // -4).
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += digits;
    } else {
        // Everything else takes exponent form, with no plus sign or padding: 1e16 (kk 17) is
        // "1e16" and 0.00000015 (kk -6) is "1.5e-7".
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

// Appends a quoted JSON string. Invalid UTF-8 is sanitized first, and `cleaned` lives outside the
// branch because `raw` then points into it.
void write_string(std::string_view raw, std::string& out) {
    std::string cleaned;
    if (!is_valid_utf8(raw)) {
        cleaned = utf8_sanitized(std::string(raw));
        raw = cleaned;
    }
    out += '"';
    size_t plain = 0;  // start of the run of characters written as they are
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        // Only control characters, quotes and backslashes end a run. Bytes of multi-byte
        // characters are 0x80 or above, so they pass through unescaped.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(raw.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\u{:04x}", c);
        }
    }
    // Writes the run after the last escape, or the whole string when nothing needed escaping.
    out.append(raw.data() + plain, raw.size() - plain);
    out += '"';
}

// Writes JSON in the compact form or in the pretty form (two spaces a level, one entry a line).
class Emitter {
public:
    // Keeps a reference to the output and only appends, so the string must outlive the Emitter and
    // may already hold text.
    Emitter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

    // Does not write a separator itself: the caller first calls element() or key() when the
    // bracket opens a nested value. Each open needs its matching close, since first_ also gives
    // the indent depth.
    void open(char bracket) {
        out_ += bracket;
        first_.push_back(true);
    }
    void close(char bracket) {
        bool empty = first_.back();
        first_.pop_back();
        // The level is popped before the line break, so the closing bracket lines up with its
        // parent. An empty list stays "[]" on one line.
        if (pretty_ && !empty) newline();
        out_ += bracket;
    }
    // Before each array element.
    void element() {
        // The comma goes in front of every entry but the first of its level, so no trailing comma
        // can appear.
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        if (pretty_) newline();
    }
    // A key of the application's records: plain ASCII, nothing to escape.
    template <size_t N>
    void key(const char (&name)[N]) {
        // A key is the separated entry of an object; the value that follows must be written
        // without another element() call.
        element();
        out_ += '"';
        // N counts the literal's terminating zero, which is left out.
        out_.append(name, N - 1);
        out_ += pretty_ ? "\": " : "\":";
    }
    // Any other key.
    void key(const std::string& name) {
        element();
        write_string(name, out_);
        out_ += pretty_ ? ": " : ":";
    }

    void text(std::string_view value) { write_string(value, out_); }
    void text(const std::string& value) { write_string(value, out_); }
    // Without this overload a plain C string would convert equally well to several of the others,
    // and the call would be ambiguous.
    void text(const char* value) { write_string(value, out_); }
    void text(const std::optional<std::string_view>& value) {
        if (value) write_string(*value, out_);
        else null();
    }
    void text(const std::optional<std::string>& value) {
        if (value) write_string(*value, out_);
        else null();
    }
    void integer(int64_t value) {
        // The longest 64-bit value, sign included, takes 20 characters, so to_chars cannot run out
        // of room.
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, static_cast<size_t>(end - digits));
    }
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
                // Sorting pointers avoids copying the keys. The explicit order makes the text
                // independent of how the Json object keeps its keys, which the digests rely on.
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
            // Unsigned values may exceed the signed 64-bit range, so they do not go through
            // integer().
            case Json::value_t::number_unsigned: out_ += std::to_string(value.get<uint64_t>()); break;
            case Json::value_t::number_float: out_ += format_json_double(value.get<double>()); break;
            default: null(); break;
        }
    }

    // An Item, or an ItemView of an export row: the same fields under the same names.
    template <typename ItemLike>
    void item(const ItemLike& it) {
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

    // write_one writes just the value; the separator before it comes from here.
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
        // Indents by the number of levels open at this moment, two spaces each.
        out_.append(first_.size() * 2, ' ');
    }
    std::string& out_;
    bool pretty_;
    std::vector<char> first_;  // per open level: nothing written in it yet (bytes, not packed bits)
};

}  // namespace

std::string write_member_file(const FileContent& content) {
    std::string out;
    // A rough size estimate that saves regrowth; longer content still fits.
    out.reserve(512 + content.deadlines.size() * 700 + content.tombstones.size() * 90);
    Emitter json(out, true);
    json.open('{');
    json.key("app"); json.text(content.app);
    json.key("version"); json.integer(static_cast<int64_t>(content.version));
    json.key("device"); json.text(content.device);
    json.key("deviceName"); json.text(content.device_name);
    // The export time, device and version appear only in the file. The hashed text leaves them
    // out, so exporting the same data later does not alter its digest.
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
    // Three lists inside one outer array, in the order items, tombstones, themes; with no data the
    // text is "[[],[],[]]".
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

namespace {

// The export's text hashed piece by piece as it is written, rather than kept whole.
struct HashedText {
    Sha256 hashing;
    std::string text;

    // Reserves 128 KiB, twice the flush threshold, so the entry that crosses 64 KiB normally fits
    // without regrowth.
    HashedText() { text.reserve(1 << 17); }
    void flush(bool always = false) {
        // Below 64 KiB the text waits for more, unless `always` asks for the remainder to be
        // hashed.
        if (!always && text.size() < (1 << 16)) return;
        hashing.update(text);
        // Emptying the buffer between entries is harmless to the Emitter, because its commas and
        // nesting depend on first_ and not on the text already written.
        text.clear();
    }
    std::string hex() {
        // The tail below the threshold is still in the buffer and would otherwise be missing from
        // the digest.
        flush(true);
        return hashing.hex();
    }
};

// Everything after the items: ",[tombs],[themes]]".
void hash_tombs_and_themes(HashedText& out, Emitter& json, const std::vector<Tomb>& tombs,
                           const std::vector<Json>& themes) {
    out.text += ',';
    json.list(tombs, [&](const Tomb& t) {
        json.tomb(t);
        out.flush();
    });
    out.text += ',';
    // Themes are not flushed one by one; they stay in the buffer until hex() hashes the rest.
    json.list(themes, [&](const Json& theme) { json.sorted(theme); });
    out.text += ']';
}

}  // namespace

std::string household_hash(const std::vector<Item>& items, const std::vector<Tomb>& tombs,
                           const std::vector<Json>& themes) {
    // The same text as export_text.
    HashedText out;
    out.text += '[';
    Emitter json(out.text, false);
    json.list(items, [&](const Item& it) {
        json.item(it);
        out.flush();
    });
    hash_tombs_and_themes(out, json, tombs, themes);
    return out.hex();
}

// ---------------------------------------------------------------------------------------------------
// Export from the database

namespace {

// The view points into SQLite's memory and ends with the next step or reset. The text is fetched
// before its size, because sqlite3_column_bytes then reports the length of that same form. A null
// pointer gives an empty view.
std::string_view column_view(const Statement& row, int col) {
    const unsigned char* text = sqlite3_column_text(row.get(), col);
    int size = sqlite3_column_bytes(row.get(), col);
    return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string_view();
}

std::expected<std::string_view, std::string> required_text(const Statement& row, int col, const char* name) {
    // Checked before the text is fetched, since SQLite would otherwise quietly convert a number to
    // text.
    if (row.column_type(col) != SQLITE_TEXT) {
        return std::unexpected(fmt::format("Invalid column type {} at index: {}, name: {}",
                                           row.is_null(col) ? "Null" : "non-text", col, name));
    }
    return column_view(row, col);
}

std::expected<std::optional<std::string_view>, std::string> optional_text(const Statement& row, int col, const char* name) {
    if (row.is_null(col)) return std::optional<std::string_view>();
    auto text = required_text(row, col, name);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string_view>(*text);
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
    // An integer is accepted as well, so an amount stored as a whole number is still read.
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        return std::unexpected(fmt::format("Invalid column type at index: {}, name: {}", col, name));
    }
    return std::optional<double>(row.column_double(col));
}

// Placing a column's value into an Item (copied) or an ItemView (viewed).
void put(std::string& field, std::string_view value) { field.assign(value); }
// Stores only the view, so the field is valid no longer than the row it came from.
void put(std::string_view& field, std::string_view value) { field = value; }
void put(std::optional<std::string>& field, const std::optional<std::string_view>& value) {
    if (value) field.emplace(*value);
    else field.reset();
}
void put(std::optional<std::string_view>& field, const std::optional<std::string_view>& value) { field = value; }
// Serves the optional numbers; for optional texts the plain overloads above are chosen.
template <typename T>
void put(std::optional<T>& field, const std::optional<T>& value) {
    field = value;
}

// A whole-number JSON value that fits a signed 64-bit integer.
std::optional<int64_t> as_int64(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t n = value.get<uint64_t>();
        // Unsigned values above the signed maximum fall through to nullopt instead of wrapping to
        // a negative number.
        if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
    }
    return std::nullopt;
}

// "[30,7,1,0]" as the store writes it; nullopt for anything else (read by the full reader then).
std::optional<std::vector<int64_t>> plain_integer_list(std::string_view text) {
    // The size check comes first, because a lone "[" or an empty text would break the bounds used
    // below.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<int64_t> days;
    size_t i = 1;
    const size_t end = text.size() - 1;
    if (i == end) return days;
    while (true) {
        size_t start = i;
        if (i < end && text[i] == '-') ++i;
        size_t digits = i;
        while (i < end && text[i] >= '0' && text[i] <= '9') ++i;
        // Refuses a missing number (as in "[1,]"), leading zeros, which JSON forbids, and more
        // than 18 digits. Any 18-digit value fits in int64_t, so the conversion below cannot
        // overflow.
        if (i == digits || i - digits > 18 || (text[digits] == '0' && i - digits > 1)) return std::nullopt;
        int64_t value = 0;
        std::from_chars(text.data() + start, text.data() + i, value);
        days.push_back(value);
        if (i == end) return days;
        // Spaces, fractions and exponents stop here too, and leave the text to the full reader.
        if (text[i] != ',') return std::nullopt;
        ++i;
    }
}

std::vector<int64_t> reminders_column(const Statement& row, int col) {
    if (row.column_type(col) != SQLITE_TEXT) return {};
    const std::string_view column = column_view(row, col);
    // The fast path skips building a Json value for the usual form of the list.
    if (auto plain = plain_integer_list(column)) return std::move(*plain);
    auto parsed = read_json(column, JsonLimits{.max_depth = 4, .max_bytes = 1 << 20});
    if (!parsed || !parsed->is_array()) return {};
    std::vector<int64_t> days;
    days.reserve(parsed->size());
    for (const auto& value : *parsed) {
        auto n = as_int64(value);
        // One entry that is not a fitting whole number empties the whole list, rather than keeping
        // part of it.
        if (!n) return {};
        days.push_back(*n);
    }
    return days;
}

}  // namespace

namespace {

// One export row into an Item or an ItemView, with the same checks and error texts for both.
template <typename ItemLike>
std::expected<void, std::string> fill_export_item(const Statement& row, ItemLike& it) {
// Returns from the enclosing function on error, otherwise lets put() choose between copying and
// viewing by the field's type.
#define KELVOR_TAKE(field, expr)                                  \
    do {                                                          \
        auto taken = (expr);                                      \
        if (!taken) return std::unexpected(taken.error());        \
        put(it.field, *taken);                                    \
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
    // The same ItemView serves row after row in export_digest, so the previous row's steps must go
    // even when this column holds none.
    it.checklist.clear();
    if (row.column_type(14) == SQLITE_TEXT) {
        auto steps = parse_steps_json(column_view(row, 14));
        if (steps) it.checklist = std::move(*steps);
    }
    KELVOR_TAKE(updated_at, required_text(row, 15, "updated_at"));
    KELVOR_TAKE(end_date, optional_text(row, 16, "end_date"));
    KELVOR_TAKE(theme, optional_text(row, 17, "theme"));
    KELVOR_TAKE(repeat_weeks, optional_integer(row, 18, "repeat_weeks"));
#undef KELVOR_TAKE
    return {};
}

// An export row seen in place: its texts point into the statement's current row.
struct ItemView {
    std::string_view uid, kind, title, category, due_date;
    std::optional<std::string_view> due_time, start_date;
    std::optional<int64_t> recurrence_months;
    std::vector<int64_t> reminders;
    std::optional<std::string_view> hint, notes;
    std::optional<double> amount;
    std::string_view status;
    std::optional<std::string_view> completed_at;
    std::vector<Step> checklist;
    std::string_view updated_at;
    std::optional<std::string_view> end_date, theme;
    std::optional<int64_t> repeat_weeks;
};

}  // namespace

// Copies the texts, so the Item remains valid after the statement steps on.
std::expected<Item, std::string> read_export_item(const Statement& row) {
    Item it;
    if (auto filled = fill_export_item(row, it); !filled) return std::unexpected(filled.error());
    return it;
}

// Hashes the export without building a vector of Items. The result equals household_hash over
// export_items, read_tombstones and read_themes for the same database content.
std::expected<std::string, std::string> export_digest(sqlite3* db) {
    auto stmt = Statement::prepare(db, EXPORT_QUERY);
    if (!stmt) return std::unexpected(stmt.error());
    HashedText out;
    // Opens the outer array and the item list by hand, so the Emitter knows of no open level here
    // and the commas between items come from `first`.
    out.text += "[[";
    Emitter json(out.text, false);
    ItemView view;
    bool first = true;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (auto filled = fill_export_item(*stmt, view); !filled) {
            stmt->reset();
            return std::unexpected(filled.error());
        }
        if (!first) out.text += ',';
        first = false;
        // Must happen before the next step, which invalidates the texts in `view`.
        json.item(view);
        out.flush();
    }
    out.text += ']';
    auto tombs = read_tombstones(db);
    if (!tombs) return std::unexpected(tombs.error());
    auto themes = read_themes(db);
    if (!themes) return std::unexpected(themes.error());
    // Adds the separators, both remaining lists and the outer closing bracket.
    hash_tombs_and_themes(out, json, *tombs, *themes);
    return out.hex();
}

// Any unreadable row fails the whole export, so a caller never takes a partial list for the full
// one.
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
    // The sort fixes the order of the tombstones in the text, so equal content gives an equal
    // digest whatever order the rows were stored in.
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

std::optional<std::vector<Json>> parse_themes(std::string_view text) {
    auto parsed = read_json(text, JsonLimits{.max_depth = 128, .max_bytes = THEMES_MAX_BYTES});
    if (!parsed || !parsed->is_array()) return std::nullopt;
    // Moves the array out of the parsed value instead of copying each theme.
    return std::move(parsed->get_ref<Json::array_t&>());
}

std::expected<std::vector<Json>, std::string> read_themes(sqlite3* db) {
    auto stmt = Statement::prepare(db, "SELECT value FROM settings WHERE key = 'themes'");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    // No stored setting means no themes, which is not an error; a stored value that is not a
    // readable JSON array is one, reported below.
    if (!*row) return std::vector<Json>{};
    std::optional<std::vector<Json>> themes;
    // The view points into the current row, so parsing comes before the reset.
    if (stmt->column_type(0) == SQLITE_TEXT) themes = parse_themes(column_view(*stmt, 0));
    stmt->reset();
    if (!themes) return std::unexpected(std::string(THEMES_UNREADABLE));
    return std::move(*themes);
}

// Counts the bytes of the compact JSON array without keeping it whole. Two themes of 10 and 12
// bytes give 2 brackets + 1 comma + 22 = 25.
size_t themes_text_size(const std::vector<Json>& themes) {
    size_t size = 2 + (themes.empty() ? 0 : themes.size() - 1);  // the brackets and the commas
    std::string one;
    for (const Json& theme : themes) {
        // One buffer is reused, so memory follows the largest theme rather than the sum.
        one.clear();
        Emitter json(one, false);
        json.sorted(theme);
        size += one.size();
    }
    return size;
}

}  // namespace kelvor

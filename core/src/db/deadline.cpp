/*
 * Turns rows of the deadlines table into Deadline values, and Deadline values into JSON, either as
 * a Json object or as text written directly. List queries share one loop that steps the statement,
 * reads each row by column position and hands the result to a callback, while the lookup by id
 * reads its single row itself. Reminders and checklists are stored as JSON text in their columns:
 * unreadable text there falls back to a default or an empty list, whereas the checklist parsers
 * themselves report an error. The object builder and the direct writer must keep the same members
 * in the same order. The caller owns the database handle throughout.
 */
#include "db/deadline.h"

#include "db/json_object.h"
#include "db/row_reader.h"

#include <fmt/format.h>

#include <charconv>
#include <climits>
#include <functional>

namespace kelvor {
namespace {

// Exactly the four characters JSON counts as white space; isspace would also let vertical tabs and
// form feeds through.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a whole text as a JSON array of integers that fit in 64 bits (white space allowed around the
// tokens); nullopt otherwise.
std::optional<std::vector<int64_t>> parse_integer_array(std::string_view text) {
    size_t pos = 0;
    auto skip = [&] {
        while (pos < text.size() && is_json_space(text[pos])) ++pos;
    };
    skip();
    if (pos >= text.size() || text[pos] != '[') return std::nullopt;
    ++pos;
    std::vector<int64_t> values;
    skip();
    // "[]" is a valid empty list, handled apart because the loop below demands a number after each
    // comma and at its start; that is also why "[1,]" is refused.
    if (pos < text.size() && text[pos] == ']') {
        ++pos;
    } else {
        while (true) {
            skip();
            bool negative = false;
            // No white space is skipped after the sign, so "- 5" finds no digit and is refused, as
            // in JSON.
            if (pos < text.size() && text[pos] == '-') {
                negative = true;
                ++pos;
            }
            size_t start = pos;
            // Accumulate as a negative number so that INT64_MIN fits.
            int64_t value = 0;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                int digit = text[pos] - '0';
                // Tests before multiplying, since signed overflow is undefined. With value
                // -922337203685477580, digit 8 passes and gives exactly INT64_MIN, while digit 9
                // makes the limit -922337203685477579 and the number is refused.
                if (value < (INT64_MIN + digit) / 10) return std::nullopt;
                value = value * 10 - digit;
                ++pos;
            }
            size_t digits = pos - start;
            if (digits == 0) return std::nullopt;
            if (digits > 1 && text[start] == '0') return std::nullopt;  // no leading zeros in JSON
            if (pos < text.size() && (text[pos] == '.' || text[pos] == 'e' || text[pos] == 'E')) {
                return std::nullopt;  // a number with a fraction or exponent is not an integer
            }
            if (!negative) {
                // 9223372036854775808 without a sign accumulates to INT64_MIN, whose positive
                // counterpart does not exist in 64 bits, so it has to be refused before the
                // negation.
                if (value == INT64_MIN) return std::nullopt;
                value = -value;
            }
            values.push_back(value);
            skip();
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            if (pos < text.size() && text[pos] == ']') {
                ++pos;
                break;
            }
            return std::nullopt;
        }
    }
    skip();
    // Anything left after the closing bracket makes the whole text invalid, so "[1] 2" gives
    // nullopt and not a list of one.
    if (pos != text.size()) return std::nullopt;
    return values;
}

// An absent value becomes JSON null, so the member stays in the object instead of disappearing.
template <typename T>
Json optional_json(std::optional<T>&& value) {
    if (!value) return nullptr;
    return Json(std::move(*value));
}

// Serves both overloads of deadline_json: with an lvalue each text is copied, with an rvalue it is
// moved out. Forwarding d repeatedly is sound because each expression takes one member only, and
// no text member is read again after it was forwarded.
template <typename D>
Json build_deadline_json(D&& d) {
    // Room for the 23 members appended below; adjust the number when adding one, and add the same
    // member at the same place in write_deadline_json.
    Json object = json_object_with_room(23);
    append_member(object, "id", d.id);
    append_member(object, "kind", std::forward<D>(d).kind);
    append_member(object, "title", std::forward<D>(d).title);
    append_member(object, "category", std::forward<D>(d).category);
    append_member(object, "dueDate", std::forward<D>(d).due_date);
    append_member(object, "dueTime", optional_json(std::optional<std::string>(std::forward<D>(d).due_time)));
    append_member(object, "startDate", optional_json(std::optional<std::string>(std::forward<D>(d).start_date)));
    append_member(object, "recurrenceMonths", optional_json(std::optional<int64_t>(d.recurrence_months)));
    append_member(object, "reminders", Json(d.reminders));
    append_member(object, "hint", optional_json(std::optional<std::string>(std::forward<D>(d).hint)));
    append_member(object, "notes", optional_json(std::optional<std::string>(std::forward<D>(d).notes)));
    append_member(object, "amount", optional_json(std::optional<double>(d.amount)));
    append_member(object, "hasPhoto", d.has_photo);
    append_member(object, "uid", std::forward<D>(d).uid);
    append_member(object, "checklist", steps_json(d.checklist));
    append_member(object, "attachments", d.attachments);
    append_member(object, "status", std::forward<D>(d).status);
    append_member(object, "completedAt",
                  optional_json(std::optional<std::string>(std::forward<D>(d).completed_at)));
    append_member(object, "createdAt", std::forward<D>(d).created_at);
    append_member(object, "updatedAt", std::forward<D>(d).updated_at);
    append_member(object, "endDate", optional_json(std::optional<std::string>(std::forward<D>(d).end_date)));
    append_member(object, "theme", optional_json(std::optional<std::string>(std::forward<D>(d).theme)));
    append_member(object, "repeatWeeks", optional_json(std::optional<int64_t>(d.repeat_weeks)));
    return object;
}

std::string dump_compact(const Json& value) { return to_text(value); }

// Rows are handed over one at a time while the statement is still open, so a long table need not
// be held in memory. If a later row fails, take has already received the earlier ones and nothing
// is withdrawn.
std::expected<void, std::string> visit_deadlines(sqlite3* db, const std::string& sql,
                                                 const std::function<void(Deadline&&)>& take) {
    auto stmt = Statement::prepare(db, sql);
    if (!stmt) return std::unexpected(stmt.error());
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        auto deadline = read_deadline_row(*stmt);
        if (!deadline) {
            // The statement stopped in the middle of its rows; resetting it ends the read before
            // the error is returned.
            stmt->reset();
            return std::unexpected(deadline.error());
        }
        take(std::move(*deadline));
    }
}

// All or nothing: when any row fails, the rows gathered so far are dropped and only the error is
// returned.
std::expected<std::vector<Deadline>, std::string> query_deadlines(sqlite3* db, const std::string& sql) {
    std::vector<Deadline> list;
    auto ok = visit_deadlines(db, sql, [&](Deadline&& d) { list.push_back(std::move(d)); });
    if (!ok) return std::unexpected(ok.error());
    return list;
}

// The comparison status = 'done' yields 0 or 1, so done deadlines sort last and each group runs by
// due date. The index idx_deadlines_snapshot_order is built on this same expression; SQLite can
// use it for the sort only while both are written alike.
std::string all_deadlines_sql() {
    return fmt::format("SELECT {} FROM deadlines ORDER BY status = 'done', due_date ASC", DEADLINE_COLUMNS);
}

}  // namespace

// Only unreadable text brings the defaults back. "[]" parses as an empty list and stays empty, so
// a deadline without reminders does not regain them.
std::vector<int64_t> read_reminders_column(std::string_view text) {
    auto parsed = parse_integer_array(text);
    return parsed ? std::move(*parsed) : DEFAULT_REMINDERS;
}

// Columns are read by number, so DEADLINE_COLUMNS must list them in the order used here, 0 to 22.
// A new column belongs at the end of both; inserting one in the middle would shift every later
// field.
std::expected<Deadline, std::string> read_deadline_row(const Statement& stmt) {
    RowReader r(stmt);
    Deadline d;
    d.id = r.integer(0);
    d.kind = r.text(1);
    d.title = r.text(2);
    d.category = r.text(3);
    d.due_date = r.text(4);
    d.start_date = r.opt_text(5);
    d.recurrence_months = r.opt_integer(6);
    std::string reminders = r.text(7);
    d.hint = r.opt_text(8);
    d.notes = r.opt_text(9);
    d.amount = r.opt_number(10);
    d.has_photo = r.integer(11) != 0;
    d.status = r.text(12);
    d.completed_at = r.opt_text(13);
    d.created_at = r.text(14);
    d.updated_at = r.text(15);
    d.due_time = r.opt_text(16);
    // A null uid becomes an empty string, because the field itself is not optional.
    d.uid = r.opt_text(17).value_or("");
    auto checklist = r.opt_text(18);
    d.attachments = r.integer(19);
    d.end_date = r.opt_text(20);
    d.theme = r.opt_text(21);
    d.repeat_weeks = r.opt_integer(22);
    // Read faults are gathered by the reader and checked once, after the last column and before
    // the two JSON texts are parsed. A fault here refuses the row, while bad JSON in reminders or
    // checklist does not.
    if (r.error()) return std::unexpected(*r.error());
    auto parsed = parse_integer_array(reminders);
    d.reminders = parsed ? std::move(*parsed) : DEFAULT_REMINDERS;
    d.checklist = read_checklist_column(checklist);
    return d;
}

std::expected<std::vector<Deadline>, std::string> list_active_deadlines(sqlite3* db) {
    return query_deadlines(
        db, fmt::format("SELECT {} FROM deadlines WHERE status = 'active' ORDER BY due_date ASC", DEADLINE_COLUMNS));
}

std::expected<std::vector<Deadline>, std::string> list_all_deadlines(sqlite3* db) {
    return query_deadlines(db, all_deadlines_sql());
}

std::expected<void, std::string> for_each_deadline(sqlite3* db, const std::function<void(Deadline&&)>& take) {
    return visit_deadlines(db, all_deadlines_sql(), take);
}

// The condition is pasted into the statement as SQL and nothing is bound afterwards, so it must be
// complete SQL with no parameters. No order is added: a caller that needs one has to put ORDER BY
// at the end of the condition.
std::expected<std::vector<Deadline>, std::string> list_deadlines_where(sqlite3* db, std::string_view condition) {
    return query_deadlines(db, fmt::format("SELECT {} FROM deadlines WHERE {}", DEADLINE_COLUMNS, condition));
}

// Every failure, whether in preparing, stepping or reading the row, comes back as
// DEADLINE_NOT_FOUND; the underlying SQLite message is not passed on. The SQL text is formatted
// once and reused by later calls.
std::expected<Deadline, std::string> load_deadline(sqlite3* db, int64_t id, StatementCache* cache) {
    static const std::string sql = fmt::format("SELECT {} FROM deadlines WHERE id = ?1", DEADLINE_COLUMNS);
    auto stmt = Statement::prepare(db, sql, cache);
    if (!stmt) return std::unexpected(std::string(DEADLINE_NOT_FOUND));
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row || !*row) return std::unexpected(std::string(DEADLINE_NOT_FOUND));
    auto deadline = read_deadline_row(*stmt);
    // Only one row is stepped, so the statement has not reached its end. It is reset before the
    // result is examined, which ends the read whether or not the row was readable.
    stmt->reset();
    if (!deadline) return std::unexpected(std::string(DEADLINE_NOT_FOUND));
    return deadline;
}

Json deadline_json(const Deadline& deadline) { return build_deadline_json(deadline); }
Json deadline_json(Deadline&& deadline) { return build_deadline_json(std::move(deadline)); }

namespace {

// The longest value, -9223372036854775808, takes 20 characters, so 24 are enough and the error
// code needs no check. to_chars adds no terminator, hence the append by range.
void write_integer(std::string& out, int64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

// Writes null for an absent text, matching optional_json, so both forms of a deadline keep the
// member.
void write_optional_text(std::string& out, const std::optional<std::string>& text) {
    if (text) append_json_string(out, *text);
    else out += "null";
}

void write_optional_integer(std::string& out, const std::optional<int64_t>& value) {
    if (value) write_integer(out, *value);
    else out += "null";
}

}  // namespace

// Written straight to text, member by member, with the same bytes as the object's compact text.
void write_deadline_json(const Deadline& d, std::string& out) {
    out += "{\"id\":";
    write_integer(out, d.id);
    out += ",\"kind\":";
    append_json_string(out, d.kind);
    out += ",\"title\":";
    append_json_string(out, d.title);
    out += ",\"category\":";
    append_json_string(out, d.category);
    out += ",\"dueDate\":";
    append_json_string(out, d.due_date);
    out += ",\"dueTime\":";
    write_optional_text(out, d.due_time);
    out += ",\"startDate\":";
    write_optional_text(out, d.start_date);
    out += ",\"recurrenceMonths\":";
    write_optional_integer(out, d.recurrence_months);
    // The shared field writers put out their own key but no comma, so it is written here; the same
    // goes for amount and checklist below. The other members carry the comma inside their key
    // literal.
    out += ',';
    write_reminders_field_compact(d.reminders, out);
    out += ",\"hint\":";
    write_optional_text(out, d.hint);
    out += ",\"notes\":";
    write_optional_text(out, d.notes);
    out += ',';
    write_amount_field_compact(d.amount, out);
    out += d.has_photo ? ",\"hasPhoto\":true" : ",\"hasPhoto\":false";
    out += ",\"uid\":";
    append_json_string(out, d.uid);
    out += ',';
    write_checklist_field_compact(d.checklist, out);
    out += ",\"attachments\":";
    write_integer(out, d.attachments);
    out += ",\"status\":";
    append_json_string(out, d.status);
    out += ",\"completedAt\":";
    write_optional_text(out, d.completed_at);
    out += ",\"createdAt\":";
    append_json_string(out, d.created_at);
    out += ",\"updatedAt\":";
    append_json_string(out, d.updated_at);
    out += ",\"endDate\":";
    write_optional_text(out, d.end_date);
    out += ",\"theme\":";
    write_optional_text(out, d.theme);
    out += ",\"repeatWeeks\":";
    write_optional_integer(out, d.repeat_weeks);
    out += '}';
}

// Writes key and value without a leading comma, so that the caller decides where the field stands.
// An empty list gives "reminders":[].
void write_reminders_field_compact(const std::vector<int64_t>& reminders, std::string& out) {
    out += "\"reminders\":[";
    for (size_t i = 0; i < reminders.size(); ++i) {
        if (i > 0) out += ',';
        write_integer(out, reminders[i]);
    }
    out += ']';
}

void write_amount_field_compact(const std::optional<double>& amount, std::string& out) {
    out += "\"amount\":";
    // The number goes through the same Json conversion as in the object form, so both forms print
    // an amount with identical digits.
    out += amount ? dump_compact(Json(*amount)) : std::string("null");
}

void write_checklist_field_compact(const std::vector<Step>& steps, std::string& out) {
    out += "\"checklist\":";
    write_steps_json(steps, out);
}

// The object counterpart of write_steps_json: member order must stay text, then done, in both, or
// the two forms of a deadline would differ.
Json steps_json(const std::vector<Step>& steps) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(steps.size());
    for (const auto& step : steps) {
        Json object = json_object_with_room(2);
        append_member(object, "text", step.text);
        append_member(object, "done", step.done);
        array.push_back(std::move(object));
    }
    return array;
}

// Both members are written even when done is false, so a step read back never relies on the
// default for a missing done.
void write_step_json(const Step& step, std::string& out) {
    out += "{\"text\":";
    append_json_string(out, step.text);
    out += step.done ? ",\"done\":true}" : ",\"done\":false}";
}

void write_steps_json(const std::vector<Step>& steps, std::string& out) {
    out += '[';
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) out += ',';
        write_step_json(steps[i], out);
    }
    out += ']';
}

// The bare array without a key, in the form parse_integer_array reads back: 30, 7, 1, 0 becomes
// [30,7,1,0], and an empty list becomes [].
void write_reminders(const std::vector<int64_t>& reminders, std::string& out) {
    out += '[';
    for (size_t i = 0; i < reminders.size(); ++i) {
        if (i > 0) out += ',';
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, reminders[i]).ptr;
        out.append(digits, static_cast<size_t>(end - digits));
    }
    out += ']';
}

std::string encode_reminders(const std::vector<int64_t>& reminders) {
    std::string out;
    write_reminders(reminders, out);
    return out;
}

// An empty checklist gives nullopt rather than "[]"; read_checklist_column turns an absent text
// back into an empty list, so the round trip holds.
std::optional<std::string> encode_checklist(const std::vector<Step>& steps) {
    if (steps.empty()) return std::nullopt;
    std::string out;
    write_steps_json(steps, out);
    return out;
}

// An unreadable checklist yields no steps instead of an error, so one damaged text does not stop
// its deadline from being listed.
std::vector<Step> read_checklist_column(const std::optional<std::string>& text) {
    if (!text) return {};
    auto steps = parse_steps_json(*text);
    return steps ? std::move(*steps) : std::vector<Step>{};
}

// Takes a document already parsed and accepts the same two shapes of step as StepsReader:
// {"text":"a","done":true} or ["a",true]. The first bad element refuses the whole list. Messages
// use the library's type names, such as object and number, where StepsReader says map and integer.
std::expected<std::vector<Step>, std::string> steps_from_json(const Json& value) {
    if (!value.is_array()) {
        return std::unexpected(fmt::format("invalid type: {}, expected a sequence", value.type_name()));
    }
    std::vector<Step> steps;
    steps.reserve(value.size());
    for (const auto& element : value) {
        Step step;
        if (element.is_object()) {
            auto text = element.find("text");
            if (text == element.end()) return std::unexpected(std::string("missing field `text`"));
            if (!text->is_string()) {
                return std::unexpected(fmt::format("invalid type: {}, expected a string", text->type_name()));
            }
            step.text = text->get<std::string>();
            auto done = element.find("done");
            // Without done the step keeps the default of Step; a done that is present must be a
            // boolean, so null is refused. Keys other than these two are ignored.
            if (done != element.end()) {
                if (!done->is_boolean()) {
                    return std::unexpected(fmt::format("invalid type: {}, expected a boolean", done->type_name()));
                }
                step.done = done->get<bool>();
            }
        } else if (element.is_array()) {
            // The short form holds the text and, optionally, done: one or two elements, no other
            // length.
            if (element.empty() || element.size() > 2) {
                return std::unexpected(fmt::format("invalid length {}, expected struct Step", element.size()));
            }
            if (!element[0].is_string()) {
                return std::unexpected(fmt::format("invalid type: {}, expected a string", element[0].type_name()));
            }
            step.text = element[0].get<std::string>();
            if (element.size() == 2) {
                if (!element[1].is_boolean()) {
                    return std::unexpected(
                        fmt::format("invalid type: {}, expected a boolean", element[1].type_name()));
                }
                step.done = element[1].get<bool>();
            }
        } else {
            return std::unexpected(fmt::format("invalid type: {}, expected struct Step", element.type_name()));
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

namespace {

// Reads a list of steps straight from the text, without building a document: "text" and "done" are
// checked as they arrive (type, repetition), other keys are skipped whatever they hold.
class StepsReader {
public:
    std::vector<Step> steps;
    std::optional<std::string> error;

    // Each scalar callback passes its type name, which serves the messages and also the boolean
    // check in scalar. Only string passes a text pointer, so a null pointer there means the value
    // is not a string. Returning false from a callback stops the parser.
    bool null() { return scalar("null", nullptr, false); }
    bool boolean(bool value) { return scalar("boolean", nullptr, value); }
    bool number_integer(Json::number_integer_t) { return scalar("integer", nullptr, false); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar("integer", nullptr, false); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return scalar("floating point", nullptr, false); }
    bool string(Json::string_t& value) { return scalar("string", &value, false); }
    bool binary(Json::binary_t&) { return scalar("bytes", nullptr, false); }

    bool start_object(std::size_t) {
        // Inside an ignored value, brackets are only counted. For {"x":{"y":[1]}}, open sets skip_
        // to 1 at the inner brace, the bracket raises it to 2, and the two closings bring it back
        // to 0, where step fields count again.
        if (skip_ > 0) return ++skip_, true;
        return open(true);
    }
    bool start_array(std::size_t) {
        if (skip_ > 0) return ++skip_, true;
        return open(false);
    }
    bool end_object() {
        if (skip_ > 0) return --skip_, true;
        return close(true);
    }
    bool end_array() {
        if (skip_ > 0) return --skip_, true;
        return close(false);
    }
    bool key(Json::string_t& name) {
        // Keys inside an ignored value must not reach key_ or the repetition flags: a nested
        // "text" is not the text of the step.
        if (skip_ > 0) return true;
        key_ = name;
        if (name == "text") {
            // Repetition is refused when the key arrives, before its value is seen, so neither the
            // first nor the last value silently wins.
            if (seen_text_) return fail("duplicate field `text`");
            seen_text_ = true;
        } else if (name == "done") {
            if (seen_done_) return fail("duplicate field `done`");
            seen_done_ = true;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (!error) error = e.what();
        return false;
    }

private:
    // Keeps the first message and returns false, so a callback can report and stop the parser in
    // one return.
    bool fail(std::string text) {
        if (!error) error = std::move(text);
        return false;
    }

    // Handles an opening bracket according to where it stands: outside the list only an array may
    // open, inside the list either shape starts a step, and inside a step a container is accepted
    // only under an unknown key.
    bool open(bool object) {
        const char* what = object ? "map" : "sequence";
        switch (depth_) {
            case 0:
                if (object) return fail("invalid type: map, expected a sequence");
                depth_ = 1;
                return true;
            case 1:
                // close moved the previous step out, so the step and all that was noted about it
                // must start afresh; otherwise the second step would fail as having a duplicate
                // text.
                step_ = Step{};
                step_is_object_ = object;
                seen_text_ = seen_done_ = false;
                index_ = 0;
                depth_ = 2;
                return true;
            default:
                if (step_is_object_) {
                    if (key_ == "text") return fail(fmt::format("invalid type: {}, expected a string", what));
                    if (key_ == "done") return fail(fmt::format("invalid type: {}, expected a boolean", what));
                    skip_ = 1;  // the value of a key that is not a step field
                    return true;
                }
                // In the short form each position is a field, so no nested value can be ignored.
                return fail(fmt::format("invalid type: {}, expected a step field", what));
        }
    }

    // The parser has already matched the brackets, so only completeness is left to check. A step
    // joins the list here, once its closing bracket is reached, and done may be absent in both
    // shapes.
    bool close(bool object) {
        if (depth_ == 2) {
            if (object && !seen_text_) return fail("missing field `text`");
            if (!object && index_ == 0) return fail("invalid length 0, expected struct Step");
            steps.push_back(std::move(step_));
            depth_ = 1;
            return true;
        }
        depth_ = 0;
        return true;
    }

    bool scalar(const char* what, Json::string_t* text, bool flag) {
        if (skip_ > 0) return true;
        if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected a sequence", what));
        if (depth_ == 1) return fail(fmt::format("invalid type: {}, expected struct Step", what));
        int field = -1;  // 0: text, 1: done, -1: ignored
        if (step_is_object_) {
            field = key_ == "text" ? 0 : key_ == "done" ? 1 : -1;
        } else {
            // In ["a",true,1] the first two elements take index 0 and 1, and the third finds
            // index_ at 2 and fails. It stops there, so the message says 3 even for a longer
            // array.
            if (index_ > 1) return fail("invalid length 3, expected struct Step with 2 elements");
            field = static_cast<int>(index_++);
        }
        if (field == 0) {
            if (!text) return fail(fmt::format("invalid type: {}, expected a string", what));
            // Moves the text out of the parser's buffer, which the library's callback interface
            // permits, and spares a copy.
            step_.text = std::move(*text);
        } else if (field == 1) {
            // The flag is false for the other scalar types too, so the type name is what tells a
            // real false from a null or a number.
            if (std::string_view(what) != "boolean") return fail(fmt::format("invalid type: {}, expected a boolean", what));
            step_.done = flag;
        }
        return true;
    }

    // 0 outside the list, 1 between steps, 2 inside a step.
    int depth_ = 0;
    // Open brackets within an ignored value; while it is above 0, keys and scalars are passed
    // over.
    int skip_ = 0;
    bool step_is_object_ = false;
    bool seen_text_ = false;
    bool seen_done_ = false;
    // Position of the next element in the short form; not used for a step written as an object.
    size_t index_ = 0;
    // The latest key of the current step, kept because the parser delivers a key and its value in
    // separate calls.
    std::string key_;
    Step step_;
};

}  // namespace

// The parser also demands that nothing follows the list, and an empty text is a syntax error. On
// failure the steps read so far are discarded with the reader.
std::expected<std::vector<Step>, std::string> parse_steps_json(std::string_view text) {
    StepsReader reader;
    bool ok = Json::sax_parse(text.begin(), text.end(), &reader);
    if (!ok || reader.error) return std::unexpected(reader.error.value_or("invalid JSON"));
    // The move is spelled out because steps is a member of a local object, which a plain return
    // would copy.
    return std::move(reader.steps);
}

}  // namespace kelvor

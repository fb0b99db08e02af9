/*
 * Takes a deadline from the interface's JSON to a stored row and back. deserialize_deadline_input
 * checks only keys and JSON types and fills a DeadlineInput; upsert_deadline then has check_input
 * turn that into a Row of normalised column values before it touches the database. After that
 * comes an INSERT or an UPDATE, depending on whether an id was sent, then the photo steps, which
 * need the row's id, and last a fresh read that gives the returned Deadline. Failures travel as
 * French text in std::expected, and the first one ends the save.
 */
#include "db/save.h"

#include <fmt/format.h>

#include <algorithm>

#include "db/attachments.h"
#include "db/settings.h"
#include "db/sqlite.h"

namespace kelvor {
namespace {

using Fail = std::unexpected<std::string>;

// A non-negative integer from parsed JSON is held as unsigned, so only that form can exceed the
// signed range. Without the bound, 9223372036854775808 would pass as an integer and turn negative
// in get<int64_t>(). A number written as 1.0 is a float and is refused.
bool fits_int64(const Json& v) {
    if (!v.is_number_integer()) return false;
    return !v.is_number_unsigned() || v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX);
}

// Typed reading of one input object; the first wrong key is reported.
class InputReader {
public:
    explicit InputReader(const Json& object) : object_(object) {}

    // nullptr when the key is absent or null.
    const Json* find(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    // Searches object_ directly instead of through find(), so a null counts as present with the
    // wrong type: the message says the text was expected and null received, not that the key is
    // missing.
    std::string required_text(const char* key) {
        auto it = object_.find(key);
        if (it == object_.end()) {
            fail(fmt::format("champ « {} » manquant", key));
            return {};
        }
        if (!it->is_string()) {
            fail(fmt::format("champ « {} » : texte attendu, reçu {}", key, it->type_name()));
            return {};
        }
        return it->get<std::string>();
    }

    std::optional<std::string> text(const char* key) {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) {
            fail(fmt::format("champ « {} » : texte attendu, reçu {}", key, v->type_name()));
            return std::nullopt;
        }
        return v->get<std::string>();
    }

    std::optional<int64_t> integer(const char* key) {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!fits_int64(*v)) {
            fail(fmt::format("champ « {} » : entier attendu", key));
            return std::nullopt;
        }
        return v->get<int64_t>();
    }

    // Integers are accepted too: 12 is read as 12.0.
    std::optional<double> number(const char* key) {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_number()) {
            fail(fmt::format("champ « {} » : nombre attendu, reçu {}", key, v->type_name()));
            return std::nullopt;
        }
        return v->get<double>();
    }

    bool boolean(const char* key) {
        const Json* v = find(key);
        if (!v) return false;
        if (!v->is_boolean()) {
            fail(fmt::format("champ « {} » : booléen attendu, reçu {}", key, v->type_name()));
            return false;
        }
        return v->get<bool>();
    }

    // An empty list is valid. A single element that is not a 64-bit integer discards the whole
    // list, so no partial result gets out.
    std::vector<int64_t> required_integers(const char* key) {
        auto it = object_.find(key);
        if (it == object_.end()) {
            fail(fmt::format("champ « {} » manquant", key));
            return {};
        }
        if (!it->is_array()) {
            fail(fmt::format("champ « {} » : liste d'entiers attendue, reçu {}", key, it->type_name()));
            return {};
        }
        std::vector<int64_t> values;
        values.reserve(it->size());
        for (const auto& element : *it) {
            if (!fits_int64(element)) {
                fail(fmt::format("champ « {} » : liste d'entiers attendue", key));
                return {};
            }
            values.push_back(element.get<int64_t>());
        }
        return values;
    }

    std::optional<std::vector<Step>> steps(const char* key) {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        auto steps = deserialize_steps(*v);
        if (!steps) {
            fail(fmt::format("champ « {} » : {}", key, steps.error()));
            return std::nullopt;
        }
        return std::move(*steps);
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    // Keeps the first error and ignores later ones. The readers return an empty value after a
    // failure, so a caller can read every key in a row and look at error() once at the end.
    void fail(std::string text) {
        if (!error_) error_ = std::move(text);
    }
    // Held by reference: the JSON object must outlive the reader.
    const Json& object_;
    std::optional<std::string> error_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "%H:%M" with one or two digits each, hour 0 to 23, minute 0 to 59; written back with two digits each.
std::optional<std::string> parse_time_of_day(std::string_view text) {
    size_t pos = 0;
    // Reads at most two digits from the shared pos and leaves pos on the first character it did
    // not take. For "123:00" it stops at the 3, which is not the expected colon, so the text is
    // refused; "7:5" gives 7 and 5, written back as "07:05".
    auto number = [&](int& value) {
        size_t start = pos;
        value = 0;
        while (pos < text.size() && is_digit(text[pos]) && pos - start < 2) value = value * 10 + (text[pos++] - '0');
        return pos > start;
    };
    int hour = 0, minute = 0;
    if (!number(hour) || pos >= text.size() || text[pos] != ':') return std::nullopt;
    ++pos;
    // The second test refuses anything after the minutes, such as the seconds in "12:30:00".
    if (!number(minute) || pos != text.size()) return std::nullopt;
    if (hour > 23 || minute > 59) return std::nullopt;
    return fmt::format("{:02}:{:02}", hour, minute);
}

// The values from 0 to 400, largest first, without repeats; [7, 1, 0] when none is left.
std::vector<int64_t> clean_reminders(const std::vector<int64_t>& sent) {
    std::vector<int64_t> kept;
    for (int64_t value : sent) {
        if (value >= 0 && value <= REMINDER_MAX_DAYS) kept.push_back(value);
    }
    // Sorting has to come before std::unique, which removes only neighbouring repeats. For [1,
    // 500, 7, 1] the filter leaves [1, 7, 1], the sort gives [7, 1, 1] and the result is [7, 1].
    std::sort(kept.begin(), kept.end(), std::greater<>());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    if (kept.empty()) return DEFAULT_SAVE_REMINDERS;
    return kept;
}

// The columns a save writes, once checked.
struct Row {
    std::string title;
    std::string due_date;
    std::optional<std::string> start_date;
    // Already encoded as the column's text, unlike the list of numbers in the input.
    std::string reminders;
    std::optional<std::string> due_time;
    std::optional<std::string> notes;
    std::optional<int64_t> recurrence_months;
    std::optional<std::string> end_date;
    std::optional<std::string> theme;
    std::optional<int64_t> repeat_weeks;
    // Not bound with the other columns: upsert_deadline hands it to store_photo once the row has
    // an id.
    std::optional<Photo> photo;
};

// Returns at the first failed check, so the order of the steps decides which message the user sees
// when several fields are wrong. Kind, category, hint and amount are not looked at here;
// upsert_deadline binds them straight from the input.
std::expected<Row, std::string> check_input(const DeadlineInput& in) {
    Row row;
    // 1. Title.
    std::string_view title = trim_space(in.title);
    if (title.empty()) return Fail("Donnez un nom à cette échéance");
    row.title = std::string(title);

    // 2. Due date, kept in its canonical form.
    auto due = parse_date(in.due_date);
    if (!due) return Fail(due.error());
    // Writing the parsed date back pads it, so "2025-3-7" is stored as "2025-03-07". For years 0
    // to 9999 the stored texts therefore sort in date order.
    row.due_date = format_ymd(*due);

    // 3. Start date.
    if (in.start_date && !in.start_date->empty()) {
        auto start = parse_date(*in.start_date);
        if (!start) return Fail(start.error());
        row.start_date = format_ymd(*start);
    }

    // 4. Reminders.
    row.reminders = encode_reminders(clean_reminders(in.reminders));

    // 5. Time of day.
    if (in.due_time) {
        std::string_view time = trim_space(*in.due_time);
        if (!time.empty()) {
            auto parsed = parse_time_of_day(time);
            if (!parsed) return Fail(fmt::format("Heure invalide : {}", time));
            row.due_time = std::move(*parsed);
        }
    }

    // 6. Notes: blank ones are dropped, others kept as typed.
    if (in.notes && !trim_space(*in.notes).empty()) row.notes = *in.notes;

    // 7. Monthly recurrence.
    if (in.recurrence_months && *in.recurrence_months > 0) row.recurrence_months = in.recurrence_months;

    // 8. End date of a multi-day item.
    int64_t span_days = 0;
    if (in.end_date) {
        std::string_view end_text = trim_space(*in.end_date);
        if (!end_text.empty()) {
            auto end = parse_date(end_text);
            if (!end) return Fail(end.error());
            // Counted from the due date, not from the start date. The same day gives 0, which
            // passes but leaves end_date unset, so a stored end date is later than the due date. A
            // span of 366 days is accepted and 367 is refused.
            span_days = days_between(*due, *end);
            if (span_days < 0) return Fail("La date de fin est avant la date de début");
            if (span_days > EVENT_MAX_DAYS) return Fail("Un événement dure au plus un an");
            if (span_days > 0) row.end_date = format_ymd(*end);
        }
    }

    // 9. Theme.
    if (in.theme) {
        std::string_view theme = trim_space(*in.theme);
        if (!theme.empty()) row.theme = take_chars(theme, THEME_MAX_CHARS);
    }

    // 10. Weekly repetition: an occurrence must end before the next one starts.
    if (in.repeat_weeks && *in.repeat_weeks >= 1 && *in.repeat_weeks <= REPEAT_MAX_WEEKS) {
        row.repeat_weeks = in.repeat_weeks;
        // With a repetition every week, a span of 6 days fits, but 7 would put the last day on the
        // first day of the next occurrence, hence >= and not >. The span is non-zero only when an
        // end date was read in step 8.
        if (row.end_date && span_days >= 7 * *in.repeat_weeks) {
            return Fail("L'événement dure plus longtemps que l'écart entre deux répétitions");
        }
    }

    // The photo is read and size-checked before anything is written.
    if (in.photo && !in.photo->empty()) {
        auto photo = decode_photo_data_url(*in.photo);
        if (!photo) return Fail(photo.error());
        row.photo = std::move(*photo);
    }
    return row;
}

// Two separate calls are needed because a double and nullptr have no common type for a conditional
// expression.
void bind_optional_double(Statement& stmt, int pos, const std::optional<double>& value) {
    if (value) stmt.bind(pos, *value); else stmt.bind(pos, nullptr);
}

}  // namespace

std::expected<std::vector<Step>, std::string> deserialize_steps(const Json& value) { return steps_from_json(value); }

std::expected<DeadlineInput, std::string> deserialize_deadline_input(const Json& value) {
    // Without this test, key lookups on a non-object would find nothing and the message would
    // wrongly blame a missing "kind".
    if (!value.is_object()) return Fail(fmt::format("objet attendu, reçu {}", value.type_name()));
    InputReader r(value);
    DeadlineInput in;
    in.id = r.integer("id");
    in.kind = r.required_text("kind");
    in.title = r.required_text("title");
    in.category = r.required_text("category");
    in.due_date = r.required_text("dueDate");
    in.due_time = r.text("dueTime");
    in.checklist = r.steps("checklist");
    in.start_date = r.text("startDate");
    in.recurrence_months = r.integer("recurrenceMonths");
    in.reminders = r.required_integers("reminders");
    in.hint = r.text("hint");
    in.notes = r.text("notes");
    in.amount = r.number("amount");
    in.photo = r.text("photo");
    in.remove_photo = r.boolean("removePhoto");
    in.end_date = r.text("endDate");
    in.theme = r.text("theme");
    in.repeat_weeks = r.integer("repeatWeeks");
    // The only error check, made after all the reads. Until it passes, a field of in may hold just
    // the empty value left by a failed read. The order of the reads above settles which wrong key
    // is reported.
    if (r.error()) return Fail(*r.error());
    return in;
}

std::optional<std::string> normalize_checklist(const std::vector<Step>& steps) {
    std::vector<Step> kept;
    for (const auto& step : steps) {
        // The limit counts kept steps, so blank ones do not use up any of the 30 places.
        if (kept.size() >= CHECKLIST_MAX_STEPS) break;
        std::string_view text = trim_space(step.text);
        if (text.empty()) continue;
        kept.push_back(Step{take_chars(text, STEP_MAX_CHARS), step.done});
    }
    return encode_checklist(kept);
}

std::expected<Deadline, std::string> upsert_deadline(sqlite3* db, const DeadlineInput& in, StatementCache* cache) {
    auto checked = check_input(in);
    if (!checked) return Fail(checked.error());
    const Row& row = *checked;
    // Taken once per save; the INSERT uses ?11 for both created_at and updated_at, so the two are
    // equal on a new row.
    std::string now = now_timestamp();

    // Both statements take the record's columns at ?1 to ?15, in the same order.
    auto bind_columns = [&](Statement& stmt) {
        stmt.bind(1, in.kind);
        stmt.bind(2, row.title);
        stmt.bind(3, in.category);
        stmt.bind(4, row.due_date);
        stmt.bind(5, row.start_date);
        stmt.bind(6, row.recurrence_months);
        stmt.bind(7, row.reminders);
        stmt.bind(8, in.hint);
        stmt.bind(9, row.notes);
        bind_optional_double(stmt, 10, in.amount);
        stmt.bind(11, now);
        stmt.bind(12, row.due_time);
        stmt.bind(13, row.end_date);
        stmt.bind(14, row.theme);
        stmt.bind(15, row.repeat_weeks);
    };

    int64_t id = 0;
    if (!in.id) {
        // A new row without a checklist is treated like one with an empty list.
        auto checklist = normalize_checklist(in.checklist.value_or(std::vector<Step>{}));
        auto stmt = Statement::prepare(
            db,
            "INSERT INTO deadlines (kind, title, category, due_date, start_date, recurrence_months, reminders, "
            "hint, notes, amount, status, created_at, updated_at, due_time, uid, checklist, end_date, theme, "
            "repeat_weeks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'active', ?11, ?11, ?12, "
            "lower(hex(randomblob(16))), ?16, ?13, ?14, ?15)",
            cache);
        if (!stmt) return Fail(stmt.error());
        bind_columns(*stmt);
        // ?16 is the one position that differs: the checklist in the INSERT, the row id in the
        // UPDATE.
        stmt->bind(16, checklist);
        if (auto ok = stmt->run(); !ok) return Fail(ok.error());
        // Must be read before any other INSERT on this connection, which would replace the value;
        // the photo steps below depend on this id.
        id = sqlite3_last_insert_rowid(db);
    } else {
        id = *in.id;
        auto stmt = Statement::prepare(
            db,
            "UPDATE deadlines SET kind = ?1, title = ?2, category = ?3, due_date = ?4, start_date = ?5, "
            "recurrence_months = ?6, reminders = ?7, hint = ?8, notes = ?9, amount = ?10, updated_at = ?11, "
            "due_time = ?12, end_date = ?13, theme = ?14, repeat_weeks = ?15 WHERE id = ?16",
            cache);
        if (!stmt) return Fail(stmt.error());
        bind_columns(*stmt);
        stmt->bind(16, id);
        if (auto ok = stmt->run(); !ok) return Fail(ok.error());
        // An absent checklist leaves the stored one as it is, while an empty list, or one with
        // blank steps only, clears it. That is why the main UPDATE does not name the column and a
        // second statement writes it.
        if (in.checklist) {
            auto checklist = normalize_checklist(*in.checklist);
            auto update = Statement::prepare(db, "UPDATE deadlines SET checklist = ?1 WHERE id = ?2", cache);
            if (!update) return Fail(update.error());
            update->bind(1, checklist);
            update->bind(2, id);
            if (auto ok = update->run(); !ok) return Fail(ok.error());
        }
    }

    // Removal comes before storing, so a new photo sent together with removePhoto is written after
    // the old one is cleared.
    if (in.remove_photo) {
        if (auto ok = clear_photo(db, id); !ok) return Fail(ok.error());
    }
    if (row.photo) {
        if (auto ok = store_photo(db, id, *row.photo, cache); !ok) return Fail(ok.error());
    }
    // Read back instead of built from the input, so the caller gets the values as stored,
    // normalised texts and default reminders included.
    return load_deadline(db, id, cache);
}

// An error passes through unchanged; only a success is turned into JSON.
std::expected<Json, std::string> reply_deadline(std::expected<Deadline, std::string> deadline) {
    if (!deadline) return Fail(deadline.error());
    return deadline_json(std::move(*deadline));
}

}  // namespace kelvor

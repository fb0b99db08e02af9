/*
 * Exports the deadlines, with photos and documents, as one indented JSON text and restores such a
 * text into the database. Export appends straight to a single string, encoding each blob as it is
 * read, and the file is then written through a temporary name. Import goes the other way in two
 * stages: read_backup turns the whole text into records without touching the database, then
 * restore_backup writes them in one transaction, emptying the records as it goes. Readers gather
 * faults in a shared flag, so a caller must check it before using what was read.
 */
#include "db/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <limits>
#include <memory>

#include "db/attachments.h"
#include "db/settings.h"
#include "db/sqlite.h"
#include "lib/base64.h"
#include "lib/files.h"
#include "system/shell_commands.h"

namespace kelvor {
namespace {

using Fail = std::unexpected<std::string>;

// Writers pass absolute columns, not depths, so nested parts add 2 per level themselves. The
// indent must not be negative, as it is cast to an unsigned size.
void newline(std::string& out, int indent) {
    out += '\n';
    out.append(static_cast<size_t>(indent), ' ');
}

// `"key": ` on the current line.
void key(std::string& out, const char* name) {
    // The name is written unescaped, so it must be a plain literal without quotes or backslashes.
    out += '"';
    out += name;
    out += "\": ";
}

// Length of a valid UTF-8 sequence starting at s[i], or 0 when it is not one.
size_t utf8_sequence(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t n;
    uint32_t cp;
    // C0 and C1 could start just overlong forms of ASCII, and F5 and above would pass U+10FFFF, so
    // they are no lead bytes; neither is a continuation byte. cp starts with the payload bits of
    // the lead byte.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // The sequence is cut off by the end of the text. Checked before the loop, which would
    // otherwise read past it.
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: for C3 A9, cp goes from 3 to (3 << 6) | 0x29 =
        // 0xE9, which is "é".
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Well-formed bytes can still be wrong: E0 80 80 is an overlong 0, ED A0 80 is the surrogate
    // U+D800, and F4 90 80 80 lies beyond U+10FFFF.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return 0;
    }
    return n;
}

// Writes the text as the inside of a JSON string, without the quotes, so that
// write_data_url_string can put more text around it. Whatever bytes come in, the output is valid
// UTF-8.
void write_string_body(std::string_view text, std::string& out) {
    size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run of printable ASCII that needs no escape in one go.
        size_t run = i;
        while (run < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[run]);
            // Bytes from 0x80 up also end the run, because they have to be checked as UTF-8 first.
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i >= text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    // Control characters without a short escape take four hexadecimal digits: 0x1F
                    // is written as a backslash and "u001f".
                    out += fmt::format("\\u{:04x}", c);
                } else if (size_t n = utf8_sequence(text, i); n > 0) {
                    out.append(text.data() + i, n);
                    i += n;
                    // i has already moved past the whole sequence, so the shared step at the end
                    // of the loop must be skipped.
                    continue;
                } else {
                    out += "\xEF\xBF\xBD";  // a stray byte of broken UTF-8 becomes U+FFFD
                }
        }
        // One input byte has been handled, by an escape or by U+FFFD. Broken text is thus replaced
        // byte by byte: E2 82 without its third byte gives two U+FFFD.
        ++i;
    }
}

// An absent text becomes null and an empty one "", a difference that Members::text keeps when
// reading back.
void write_optional_text(const std::optional<std::string>& text, std::string& out) {
    if (text) write_json_string(*text, out);
    else out += "null";
}

void write_optional_integer(const std::optional<int64_t>& value, std::string& out) {
    if (value) out += fmt::format("{}", *value);
    else out += "null";
}

// The media type is escaped because a document's type is stored without a check of its characters;
// the Base64 alphabet has nothing to escape.
void write_data_url_string(std::string_view mime, std::span<const unsigned char> bytes, std::string& out) {
    out += "\"data:";
    write_string_body(mime, out);
    out += ";base64,";
    out += base64_encode(bytes);
    out += '"';
}

// The two reads an export repeats for every deadline, prepared once.
struct ExportReads {
    Statement photo;      // photo, photo_mime of one deadline
    Statement documents;  // name, mime, data of one deadline's documents, in the order they were added
};

// One BackupDeadline at `indent` (the indentation of its braces).
std::expected<void, std::string> write_backup_deadline(ExportReads& reads, const Deadline& d, std::string& out,
                                                       int indent) {
    // Column of the members; indent itself is used for the closing brace. The opening brace goes
    // where the caller has already moved to.
    const int in = indent + 2;
    out += '{';
    newline(out, in);
    key(out, "dueTime");
    write_optional_text(d.due_time, out);
    out += ',';
    newline(out, in);
    write_checklist_field(d.checklist, out, in);
    out += ',';
    newline(out, in);
    key(out, "attachments");
    Statement& docs = reads.documents;
    // The statement is shared by all deadlines of the export, and SQLite refuses new bindings on
    // one that has been stepped and not reset.
    docs.reset();
    docs.bind(1, d.id);
    size_t written = 0;
    while (true) {
        auto row = docs.step();
        if (!row) {
            docs.reset();
            // The database's own text is replaced here, whereas a failed photo read below passes
            // it on.
            return Fail(std::string(DOCUMENT_NOT_FOUND));
        }
        if (!*row) break;
        // The bracket opens with the first row, so a deadline without documents is recognised
        // afterwards by written == 0 and gets "[]" on one line.
        out += written++ > 0 ? "," : "[";
        newline(out, in + 2);
        out += '{';
        newline(out, in + 4);
        key(out, "name");
        write_json_string(docs.column_text(0), out);
        out += ',';
        newline(out, in + 4);
        key(out, "data");
        // SQLite owns these bytes until the next step or reset, so they are encoded into out
        // before the loop goes on. An empty blob gives an empty span.
        auto bytes = std::span(static_cast<const unsigned char*>(sqlite3_column_blob(docs.get(), 2)),
                               static_cast<size_t>(sqlite3_column_bytes(docs.get(), 2)));
        write_data_url_string(docs.column_text(1), bytes, out);
        newline(out, in + 2);
        out += '}';
    }
    docs.reset();
    if (written == 0) {
        out += "[]";
    } else {
        newline(out, in);
        out += ']';
    }
    // Both helpers begin with the comma that ends the previous member, so they can be used for any
    // member but the first. The order of members is free for the reader, which looks them up by
    // name.
    auto text_field = [&](const char* name, const std::string& value) {
        out += ',';
        newline(out, in);
        key(out, name);
        write_json_string(value, out);
    };
    auto optional_field = [&](const char* name, const std::optional<std::string>& value) {
        out += ',';
        newline(out, in);
        key(out, name);
        write_optional_text(value, out);
    };
    text_field("kind", d.kind);
    text_field("title", d.title);
    text_field("category", d.category);
    text_field("dueDate", d.due_date);
    optional_field("startDate", d.start_date);
    out += ',';
    newline(out, in);
    key(out, "recurrenceMonths");
    write_optional_integer(d.recurrence_months, out);
    out += ',';
    newline(out, in);
    write_reminders_field(d.reminders, out, in);
    optional_field("hint", d.hint);
    optional_field("notes", d.notes);
    out += ',';
    newline(out, in);
    write_amount_field(d.amount, out);
    out += ',';
    newline(out, in);
    key(out, "photo");
    // Stays false when the row or its photo turns out to be missing despite has_photo; the member
    // is then still written, as null.
    bool photo_written = false;
    // Saves a query for each deadline that has no photo.
    if (d.has_photo) {
        Statement& photo = reads.photo;
        photo.reset();
        photo.bind(1, d.id);
        auto row = photo.step();
        if (!row) {
            photo.reset();
            return Fail(row.error());
        }
        if (*row && !photo.is_null(0)) {
            auto bytes = std::span(static_cast<const unsigned char*>(sqlite3_column_blob(photo.get(), 0)),
                                   static_cast<size_t>(sqlite3_column_bytes(photo.get(), 0)));
            // A NULL media type reads as image/jpeg, the same fallback as in load_photo.
            write_data_url_string(photo.is_null(1) ? std::string(PHOTO_DEFAULT_MIME) : photo.column_text(1), bytes, out);
            photo_written = true;
        }
        photo.reset();
    }
    if (!photo_written) out += "null";
    text_field("status", d.status);
    optional_field("endDate", d.end_date);
    optional_field("theme", d.theme);
    out += ',';
    newline(out, in);
    key(out, "repeatWeeks");
    write_optional_integer(d.repeat_weeks, out);
    newline(out, indent);
    out += '}';
    return {};
}

// --- reading ---------------------------------------------------------------------------------------

// Reads the members of one object; any fault marks the whole text unreadable.
class Members {
public:
    // Keeps a reference, so the object must outlive the reader. Texts are moved out of it, which
    // avoids a second copy of large data URLs but means that each text member can be read just
    // once.
    explicit Members(Json& object) : object_(object) {}
    // Must be checked after the last read: until then a faulty member looks like an empty text, an
    // absent value or a short list.
    bool ok() const { return ok_; }

    Json* find(const char* name) {
        auto it = object_.find(name);
        return it == object_.end() ? nullptr : &*it;
    }
    // An absent member, null and any other type are all faults; an empty text is accepted.
    std::string required_text(const char* name) {
        Json* v = find(name);
        if (!v || !v->is_string()) return bad();
        return std::move(v->get_ref<std::string&>());
    }
    // Absent and null mean the same, no value; a value of another type is a fault.
    std::optional<std::string> text(const char* name) {
        Json* v = find(name);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) return bad(), std::nullopt;
        return std::move(v->get_ref<std::string&>());
    }
    std::optional<int64_t> integer(const char* name) {
        Json* v = find(name);
        if (!v || v->is_null()) return std::nullopt;
        return whole(*v);
    }
    // Accepts whole numbers as well, so 12 reads as 12.0, whereas integer() refuses 12.0.
    std::optional<double> number(const char* name) {
        Json* v = find(name);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_number()) return bad(), std::nullopt;
        return v->get<double>();
    }
    // Null or a missing array is a fault, an empty array is not. Reading stops at the first bad
    // element, and the list so far is returned with the flag already cleared.
    std::vector<int64_t> required_integers(const char* name) {
        std::vector<int64_t> out;
        Json* v = find(name);
        if (!v || !v->is_array()) return bad(), out;
        out.reserve(v->size());
        for (const auto& element : *v) {
            auto n = whole(element);
            if (!n) return out;
            out.push_back(*n);
        }
        return out;
    }
    // An array that may be absent (an empty list) but never null.
    Json* list(const char* name) {
        Json* v = find(name);
        if (!v) return nullptr;
        if (!v->is_array()) return bad(), nullptr;
        return v;
    }
    // Returns an empty text so that required_text can end with it directly; the other callers drop
    // that value with the comma operator.
    std::string bad() {
        ok_ = false;
        return {};
    }

private:
    // Unsigned values are tested first, because the JSON library also counts them as integers and
    // reading one above the signed range would change its value. 9223372036854775807 passes, one
    // more is a fault, and so is 1.0, which is parsed as a floating-point number.
    std::optional<int64_t> whole(const Json& v) {
        if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return bad(), std::nullopt;
            return static_cast<int64_t>(v.get<uint64_t>());
        }
        if (v.is_number_integer()) return v.get<int64_t>();
        return bad(), std::nullopt;
    }

    Json& object_;
    bool ok_ = true;
};

// One bad step refuses the whole list, since a partly read checklist would be lost data. An absent
// or null "done" leaves the step at its default.
std::expected<std::vector<Step>, std::string> read_steps(Json& array) {
    std::vector<Step> steps;
    steps.reserve(array.size());
    for (auto& element : array) {
        if (!element.is_object()) return Fail(std::string(NOT_A_BACKUP));
        Members m(element);
        Step step;
        step.text = m.required_text("text");
        if (Json* done = m.find("done"); done && !done->is_null()) {
            if (!done->is_boolean()) return Fail(std::string(NOT_A_BACKUP));
            step.done = done->get<bool>();
        }
        if (!m.ok()) return Fail(std::string(NOT_A_BACKUP));
        steps.push_back(std::move(step));
    }
    return steps;
}

// Adds the deadline's title, so that a failed restore tells which entry stopped it: "Image
// invalide (« Passeport »)". A blank title adds nothing.
std::string describe(const std::string& error, const std::string& title) {
    if (trim_space(title).empty()) return error;
    return fmt::format("{} (« {} »)", error, title);
}

// A photo in a backup must say it is a picture (or say nothing about its type).
bool photo_type_accepted(std::string_view data_url) {
    auto parts = split_data_url(data_url);
    // A text that is no data URL passes here, because decode_photo_data_url, called next, refuses
    // it with its own message.
    if (!parts || !parts->media_type || parts->media_type->empty()) return true;
    return parts->media_type->starts_with("image/");
}

}  // namespace

void write_json_string(std::string_view text, std::string& out) {
    out += '"';
    write_string_body(text, out);
    out += '"';
}

// Like the other field writers, adds no comma and no line break; the caller places both around it.
void write_version_field(uint32_t version, std::string& out) {
    key(out, "version");
    out += fmt::format("{}", version);
}

// indent is the column of the member itself: at 6, the numbers stand at 8 and the closing bracket
// at 6.
void write_reminders_field(const std::vector<int64_t>& reminders, std::string& out, int indent) {
    key(out, "reminders");
    if (reminders.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    for (size_t i = 0; i < reminders.size(); ++i) {
        if (i > 0) out += ',';
        newline(out, indent + 2);
        out += fmt::format("{}", reminders[i]);
    }
    newline(out, indent);
    out += ']';
}

void write_amount_field(const std::optional<double>& amount, std::string& out) {
    key(out, "amount");
    // Shortest text that reads back as the same double, "12.0" for a whole value, null when not finite.
    out += amount ? to_text(Json(*amount)) : std::string("null");
}

// Three levels from one indent: with 6, each step's braces stand at 8, its members at 10 and the
// closing bracket at 6.
void write_checklist_field(const std::vector<Step>& steps, std::string& out, int indent) {
    key(out, "checklist");
    if (steps.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) out += ',';
        newline(out, indent + 2);
        out += '{';
        newline(out, indent + 4);
        key(out, "text");
        write_json_string(steps[i].text, out);
        out += ',';
        newline(out, indent + 4);
        key(out, "done");
        out += steps[i].done ? "true" : "false";
        newline(out, indent + 2);
        out += '}';
    }
    newline(out, indent);
    out += ']';
}

// The order of steps matters for memory: the deadlines are listed without their blobs, then each
// blob is loaded while its own deadline is written.
std::expected<std::string, std::string> build_backup_text(sqlite3* db, const std::string& exported_at) {
    auto deadlines = list_all_deadlines(db);
    if (!deadlines) return Fail(deadlines.error());
    std::string out;
    // Room for every blob as Base64 plus the fields, so that the text is not copied as it grows.
    if (auto size = Statement::prepare(db, "SELECT IFNULL((SELECT SUM(length(photo)) FROM deadlines), 0) + "
                                           "IFNULL((SELECT SUM(size) FROM attachments), 0)");
        size) {
        if (auto row = size->step(); row && *row) {
            // Base64 turns 3 bytes into 4, so 3,000,000 stored bytes reserve 4,000,000 characters,
            // plus 1024 per deadline and 4096 for the rest. It is an estimate: the string still
            // grows if it is short, and a failed query merely skips the reservation.
            out.reserve(static_cast<size_t>(size->column_int(0)) / 3 * 4 + deadlines->size() * 1024 + 4096);
        }
        size->reset();
    }
    out += '{';
    newline(out, 2);
    key(out, "app");
    out += "\"kelvor\",";
    newline(out, 2);
    write_version_field(BACKUP_VERSION, out);
    out += ',';
    newline(out, 2);
    key(out, "exportedAt");
    write_json_string(exported_at, out);
    out += ',';
    newline(out, 2);
    key(out, "deadlines");
    if (deadlines->empty()) {
        out += "[]";
    } else {
        // Prepared once, and just when there is a deadline to write.
        auto photo = Statement::prepare(db, "SELECT photo, photo_mime FROM deadlines WHERE id = ?1");
        if (!photo) return Fail(photo.error());
        auto documents = Statement::prepare(
            db, "SELECT name, mime, data FROM attachments WHERE deadline_id = ?1 ORDER BY created_at ASC, id ASC");
        if (!documents) return Fail(documents.error());
        ExportReads reads{std::move(*photo), std::move(*documents)};
        out += '[';
        for (size_t i = 0; i < deadlines->size(); ++i) {
            if (i > 0) out += ',';
            newline(out, 4);
            if (auto ok = write_backup_deadline(reads, (*deadlines)[i], out, 4); !ok) return Fail(ok.error());
        }
        newline(out, 2);
        out += ']';
    }
    out += "\n}";
    return out;
}

// Takes the whole array of one deadline. The data URLs stay encoded here; insert_attachment
// decodes and checks them during the restore.
std::expected<std::vector<BackupAttachment>, std::string> deserialize_backup_attachment(Json& value) {
    std::vector<BackupAttachment> list;
    if (!value.is_array()) return Fail(std::string(NOT_A_BACKUP));
    list.reserve(value.size());
    for (auto& element : value) {
        if (!element.is_object()) return Fail(std::string(NOT_A_BACKUP));
        Members m(element);
        BackupAttachment attachment;
        attachment.name = m.required_text("name");
        attachment.data = m.required_text("data");
        if (!m.ok()) return Fail(std::string(NOT_A_BACKUP));
        list.push_back(std::move(attachment));
    }
    return list;
}

// Checks the shape and types of the members, not their meaning: dates, kinds and categories are
// passed on as read. The two nested lists return their faults at once, the plain members leave
// theirs in m for the check at the end.
std::expected<BackupDeadline, std::string> deserialize_backup_deadline(Json& value) {
    if (!value.is_object()) return Fail(std::string(NOT_A_BACKUP));
    Members m(value);
    BackupDeadline out;
    DeadlineInput& in = out.input;
    in.due_time = m.text("dueTime");
    // Makes an absent checklist an empty list rather than no value, so the save is given a
    // definite checklist either way.
    in.checklist.emplace();
    if (Json* steps = m.list("checklist")) {
        auto read = read_steps(*steps);
        if (!read) return Fail(read.error());
        in.checklist = std::move(*read);
    }
    if (Json* documents = m.list("attachments")) {
        auto read = deserialize_backup_attachment(*documents);
        if (!read) return Fail(read.error());
        out.attachments = std::move(*read);
    }
    in.kind = m.required_text("kind");
    in.title = m.required_text("title");
    in.category = m.required_text("category");
    in.due_date = m.required_text("dueDate");
    in.start_date = m.text("startDate");
    in.recurrence_months = m.integer("recurrenceMonths");
    // Required, unlike the checklist and the documents: a deadline without reminders must still
    // carry an empty array.
    in.reminders = m.required_integers("reminders");
    in.hint = m.text("hint");
    in.notes = m.text("notes");
    in.amount = m.number("amount");
    in.photo = m.text("photo");
    out.status = m.required_text("status");
    in.end_date = m.text("endDate");
    in.theme = m.text("theme");
    in.repeat_weeks = m.integer("repeatWeeks");
    if (!m.ok()) return Fail(std::string(NOT_A_BACKUP));
    return out;
}

std::expected<std::vector<BackupDeadline>, std::string> read_backup(std::string_view text) {
    // Refused by its length before any parsing work is done; the parser gets the same limit and
    // may report it too.
    if (text.size() > BACKUP_MAX_BYTES) return Fail(std::string(BACKUP_TOO_LARGE));
    auto parsed = read_json(text, JsonLimits{BACKUP_MAX_DEPTH, BACKUP_MAX_BYTES, true});
    if (!parsed) {
        if (parsed.error().fault == JsonFault::too_large) return Fail(std::string(BACKUP_TOO_LARGE));
        return Fail(std::string(NOT_A_BACKUP));
    }
    Json& root = *parsed;
    if (!root.is_object()) return Fail(std::string(NOT_A_BACKUP));
    Members m(root);
    // The application name is read now but judged on its own at the end. It matters earlier for
    // the newer-version message, which is kept for this application's backups.
    std::string app = m.required_text("app");
    Json* version = m.find("version");
    if (!version || !version->is_number_unsigned() ||
        version->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
        // Noted rather than returned. The next test asks m.ok() first, so version is not followed
        // when it is null or of another type.
        m.bad();
    }
    // A newer version may have changed any other field: its backup is named as such before they are read.
    if (m.ok() && app == "kelvor" && version->get<uint64_t>() > BACKUP_VERSION) return Fail(std::string(BACKUP_TOO_NEW));
    if (Json* at = m.find("exportedAt"); !at || !at->is_string()) m.bad();
    Json* list = m.find("deadlines");
    if (!list || !list->is_array()) m.bad();
    // Past this point list is known to be an array, which the loop relies on.
    if (!m.ok()) return Fail(std::string(NOT_A_BACKUP));

    std::vector<BackupDeadline> deadlines;
    deadlines.reserve(list->size());
    for (auto& element : *list) {
        auto deadline = deserialize_backup_deadline(element);
        // One unreadable deadline refuses the whole backup, before anything has been written.
        if (!deadline) return Fail(deadline.error());
        deadlines.push_back(std::move(*deadline));
        element = nullptr;  // its texts now live in the record
    }
    if (app != "kelvor") return Fail(std::string(NOT_A_BACKUP));
    return deadlines;
}

// All deadlines are written in one transaction that is committed after the last of them; the first
// failure returns before that commit. The records are used up: photos and document texts are
// released along the way, so the vector cannot be restored a second time.
std::expected<int64_t, std::string> restore_backup(sqlite3* db, std::vector<BackupDeadline>& deadlines) {
    // A restore rewrites each new row a few times (documents, status, photo): a page cache large enough
    // for the whole transaction keeps those rewrites in memory instead of spilling them to the log.
    int64_t cache = -2000;
    // The connection's own setting is read first so that it can be put back. SQLite takes negative
    // sizes in KiB: the fallback is about 2 MB, the size for the restore 64 MiB.
    if (auto read = Statement::prepare(db, "PRAGMA cache_size"); read) {
        if (auto row = read->step(); row && *row) cache = read->column_int(0);
        read->reset();
    }
    (void)exec_batch(db, "PRAGMA cache_size = -65536");
    // Declared before the transaction, so it is destroyed after it: the earlier size returns once
    // the transaction object is gone, on early returns as well.
    struct RestoreCache {
        sqlite3* db;
        int64_t size;
        ~RestoreCache() { (void)exec_batch(db, fmt::format("PRAGMA cache_size = {}", size).c_str()); }
    } restore_cache{db, cache};
    // IMMEDIATE takes the write lock at the start, so a busy database is reported here and not
    // after half the rows.
    auto tx = Transaction::begin(db, "BEGIN IMMEDIATE");
    if (!tx) return Fail(tx.error());
    // Every deadline runs the same few statements: each is prepared once for the whole restore.
    StatementCache statements;
    for (auto& item : deadlines) {
        // A copy, so that the messages below do not depend on what the save does with its input.
        const std::string title = item.input.title;
        // The photo is written last: every later change of the row would otherwise copy its bytes again.
        // It is still checked right after the save's own checks, which are the ones it comes after.
        std::optional<std::string> photo_url = std::move(item.input.photo);
        // Moving from an optional leaves it holding an emptied text; the reset makes it truly
        // absent, so the save sees no photo at all.
        item.input.photo.reset();
        auto saved = upsert_deadline(db, item.input, &statements);
        if (!saved) return Fail(describe(saved.error(), title));
        std::optional<Photo> photo;
        // An empty text counts as no photo, the same as null.
        if (photo_url && !photo_url->empty()) {
            if (!photo_type_accepted(*photo_url)) return Fail(describe("Image invalide", title));
            auto decoded = decode_photo_data_url(*photo_url);
            if (!decoded) return Fail(describe(decoded.error(), title));
            photo = std::move(*decoded);
            // Frees the Base64 text as soon as the bytes exist, so both forms are not held while
            // the documents are inserted.
            photo_url.reset();
        }
        for (auto& document : item.attachments) {
            auto inserted = insert_attachment(db, saved->id, document.name, document.data, &statements);
            if (!inserted) return Fail(describe(inserted.error(), title));
            // The swap gives the memory back at once; clear() would normally keep the capacity,
            // and document after document would add up.
            std::string().swap(document.data);
        }
        // Any other status is ignored and the deadline keeps the one the save gave it.
        if (item.status == "done") {
            auto stmt = Statement::prepare(
                db, "UPDATE deadlines SET status = 'done', completed_at = ?1 WHERE id = ?2", &statements);
            if (!stmt) return Fail(stmt.error());
            // The backup carries no completion time, so the moment of the restore stands in for
            // it.
            stmt->bind(1, now_timestamp());
            stmt->bind(2, saved->id);
            if (auto ok = stmt->run(); !ok) return Fail(describe(ok.error(), title));
        }
        if (photo) {
            if (auto ok = store_photo(db, saved->id, *photo, &statements); !ok) {
                return Fail(describe(ok.error(), title));
            }
        }
    }
    if (auto ok = tx->commit(); !ok) return Fail(ok.error());
    return static_cast<int64_t>(deadlines.size());
}

// The name depends on the day alone, so a second export on the same day replaces the first.
// is_backup_name must accept whatever is produced here.
std::string backup_file_name(std::chrono::year_month_day day) {
    return fmt::format("Kelvor-sauvegarde-{}.json", format_ymd(day));
}

// Placed beside the backup, since a rename works just within one file system: "a.json" gets
// ".a.json.tmp". is_backup_temp_name has to recognise this form, or leftovers would stay.
std::filesystem::path backup_temp_path(const std::filesystem::path& backup) {
    return backup.parent_path() / ("." + backup.filename().string() + ".tmp");
}

namespace {

// The test for empty is needed because a search in an empty text finds no foreign character and
// would let it pass.
bool all_of_set(std::string_view text, std::string_view set) {
    return !text.empty() && text.find_first_not_of(set) == std::string_view::npos;
}

// A backup's name without its folder: "Kelvor-sauvegarde-" + a date + ".json".
bool is_backup_name(std::string_view name) {
    constexpr std::string_view head = "Kelvor-sauvegarde-", tail = ".json";
    if (!name.starts_with(head) || !name.ends_with(tail)) return false;
    // Head and tail cannot overlap, so a name that has both is at least 18 + 5 = 23 bytes long and
    // the subtraction stays at zero or above.
    std::string_view date = name.substr(head.size(), name.size() - head.size() - tail.size());
    // "%Y-%m-%d", the year signed when outside 0 to 9999.
    if (date.starts_with('-') || date.starts_with('+')) date.remove_prefix(1);
    // Positions are counted from the end, because the year may have more than four digits. With 10
    // characters the dashes are at 4 and 7, the month at 5 and the day at 8. Just the form is
    // checked: a month 99 passes.
    return date.size() >= 10 && date[date.size() - 3] == '-' && date[date.size() - 6] == '-' &&
           all_of_set(date.substr(0, date.size() - 6), "0123456789") &&
           all_of_set(date.substr(date.size() - 5, 2), "0123456789") && all_of_set(date.substr(date.size() - 2), "0123456789");
}

// The names this application gives the temporary file of an export: ".{backup}.tmp", and
// "{backup}.tmp-" + 12 hexadecimal digits as earlier versions named it.
bool is_backup_temp_name(std::string_view name) {
    // Drops the leading dot and ".tmp", five characters in all. For a name that is just ".tmp" the
    // count wraps to a huge value, which substr limits to the rest, and "tmp" is no backup name.
    if (name.starts_with('.') && name.ends_with(".tmp")) return is_backup_name(name.substr(1, name.size() - 5));
    const size_t mark = name.rfind(".tmp-");
    // Five characters for ".tmp-" and 12 for the digits; any other length after the mark is not
    // one of these names.
    if (mark == std::string_view::npos || name.size() - mark != 5 + 12) return false;
    return is_backup_name(name.substr(0, mark)) && all_of_set(name.substr(mark + 5), "0123456789abcdef");
}

}  // namespace

// Does what it can and reports nothing: a folder that cannot be opened or a file that cannot be
// removed must not stop the export that follows.
void remove_backup_leftovers(const std::filesystem::path& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (dir < 0) return;
    DIR* listing = ::fdopendir(dir);
    // On success the listing takes over the descriptor and closedir closes it, so closing it by
    // hand belongs to this failure alone. Until then dir stays usable for the calls inside the
    // loop.
    if (!listing) {
        ::close(dir);
        return;
    }
    const uid_t me = ::geteuid();
    while (struct dirent* entry = ::readdir(listing)) {
        if (!is_backup_temp_name(entry->d_name)) continue;
        // Only a regular file of this user: a link, a folder or another user's file of that name stays.
        struct stat st {};
        // Examines the entry itself and not the target of a link, relative to the open folder.
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        (void)::unlinkat(dir, entry->d_name, 0);
    }
    ::closedir(listing);
}

void register_backup_commands(CommandTable& table) {
    // Runs in two parts: db_work builds the text from the database, and after receives that text
    // and does the file work. If no folder can be chosen, nothing has been written or removed.
    table.push_back({"export_backup", Runs::Call, [](App&, const Args&) {
        Plan plan;
        plan.db_work = [](sqlite3* db) -> Reply {
            auto text = build_backup_text(db, now_timestamp());
            if (!text) return Fail(text.error());
            return Json(std::move(*text));
        };
        plan.after = [](App& app, Json text) -> Reply {
            auto folder = choose_export_folder(app);
            if (!folder) return Fail(folder.error());
            auto path = *folder / backup_file_name(today());
            // What an export killed half-way left behind goes first.
            remove_backup_leftovers(*folder);
            // A temporary file renamed over the old one: a failed write never costs the earlier backup.
            // The household's data: readable by this user only, like the database.
            if (auto ok = write_file_through(path, backup_temp_path(path), text.get_ref<const std::string&>(), 0600); !ok) {
                return Fail(ok.error());
            }
            // Reached just when the write has succeeded, so a failed export is not remembered.
            remember_exported_file(path);
            return Json(path.string());
        };
        return plan;
    }});

    table.push_back({"import_backup", Runs::Call, [](App&, const Args& args) {
        // The text is read before the lock is taken; nothing is written until all of it has been read.
        auto read = std::make_shared<std::expected<std::vector<BackupDeadline>, std::string>>(
            read_backup(args.text("json")));
        Plan plan;
        // A reading fault found earlier is returned from here, before the database is touched. The
        // shared pointer lets this lambda, whose captures are const, still pass restore_backup a
        // vector it may empty.
        plan.db_work = [read](sqlite3* db) -> Reply {
            if (!*read) return Fail(read->error());
            auto count = restore_backup(db, **read);
            if (!count) return Fail(count.error());
            return Json(*count);
        };
        plan.refresh = true;
        return plan;
    }});
}

}  // namespace kelvor

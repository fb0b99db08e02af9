/*
 * Gathers the deadlines, the latest history, the settings, today's date and the platform name into
 * one JSON text for the interface. write_snapshot_json drives the work: it rolls recurring
 * deadlines forward, streams the deadlines into the output as they are read, then loads history
 * and settings in full and appends them. An error in any of these reads gives up the whole
 * snapshot, so a partly written text is not returned. get_snapshot passes the finished text on as
 * a Json value.
 */
#include "db/snapshot.h"

#include "db/deadline.h"
#include "db/json_object.h"
#include "db/lifecycle.h"
#include "db/row_reader.h"
#include "db/settings.h"

namespace kelvor {

// The statement must select seven columns in the order read here, from id to done_at.
std::expected<std::vector<HistoryEntry>, std::string> collect_history_rows(Statement& stmt) {
    std::vector<HistoryEntry> list;
    while (true) {
        auto row = stmt.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        RowReader r(stmt);
        HistoryEntry e;
        e.id = r.integer(0);
        e.deadline_id = r.opt_integer(1);
        e.kind = r.text(2);
        e.title = r.text(3);
        e.category = r.text(4);
        e.due_date = r.text(5);
        e.done_at = r.text(6);
        // Checked once per row, after all its columns have been read. The reset ends the
        // unfinished query before leaving; rows already collected are dropped.
        if (r.error()) {
            stmt.reset();
            return std::unexpected(*r.error());
        }
        list.push_back(std::move(e));
    }
    return list;
}

std::expected<std::vector<HistoryEntry>, std::string> recent_history(sqlite3* db) {
    // The id settles the order of entries with the same done_at, which also makes the cut at 200
    // predictable.
    auto stmt = Statement::prepare(db,
                                   "SELECT id, deadline_id, kind, title, category, due_date, done_at "
                                   "FROM history ORDER BY done_at DESC, id DESC LIMIT 200");
    if (!stmt) return std::unexpected(stmt.error());
    return collect_history_rows(*stmt);
}

std::expected<std::map<std::string, std::string>, std::string> read_all_settings(sqlite3* db) {
    auto stmt = Statement::prepare(db, "SELECT key, value FROM settings");
    if (!stmt) return std::unexpected(stmt.error());
    // A std::map, so the settings come out sorted by key whatever order the rows arrive in.
    std::map<std::string, std::string> settings;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        RowReader r(*stmt);
        std::string key = r.text(0);
        std::string value = r.text(1);
        if (r.error()) {
            stmt->reset();
            return std::unexpected(*r.error());
        }
        settings.insert_or_assign(std::move(key), std::move(value));
    }
    return settings;
}

Json history_entry_json(const HistoryEntry& e) {
    Json object = json_object_with_room(7);
    append_member(object, "id", e.id);
    append_member(object, "deadlineId", e.deadline_id ? Json(*e.deadline_id) : Json(nullptr));
    append_member(object, "kind", e.kind);
    append_member(object, "title", e.title);
    append_member(object, "category", e.category);
    append_member(object, "dueDate", e.due_date);
    append_member(object, "doneAt", e.done_at);
    return object;
}

// Writes by hand the same members, in the same order, as history_entry_json; a change to one must
// be made in the other. Texts go through append_json_string for quoting, while the numbers need
// none.
void write_history_entry_json(const HistoryEntry& e, std::string& out) {
    out += "{\"id\":";
    out += std::to_string(e.id);
    out += ",\"deadlineId\":";
    out += e.deadline_id ? std::to_string(*e.deadline_id) : std::string("null");
    out += ",\"kind\":";
    append_json_string(out, e.kind);
    out += ",\"title\":";
    append_json_string(out, e.title);
    out += ",\"category\":";
    append_json_string(out, e.category);
    out += ",\"dueDate\":";
    append_json_string(out, e.due_date);
    out += ",\"doneAt\":";
    append_json_string(out, e.done_at);
    out += '}';
}

// The snapshot is written straight to text as the rows are read: no tree per row, no copy of the whole.
std::expected<std::string, std::string> write_snapshot_json(sqlite3* db) {
    (void)roll_forward_recurring(db);
    // The roll-forward runs first so that the reads below see any change it makes. Its result is
    // deliberately discarded: a failure there does not prevent the snapshot.
    std::string out = "{\"deadlines\":[";
    bool first = true;
    auto read = for_each_deadline(db, [&](Deadline&& d) {
        // The comma goes before each row except the first, so no trailing comma is left and an
        // empty table gives "[]".
        if (!first) out += ',';
        first = false;
        write_deadline_json(d, out);
    });
    if (!read) return std::unexpected(read.error());
    auto history = recent_history(db);
    if (!history) return std::unexpected(history.error());
    auto settings = read_all_settings(db);
    if (!settings) return std::unexpected(settings.error());

    out += "],\"history\":[";
    for (size_t i = 0; i < history->size(); ++i) {
        if (i > 0) out += ',';
        write_history_entry_json((*history)[i], out);
    }
    out += "],\"settings\":{";
    // Reused for the settings, so it must be set back to true or the object would start with a
    // comma.
    first = true;
    for (const auto& [key, value] : *settings) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json_string(out, value);
    }
    out += "},\"today\":";
    append_json_string(out, format_ymd(today()));
    out += ",\"platform\":";
    append_json_string(out, SNAPSHOT_PLATFORM);
    out += '}';
    return out;
}

std::expected<Json, std::string> get_snapshot(sqlite3* db) {
    auto text = write_snapshot_json(db);
    if (!text) return std::unexpected(text.error());
    return raw_json(*text);
}

}  // namespace kelvor

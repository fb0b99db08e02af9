#include "db/snapshot.h"

#include "db/deadline.h"
#include "db/json_object.h"
#include "db/lifecycle.h"
#include "db/row_reader.h"
#include "db/settings.h"

namespace kelvor {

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
        if (r.error()) {
            stmt.reset();
            return std::unexpected(*r.error());
        }
        list.push_back(std::move(e));
    }
    return list;
}

std::expected<std::vector<HistoryEntry>, std::string> recent_history(sqlite3* db) {
    auto stmt = Statement::prepare(db,
                                   "SELECT id, deadline_id, kind, title, category, due_date, done_at "
                                   "FROM history ORDER BY done_at DESC, id DESC LIMIT 200");
    if (!stmt) return std::unexpected(stmt.error());
    return collect_history_rows(*stmt);
}

std::expected<std::map<std::string, std::string>, std::string> read_all_settings(sqlite3* db) {
    auto stmt = Statement::prepare(db, "SELECT key, value FROM settings");
    if (!stmt) return std::unexpected(stmt.error());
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

std::expected<Json, std::string> get_snapshot(sqlite3* db) {
    (void)roll_forward_recurring(db);
    Json deadlines_json = Json::array();
    auto& deadline_list = deadlines_json.get_ref<Json::array_t&>();
    auto read = for_each_deadline(db, [&](Deadline&& d) { deadline_list.push_back(deadline_json(std::move(d))); });
    if (!read) return std::unexpected(read.error());
    auto history = recent_history(db);
    if (!history) return std::unexpected(history.error());
    auto settings = read_all_settings(db);
    if (!settings) return std::unexpected(settings.error());

    Json history_json = Json::array();
    history_json.get_ref<Json::array_t&>().reserve(history->size());
    for (const auto& e : *history) history_json.push_back(history_entry_json(e));
    Json settings_json = json_object_with_room(settings->size());
    for (auto& [key, value] : *settings) append_member(settings_json, key.c_str(), std::move(value));

    Json snapshot = json_object_with_room(5);
    append_member(snapshot, "deadlines", std::move(deadlines_json));
    append_member(snapshot, "history", std::move(history_json));
    append_member(snapshot, "settings", std::move(settings_json));
    append_member(snapshot, "today", format_ymd(today()));
    append_member(snapshot, "platform", SNAPSHOT_PLATFORM);
    return snapshot;
}

}  // namespace kelvor

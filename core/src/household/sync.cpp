#include "household/sync.h"

#include <algorithm>
#include <optional>

#include "db/settings.h"
#include "db/sqlite.h"
#include "household/folder.h"
#include "household/folder_io.h"
#include "household/member_file.h"
#include "system/identity.h"

namespace kelvor {

Json sync_result_json(const SyncResult& result) {
    Json members = Json::array();
    for (const auto& name : result.members) members.push_back(name);
    return Json{{"added", result.added}, {"updated", result.updated}, {"deleted", result.deleted}, {"members", members}};
}

std::string serialize_sync_result(const SyncResult& result) { return to_text(sync_result_json(result)); }

namespace {

bool has_valid_utf8(const std::string& text) { return utf8_sanitized(text) == text; }

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::vector<std::filesystem::path> member_files(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                                const std::filesystem::path& own) {
    std::vector<std::filesystem::path> files;
    for (const auto& name : names) {
        if (name.rfind("kelvor-", 0) != 0 || !ends_with(name, ".json")) continue;
        if (name.find("conflict") != std::string::npos) continue;
        if (!has_valid_utf8(name)) continue;
        auto path = folder / name;
        if (path == own) continue;
        files.push_back(std::move(path));
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.native() < b.native(); });
    return files;
}

namespace {

using Fail = std::unexpected<SyncFailure>;

// The statements of the merge, prepared once per sync.
struct MergeStatements {
    Statement find_row, find_tomb, delete_attachments, delete_notified, delete_row, record_tomb, remove_tomb, insert,
        update;

    static std::expected<MergeStatements, std::string> prepare(sqlite3* db) {
        const char* sql[] = {
            "SELECT id, updated_at FROM deadlines WHERE uid = ?1",
            "SELECT deleted_at FROM tombstones WHERE uid = ?1",
            "DELETE FROM attachments WHERE deadline_id = ?1",
            "DELETE FROM notified WHERE deadline_id = ?1",
            "DELETE FROM deadlines WHERE id = ?1",
            "INSERT INTO tombstones (uid, deleted_at) VALUES (?1, ?2)\n"
            "ON CONFLICT(uid) DO UPDATE SET deleted_at = max(deleted_at, excluded.deleted_at)",
            "DELETE FROM tombstones WHERE uid = ?1",
            "INSERT INTO deadlines (uid, kind, title, category, due_date, due_time, start_date, recurrence_months, "
            "reminders, hint, notes, amount, status, completed_at, checklist, created_at, updated_at, end_date, theme, "
            "repeat_weeks) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?16, ?17, "
            "?18, ?19)",
            "UPDATE deadlines SET kind=?1, title=?2, category=?3, due_date=?4, due_time=?5, start_date=?6, "
            "recurrence_months=?7, reminders=?8, hint=?9, notes=?10, amount=?11, status=?12, completed_at=?13, "
            "checklist=?14, updated_at=?15, end_date=?17, theme=?18, repeat_weeks=?19 WHERE id=?16",
        };
        std::vector<Statement> made;
        for (const char* text : sql) {
            auto stmt = Statement::prepare(db, text);
            if (!stmt) return std::unexpected(stmt.error());
            made.push_back(std::move(*stmt));
        }
        return MergeStatements{std::move(made[0]), std::move(made[1]), std::move(made[2]),
                               std::move(made[3]), std::move(made[4]), std::move(made[5]),
                               std::move(made[6]), std::move(made[7]), std::move(made[8])};
    }
};

struct LocalRow {
    int64_t id;
    std::string updated_at;
};

std::expected<std::optional<LocalRow>, std::string> find_local(Statement& find_row, const std::string& uid) {
    find_row.reset();
    find_row.bind(1, uid);
    auto row = find_row.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<LocalRow>();
    if (find_row.column_type(0) != SQLITE_INTEGER || find_row.column_type(1) != SQLITE_TEXT) {
        find_row.reset();
        return std::unexpected(std::string("Invalid column type in deadlines"));
    }
    LocalRow local{find_row.column_int(0), find_row.column_text(1)};
    find_row.reset();
    return std::optional<LocalRow>(std::move(local));
}

std::expected<void, std::string> run_with(Statement& stmt, const std::function<void(Statement&)>& bind) {
    stmt.reset();
    bind(stmt);
    return stmt.run();
}

std::expected<void, std::string> apply_tombstone(MergeStatements& s, const Tomb& tomb, uint64_t& deleted) {
    auto local = find_local(s.find_row, tomb.uid);
    if (!local) return std::unexpected(local.error());
    if (*local && (*local)->updated_at > tomb.deleted_at) return {};  // edited here after the deletion
    if (*local) {
        int64_t id = (*local)->id;
        for (Statement* stmt : {&s.delete_attachments, &s.delete_notified, &s.delete_row}) {
            if (auto ok = run_with(*stmt, [id](Statement& st) { st.bind(1, id); }); !ok) return ok;
        }
    }
    if (auto ok = run_with(s.record_tomb, [&](Statement& st) {
            st.bind(1, tomb.uid);
            st.bind(2, tomb.deleted_at);
        });
        !ok) {
        return ok;
    }
    if (*local) ++deleted;
    return {};
}

void bind_item_fields(Statement& st, const Item& it, bool insert) {
    // The insert numbers uid ?1 and every other column one higher than the update, up to the checklist.
    const int shift = insert ? 1 : 0;
    if (insert) st.bind(1, it.uid);
    st.bind(1 + shift, it.kind);
    st.bind(2 + shift, it.title);
    st.bind(3 + shift, it.category);
    st.bind(4 + shift, it.due_date);
    st.bind(5 + shift, it.due_time);
    st.bind(6 + shift, it.start_date);
    st.bind(7 + shift, it.recurrence_months);
    st.bind(8 + shift, encode_reminders(it.reminders));
    st.bind(9 + shift, it.hint);
    st.bind(10 + shift, it.notes);
    st.bind(11 + shift, it.amount);
    st.bind(12 + shift, it.status);
    st.bind(13 + shift, it.completed_at);
    st.bind(14 + shift, encode_checklist(it.checklist));
    st.bind(insert ? 16 : 15, it.updated_at);
    st.bind(17, it.end_date);
    st.bind(18, it.theme);
    st.bind(19, it.repeat_weeks);
}

std::expected<void, std::string> apply_item(MergeStatements& s, const Item& it, SyncResult& result) {
    if (it.uid.size() < 8) return {};
    s.find_tomb.reset();
    s.find_tomb.bind(1, it.uid);
    auto tomb = s.find_tomb.step();
    if (!tomb) return std::unexpected(tomb.error());
    if (*tomb) {
        if (s.find_tomb.column_type(0) != SQLITE_TEXT) {
            s.find_tomb.reset();
            return std::unexpected(std::string("Invalid column type in tombstones"));
        }
        std::string deleted_at = s.find_tomb.column_text(0);
        s.find_tomb.reset();
        if (deleted_at >= it.updated_at) return {};  // the deletion is at least as recent as this version
    }
    auto local = find_local(s.find_row, it.uid);
    if (!local) return std::unexpected(local.error());
    if (!*local) {
        if (auto ok = run_with(s.insert, [&](Statement& st) { bind_item_fields(st, it, true); }); !ok) return ok;
        if (auto ok = run_with(s.remove_tomb, [&](Statement& st) { st.bind(1, it.uid); }); !ok) return ok;
        ++result.added;
    } else if (it.updated_at > (*local)->updated_at) {
        int64_t id = (*local)->id;
        if (auto ok = run_with(s.update, [&](Statement& st) {
                bind_item_fields(st, it, false);
                st.bind(16, id);
            });
            !ok) {
            return ok;
        }
        ++result.updated;
    }
    return {};
}

bool has_string_id(const Json& value, const std::string** id) {
    if (!value.is_object()) return false;
    auto it = value.find("id");
    if (it == value.end() || !it->is_string()) return false;
    *id = &it->get_ref<const std::string&>();
    return true;
}

std::expected<void, std::string> merge_themes(sqlite3* db, const std::vector<Json>& remote) {
    std::vector<Json> local = read_themes(db);
    bool appended = false;
    for (const Json& theme : remote) {
        const std::string* id = nullptr;
        if (!has_string_id(theme, &id)) continue;
        if (local.size() >= MAX_THEMES) break;
        bool known = std::any_of(local.begin(), local.end(), [&](const Json& mine) {
            const std::string* mine_id = nullptr;
            return has_string_id(mine, &mine_id) && *mine_id == *id;
        });
        if (known) continue;
        local.push_back(theme);
        appended = true;
    }
    if (!appended) return {};
    return store_setting(db, "themes", write_sorted_compact(Json(local)));
}

// One member file into the open transaction. False when the file is skipped.
std::expected<bool, std::string> merge_file(sqlite3* db, MergeStatements& s, const FileContent& content,
                                            SyncResult& result) {
    for (const Tomb& tomb : content.tombstones) {
        if (auto ok = apply_tombstone(s, tomb, result.deleted); !ok) return std::unexpected(ok.error());
    }
    for (const Item& item : content.deadlines) {
        if (auto ok = apply_item(s, item, result); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = merge_themes(db, content.themes); !ok) return std::unexpected(ok.error());
    return true;
}

}  // namespace

std::expected<SyncResult, SyncFailure> household_sync(sqlite3* db, MachinePort& machine) {
    SyncResult result;
    auto folder = read_household_folder(db);
    if (!folder) return result;
    const std::filesystem::path own = member_file_path(*folder, machine);

    auto names = list_folder(*folder);
    if (!names) return Fail(SyncFailure{"Dossier du foyer inaccessible : " + names.error(), {}});
    const auto candidates = member_files(*folder, *names, own);

    if (auto begun = exec_batch(db, "BEGIN"); !begun) return Fail(SyncFailure{begun.error(), {}});
    auto abort = [&](std::string text) {
        (void)exec_batch(db, "ROLLBACK");
        return Fail(SyncFailure{std::move(text), {}});
    };
    {
        auto statements = MergeStatements::prepare(db);
        if (!statements) return abort(statements.error());
        for (const auto& path : candidates) {
            auto text = read_regular_file(path);
            if (!text || !has_valid_utf8(*text)) continue;
            auto content = parse_member_file(*text);
            if (!content || content->app != MEMBER_APP) continue;
            result.members.push_back(content->device_name);
            if (auto merged = merge_file(db, *statements, *content, result); !merged) return abort(merged.error());
        }
    }
    if (auto committed = exec_batch(db, "COMMIT"); !committed) {
        // A commit that fails can leave the transaction open, and every later sync would then fail at
        // its "BEGIN": end it, nothing of the merge is kept.
        if (!sqlite3_get_autocommit(db)) (void)exec_batch(db, "ROLLBACK");
        return Fail(SyncFailure{committed.error(), {}});
    }

    // From here on the merge stays, whatever fails.
    auto failed = [&](std::string text) { return Fail(SyncFailure{std::move(text), result}); };
    auto items = export_items(db);
    if (!items) return failed(items.error());
    auto tombs = read_tombstones(db);
    if (!tombs) return failed(tombs.error());
    auto themes = read_themes(db);
    const std::string digest = household_hash(*items, *tombs, themes);

    if (read_setting(db, "household_hash") != digest || !is_regular_file_no_follow(own)) {
        FileContent content;
        content.app = MEMBER_APP;
        content.version = 1;
        content.device = household_device_id(machine);
        content.device_name = machine.host_name();
        content.exported_at = now_timestamp();
        content.deadlines = std::move(*items);
        content.tombstones = std::move(*tombs);
        content.themes = std::move(themes);
        if (auto written = replace_file(own, member_temp_path(own), write_member_file(content)); !written) {
            return failed("Écriture impossible dans le dossier du foyer : " + written.error());
        }
        if (auto stored = store_setting(db, "household_hash", digest); !stored) return failed(stored.error());
    }
    if (auto stored = store_setting(db, "household_last_sync", now_timestamp()); !stored) return failed(stored.error());
    Json members = Json::array();
    for (const auto& name : result.members) members.push_back(name);
    if (auto stored = store_setting(db, "household_members", to_text(members)); !stored) return failed(stored.error());
    return result;
}

}  // namespace kelvor

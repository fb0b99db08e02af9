#include "household/sync.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "db/settings.h"
#include "db/sqlite.h"
#include "household/folder.h"
#include "household/folder_io.h"
#include "household/member_file.h"
#include "lib/utf8.h"
#include "system/identity.h"

namespace kelvor {

Json sync_result_json(const SyncResult& result) {
    Json members = Json::array();
    for (const auto& name : result.members) members.push_back(name);
    return Json{{"added", result.added}, {"updated", result.updated}, {"deleted", result.deleted}, {"members", members}};
}

std::string serialize_sync_result(const SyncResult& result) { return to_text(sync_result_json(result)); }

namespace {

bool has_valid_utf8(const std::string& text) { return is_valid_utf8(text); }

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

// The reminders and checklist columns, written into buffers reused from one item to the next.
struct Encoded {
    std::string reminders, checklist;

    void encode(const Item& it) {
        reminders.clear();
        write_reminders(it.reminders, reminders);
        checklist.clear();
        if (!it.checklist.empty()) write_steps_json(it.checklist, checklist);
    }
};

// The statements of the merge, prepared once per sync.
struct MergeStatements {
    Statement delete_attachments, delete_notified, delete_row, record_tomb, remove_tomb, insert, update, read_row;
    Encoded encoded{};

    static std::expected<MergeStatements, std::string> prepare(sqlite3* db) {
        const char* sql[] = {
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
            // One local row as the export reads it (the columns of EXPORT_QUERY), for a tie of times.
            "SELECT uid, kind, title, category, due_date, due_time, start_date, recurrence_months, reminders, hint, "
            "notes, amount, status, completed_at, checklist, updated_at, end_date, theme, repeat_weeks FROM deadlines "
            "WHERE id = ?1",
        };
        std::vector<Statement> made;
        for (const char* text : sql) {
            auto stmt = Statement::prepare(db, text);
            if (!stmt) return std::unexpected(stmt.error());
            made.push_back(std::move(*stmt));
        }
        return MergeStatements{std::move(made[0]), std::move(made[1]), std::move(made[2]), std::move(made[3]),
                               std::move(made[4]), std::move(made[5]), std::move(made[6]), std::move(made[7])};
    }
};

// What the merge needs to know of the local tables, read once per sync and kept up to date as the
// merge changes them: each uid's row (id and last edit) and each tombstone's deletion time.
struct LocalRow {
    int64_t id;
    std::optional<std::string> updated_at;  // none when the column does not hold text
};

struct LocalIndex {
    std::unordered_map<std::string, LocalRow> rows;
    std::unordered_map<std::string, std::optional<std::string>> tombs;

    static std::expected<LocalIndex, std::string> load(sqlite3* db) {
        LocalIndex index;
        auto rows = Statement::prepare(db, "SELECT uid, id, updated_at FROM deadlines WHERE uid IS NOT NULL");
        if (!rows) return std::unexpected(rows.error());
        while (true) {
            auto row = rows->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            std::optional<std::string> updated;
            if (rows->column_type(2) == SQLITE_TEXT) updated = rows->column_text(2);
            // The first row of a uid wins, as a lookup by uid would find it.
            index.rows.try_emplace(rows->column_text(0), LocalRow{rows->column_int(1), std::move(updated)});
        }
        auto tombs = Statement::prepare(db, "SELECT uid, deleted_at FROM tombstones");
        if (!tombs) return std::unexpected(tombs.error());
        while (true) {
            auto row = tombs->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            std::optional<std::string> deleted;
            if (tombs->column_type(1) == SQLITE_TEXT) deleted = tombs->column_text(1);
            index.tombs.try_emplace(tombs->column_text(0), std::move(deleted));
        }
        return index;
    }
};

const std::string& checked(const std::optional<std::string>& text, const char* table) {
    if (!text) throw std::runtime_error(std::string("Invalid column type in ") + table);
    return *text;
}

template <typename Bind>
std::expected<void, std::string> run_with(Statement& stmt, const Bind& bind) {
    stmt.reset();
    bind(stmt);
    return stmt.run();
}

std::expected<void, std::string> apply_tombstone(MergeStatements& s, LocalIndex& index, const Tomb& tomb,
                                                 uint64_t& deleted) {
    auto local = index.rows.find(tomb.uid);
    if (local != index.rows.end() && checked(local->second.updated_at, "deadlines") > tomb.deleted_at) {
        return {};  // edited here after the deletion
    }
    if (local != index.rows.end()) {
        int64_t id = local->second.id;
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
    auto [stored, fresh] = index.tombs.try_emplace(tomb.uid, tomb.deleted_at);
    if (!fresh && (!stored->second || *stored->second < tomb.deleted_at)) stored->second = tomb.deleted_at;
    if (local != index.rows.end()) {
        index.rows.erase(local);
        ++deleted;
    }
    return {};
}

// Binding without copies: the item and the encoded texts outlive the statement's run.
void bind_static(Statement& st, int pos, std::string_view text) {
    sqlite3_bind_text64(st.get(), pos, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}
void bind_static(Statement& st, int pos, const std::string& text) { bind_static(st, pos, std::string_view(text)); }
void bind_static(Statement& st, int pos, const std::optional<std::string>& text) {
    if (text) bind_static(st, pos, std::string_view(*text));
    else st.bind(pos, nullptr);
}

void bind_item_fields(Statement& st, const Item& it, const Encoded& encoded, bool insert) {
    // The insert numbers uid ?1 and every other column one higher than the update, up to the checklist.
    const int shift = insert ? 1 : 0;
    if (insert) bind_static(st, 1, it.uid);
    bind_static(st, 1 + shift, it.kind);
    bind_static(st, 2 + shift, it.title);
    bind_static(st, 3 + shift, it.category);
    bind_static(st, 4 + shift, it.due_date);
    bind_static(st, 5 + shift, it.due_time);
    bind_static(st, 6 + shift, it.start_date);
    st.bind(7 + shift, it.recurrence_months);
    bind_static(st, 8 + shift, encoded.reminders);
    bind_static(st, 9 + shift, it.hint);
    bind_static(st, 10 + shift, it.notes);
    st.bind(11 + shift, it.amount);
    bind_static(st, 12 + shift, it.status);
    bind_static(st, 13 + shift, it.completed_at);
    // An empty checklist is stored as NULL.
    if (it.checklist.empty()) st.bind(14 + shift, nullptr);
    else bind_static(st, 14 + shift, encoded.checklist);
    bind_static(st, insert ? 16 : 15, it.updated_at);
    bind_static(st, 17, it.end_date);
    bind_static(st, 18, it.theme);
    st.bind(19, it.repeat_weeks);
}

// Two versions stamped with the same second: every computer keeps the one whose written form is greater
// byte for byte, so that all of them settle on the same version whatever order they read each other in.
std::expected<bool, std::string> wins_tie(MergeStatements& s, int64_t id, const Item& theirs) {
    Statement& read = s.read_row;
    read.reset();
    read.bind(1, id);
    auto row = read.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    auto mine = read_export_item(read);
    read.reset();
    if (!mine) return std::unexpected(mine.error());
    return write_items_compact({theirs}) > write_items_compact({*mine});
}

std::expected<void, std::string> apply_item(sqlite3* db, MergeStatements& s, LocalIndex& index, const Item& it,
                                            SyncResult& result) {
    if (it.uid.size() < 8) return {};
    auto tomb = index.tombs.find(it.uid);
    if (tomb != index.tombs.end() && checked(tomb->second, "tombstones") >= it.updated_at) {
        return {};  // the deletion is at least as recent as this version
    }
    auto local = index.rows.find(it.uid);
    if (local == index.rows.end()) {
        s.encoded.encode(it);
        if (auto ok = run_with(s.insert, [&](Statement& st) { bind_item_fields(st, it, s.encoded, true); }); !ok) {
            return ok;
        }
        index.rows.emplace(it.uid, LocalRow{sqlite3_last_insert_rowid(db), it.updated_at});
        // Without a tombstone for the uid the removal would change nothing.
        if (tomb != index.tombs.end()) {
            if (auto ok = run_with(s.remove_tomb, [&](Statement& st) { st.bind(1, it.uid); }); !ok) return ok;
            index.tombs.erase(tomb);
        }
        ++result.added;
        return {};
    }
    const std::string& mine = checked(local->second.updated_at, "deadlines");
    bool take = it.updated_at > mine;
    if (!take && it.updated_at == mine) {
        auto wins = wins_tie(s, local->second.id, it);
        if (!wins) return std::unexpected(wins.error());
        take = *wins;
    }
    if (take) {
        int64_t id = local->second.id;
        s.encoded.encode(it);
        if (auto ok = run_with(s.update, [&](Statement& st) {
                bind_item_fields(st, it, s.encoded, false);
                st.bind(16, id);
            });
            !ok) {
            return ok;
        }
        local->second.updated_at = it.updated_at;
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

// The local theme list during one sync: read once before the first file, stored once after the last.
struct LocalThemes {
    std::vector<Json> list;
    size_t bytes = 0;  // its compact text's size
    bool appended = false;
};

void merge_themes(LocalThemes& local, const std::vector<Json>& remote) {
    std::string written;
    for (const Json& theme : remote) {
        const std::string* id = nullptr;
        if (!has_string_id(theme, &id)) continue;
        if (local.list.size() >= MAX_THEMES) break;
        bool known = std::any_of(local.list.begin(), local.list.end(), [&](const Json& mine) {
            const std::string* mine_id = nullptr;
            return has_string_id(mine, &mine_id) && *mine_id == *id;
        });
        if (known) continue;
        // Beyond what the store can read back, a theme is skipped like one beyond the count.
        const size_t grown = local.bytes + themes_text_size({theme}) - 2 + (local.list.empty() ? 0 : 1);
        if (grown > THEMES_MAX_BYTES) continue;
        local.list.push_back(theme);
        local.bytes = grown;
        local.appended = true;
    }
}

// One member file into the open transaction. False when the file is skipped.
std::expected<bool, std::string> merge_file(sqlite3* db, MergeStatements& s, LocalIndex& index, LocalThemes& themes,
                                            const FileContent& content, SyncResult& result) {
    try {
        for (const Tomb& tomb : content.tombstones) {
            if (auto ok = apply_tombstone(s, index, tomb, result.deleted); !ok) return std::unexpected(ok.error());
        }
        for (const Item& item : content.deadlines) {
            if (auto ok = apply_item(db, s, index, item, result); !ok) return std::unexpected(ok.error());
        }
    } catch (const std::runtime_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    merge_themes(themes, content.themes);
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
        auto index = LocalIndex::load(db);
        if (!index) return abort(index.error());
        // Stored themes that cannot be read stop the sync: taken for none, the themes arriving next would
        // replace them.
        auto stored_themes = read_themes(db);
        if (!stored_themes) return abort(stored_themes.error());
        LocalThemes themes{std::move(*stored_themes)};
        themes.bytes = themes_text_size(themes.list);
        for (const auto& path : candidates) {
            auto text = read_regular_file(path);
            if (!text || !has_valid_utf8(*text)) continue;
            auto content = parse_member_file(*text);
            if (!content || content->app != MEMBER_APP) continue;
            result.members.push_back(content->device_name);
            if (auto merged = merge_file(db, *statements, *index, themes, *content, result); !merged) {
                return abort(merged.error());
            }
        }
        if (themes.appended) {
            if (auto stored = store_setting(db, "themes", write_sorted_compact(Json(themes.list))); !stored) {
                return abort(stored.error());
            }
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
    // The member file is rewritten when its content changed or it is gone. When that is not known
    // beforehand, the digest is taken straight from the rows, and the items are read only if the
    // file must be written after all.
    const std::optional<std::string> stored_digest = read_setting(db, "household_hash");
    const bool own_exists = is_regular_file_no_follow(own);
    std::optional<std::string> digest;
    if (stored_digest && own_exists) {
        auto taken = export_digest(db);
        if (!taken) return failed(taken.error());
        digest = std::move(*taken);
    }
    if (!digest || *digest != *stored_digest) {
        auto items = export_items(db);
        if (!items) return failed(items.error());
        auto tombs = read_tombstones(db);
        if (!tombs) return failed(tombs.error());
        auto themes = read_themes(db);
        if (!themes) return failed(themes.error());
        if (!digest) digest = household_hash(*items, *tombs, *themes);
        FileContent content;
        content.app = MEMBER_APP;
        content.version = 1;
        content.device = household_device_id(machine);
        content.device_name = machine.host_name();
        content.exported_at = now_timestamp();
        content.deadlines = std::move(*items);
        content.tombstones = std::move(*tombs);
        content.themes = std::move(*themes);
        if (auto written = replace_file(own, member_temp_path(own), write_member_file(content)); !written) {
            return failed("Écriture impossible dans le dossier du foyer : " + written.error());
        }
        if (auto stored = store_setting(db, "household_hash", *digest); !stored) return failed(stored.error());
    }
    if (auto stored = store_setting(db, "household_last_sync", now_timestamp()); !stored) return failed(stored.error());
    Json members = Json::array();
    for (const auto& name : result.members) members.push_back(name);
    if (auto stored = store_setting(db, "household_members", to_text(members)); !stored) return failed(stored.error());
    return result;
}

}  // namespace kelvor

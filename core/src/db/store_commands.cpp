/*
 * Registers the commands that read and change deadlines, checklists, photos and attachments. A
 * handler reads and checks its arguments first, then returns a Plan whose db_work receives the
 * connection later. Most writing commands wrap that work in atomic, and those that change a
 * deadline or its checklist also set refresh. Commands that need a stored document split in two:
 * db_work loads it, and the after step encodes or opens it without using the database.
 */
#include "db/store_commands.h"

#include <memory>

#include "db/attachments.h"
#include "db/lifecycle.h"
#include "db/save.h"
#include "db/snapshot.h"

namespace kelvor {
namespace {

using Fail = std::unexpected<std::string>;

// Gives work without a result a JSON null as its success value, since a Reply must hold either a
// value or an error.
Reply done(std::expected<void, std::string> result) {
    if (!result) return Fail(result.error());
    return Json(nullptr);
}

CommandSpec call(const char* name, std::function<Plan(App&, const Args&)> plan) {
    return CommandSpec{name, Runs::Call, std::move(plan)};
}

// Database work that changes data runs as one transaction: after a crash either all of it is there or
// none of it.
std::function<Reply(sqlite3*)> atomic(std::function<Reply(sqlite3*)> work) {
    // A Reply holding an error rolls the work back, as an exception does, because in_transaction
    // commits only a successful result. A Transaction begun inside the work becomes a savepoint of
    // this one.
    return [work = std::move(work)](sqlite3* db) { return in_transaction<Reply>(db, [&] { return work(db); }); };
}

// A call that takes one integer argument and does only database work with it; `writes` makes that work
// one transaction.
CommandSpec with_id(const char* name, const char* key, std::function<Reply(sqlite3*, int64_t)> work,
                    bool refresh = false, bool writes = false) {
    // key is kept as a bare pointer for as long as the command is registered, so callers must pass
    // a string literal or other lasting text.
    return call(name, [key, work = std::move(work), refresh, writes](App&, const Args& args) {
        int64_t id = args.integer(key);
        Plan plan;
        // work is copied into the plan, not moved, because the same command can be called again.
        plan.db_work = [id, work](sqlite3* db) { return work(db, id); };
        if (writes) plan.db_work = atomic(std::move(plan.db_work));
        plan.refresh = refresh;
        return plan;
    });
}

// Reads a document under the lock; the rest of the command runs after it.
Plan with_document(int64_t id, std::function<Reply(App&, const StoredDocument&)> then) {
    // Two separate closures need the same document: db_work fills it and after reads it. Shared
    // ownership keeps it alive until both are gone, and keeps the closures copyable as
    // std::function requires.
    auto loaded = std::make_shared<StoredDocument>();
    Plan plan;
    plan.db_work = [id, loaded](sqlite3* db) -> Reply {
        auto document = load_attachment(db, id);
        if (!document) return Fail(document.error());
        *loaded = std::move(*document);
        return Json(nullptr);
    };
    // The ignored Json is the null returned by db_work; the document itself travels through
    // loaded.
    plan.after = [loaded, then = std::move(then)](App& app, Json) { return then(app, *loaded); };
    return plan;
}

}  // namespace

void register_store_commands(CommandTable& table) {
    table.push_back(call("get_snapshot", [](App&, const Args&) {
        Plan plan;
        plan.db_work = [](sqlite3* db) -> Reply { return get_snapshot(db); };
        return plan;
    }));

    table.push_back(call("save_deadline", [](App&, const Args& args) {
        auto input = deserialize_deadline_input(args.value("input"));
        // The code below dereferences input, so it relies on args.fail not returning.
        if (!input) args.fail("input", input.error());
        Plan plan;
        // The parsed input moves into the closure because args is only a reference lent to the
        // handler, while db_work runs after the handler has returned.
        plan.db_work = atomic([input = std::move(*input)](sqlite3* db) -> Reply {
            return reply_deadline(upsert_deadline(db, input));
        });
        plan.refresh = true;
        return plan;
    }));

    // The two closing flags are refresh, then writes; the next two commands pass the same pair.
    table.push_back(with_id("delete_deadline", "id", [](sqlite3* db, int64_t id) { return done(delete_deadline(db, id)); },
                            true, true));
    table.push_back(with_id("complete_deadline", "id",
                            [](sqlite3* db, int64_t id) { return reply_deadline(complete_deadline(db, id)); }, true,
                            true));
    table.push_back(with_id("reactivate_deadline", "id",
                            [](sqlite3* db, int64_t id) { return reply_deadline(reactivate_deadline(db, id)); }, true,
                            true));

    table.push_back(call("set_checklist", [](App&, const Args& args) {
        int64_t id = args.integer("id");
        auto steps = deserialize_steps(args.value("steps"));
        // Steps are decoded before the plan exists, so malformed ones are refused without opening
        // a transaction.
        if (!steps) args.fail("steps", steps.error());
        Plan plan;
        plan.db_work = atomic([id, steps = std::move(*steps)](sqlite3* db) -> Reply {
            return reply_deadline(set_checklist(db, id, steps));
        });
        plan.refresh = true;
        return plan;
    }));

    table.push_back(with_id("get_photo", "id", [](sqlite3* db, int64_t id) -> Reply {
        auto photo = load_photo(db, id);
        if (!photo) return Fail(photo.error());
        // Three outcomes stay distinct: a failed read is an error, a deadline without a photo
        // replies null, and a found photo replies its text.
        return *photo ? Json(std::move(**photo)) : Json(nullptr);
    }));

    table.push_back(with_id("list_attachments", "id", [](sqlite3* db, int64_t id) -> Reply {
        auto list = query_attachments(db, id);
        if (!list) return Fail(list.error());
        // Starts as an explicit array so that no attachments replies [] instead of null.
        Json array = Json::array();
        for (const auto& attachment : *list) array.push_back(attachment_json(attachment));
        return array;
    }));

    table.push_back(call("add_attachment", [](App&, const Args& args) {
        int64_t id = args.integer("id");
        std::string name = args.text("name");
        std::string data = args.text("data");
        Plan plan;
        // The name and data are moved into the closure, which avoids another copy of what may be a
        // large document.
        plan.db_work = atomic([id, name = std::move(name), data = std::move(data)](sqlite3* db) -> Reply {
            auto attachment = insert_attachment(db, id, name, data);
            if (!attachment) return Fail(attachment.error());
            return attachment_json(*attachment);
        });
        return plan;
    }));

    // Writes in a transaction but asks for no refresh, as add_attachment does; note that the
    // argument is "attachmentId", not "id".
    table.push_back(with_id("delete_attachment", "attachmentId",
                            [](sqlite3* db, int64_t id) { return done(delete_attachment(db, id)); }, false, true));

    table.push_back(call("get_attachment_data", [](App&, const Args& args) {
        return with_document(args.integer("attachmentId"), [](App&, const StoredDocument& document) -> Reply {
            // Building the data URL can be slow for a large document, so it belongs to the after
            // step, outside the database lock.
            return Json(write_data_url(document.mime, document.data));
        });
    }));

    table.push_back(call("open_attachment", [](App&, const Args& args) {
        int64_t id = args.integer("attachmentId");
        return with_document(id, [id](App& app, const StoredDocument& document) -> Reply {
            auto path = write_document_file(app.paths.private_tmp, id, document);
            if (!path) return Fail(path.error());
            // The opener port can be absent, in which case the command replies an error instead of
            // calling through a null pointer.
            if (!app.ports.opener) return Fail(std::string("Ouverture impossible"));
            return done(app.ports.opener->open(path->string()));
        });
    }));
}

}  // namespace kelvor

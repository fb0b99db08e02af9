#include "db/store_commands.h"

#include <memory>

#include "db/attachments.h"
#include "db/lifecycle.h"
#include "db/save.h"
#include "db/snapshot.h"

namespace kelvor {
namespace {

using Fail = std::unexpected<std::string>;

Reply done(std::expected<void, std::string> result) {
    if (!result) return Fail(result.error());
    return Json(nullptr);
}

CommandSpec call(const char* name, std::function<Plan(App&, const Args&)> plan) {
    return CommandSpec{name, Runs::Call, std::move(plan)};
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
        if (!input) args.fail("input", input.error());
        Plan plan;
        plan.db_work = [input = std::move(*input)](sqlite3* db) -> Reply {
            return reply_deadline(upsert_deadline(db, input));
        };
        plan.refresh = true;
        return plan;
    }));

    table.push_back(call("delete_deadline", [](App&, const Args& args) {
        int64_t id = args.integer("id");
        Plan plan;
        plan.db_work = [id](sqlite3* db) -> Reply { return done(delete_deadline(db, id)); };
        plan.refresh = true;
        return plan;
    }));

    table.push_back(call("complete_deadline", [](App&, const Args& args) {
        int64_t id = args.integer("id");
        Plan plan;
        plan.db_work = [id](sqlite3* db) -> Reply { return reply_deadline(complete_deadline(db, id)); };
        plan.refresh = true;
        return plan;
    }));

    table.push_back(call("reactivate_deadline", [](App&, const Args& args) {
        int64_t id = args.integer("id");
        Plan plan;
        plan.db_work = [id](sqlite3* db) -> Reply { return reply_deadline(reactivate_deadline(db, id)); };
        plan.refresh = true;
        return plan;
    }));

    table.push_back(call("set_checklist", [](App&, const Args& args) {
        int64_t id = args.integer("id");
        auto steps = deserialize_steps(args.value("steps"));
        if (!steps) args.fail("steps", steps.error());
        Plan plan;
        plan.db_work = [id, steps = std::move(*steps)](sqlite3* db) -> Reply {
            return reply_deadline(set_checklist(db, id, steps));
        };
        plan.refresh = true;
        return plan;
    }));

    table.push_back(call("get_photo", [](App&, const Args& args) {
        int64_t id = args.integer("id");
        Plan plan;
        plan.db_work = [id](sqlite3* db) -> Reply {
            auto photo = load_photo(db, id);
            if (!photo) return Fail(photo.error());
            return *photo ? Json(std::move(**photo)) : Json(nullptr);
        };
        return plan;
    }));

    table.push_back(call("list_attachments", [](App&, const Args& args) {
        int64_t id = args.integer("id");
        Plan plan;
        plan.db_work = [id](sqlite3* db) -> Reply {
            auto list = query_attachments(db, id);
            if (!list) return Fail(list.error());
            Json array = Json::array();
            for (const auto& attachment : *list) array.push_back(attachment_json(attachment));
            return array;
        };
        return plan;
    }));

    table.push_back(call("add_attachment", [](App&, const Args& args) {
        int64_t id = args.integer("id");
        std::string name = args.text("name");
        std::string data = args.text("data");
        Plan plan;
        plan.db_work = [id, name = std::move(name), data = std::move(data)](sqlite3* db) -> Reply {
            auto attachment = insert_attachment(db, id, name, data);
            if (!attachment) return Fail(attachment.error());
            return attachment_json(*attachment);
        };
        return plan;
    }));

    table.push_back(call("delete_attachment", [](App&, const Args& args) {
        int64_t id = args.integer("attachmentId");
        Plan plan;
        plan.db_work = [id](sqlite3* db) -> Reply { return done(delete_attachment(db, id)); };
        return plan;
    }));

    // The two readers of a document take its bytes under the lock and do the rest after it.
    table.push_back(call("get_attachment_data", [](App&, const Args& args) {
        int64_t id = args.integer("attachmentId");
        auto loaded = std::make_shared<StoredDocument>();
        Plan plan;
        plan.db_work = [id, loaded](sqlite3* db) -> Reply {
            auto document = load_attachment(db, id);
            if (!document) return Fail(document.error());
            *loaded = std::move(*document);
            return Json(nullptr);
        };
        plan.after = [loaded](App&, Json) -> Reply { return Json(write_data_url(loaded->mime, loaded->data)); };
        return plan;
    }));

    table.push_back(call("open_attachment", [](App&, const Args& args) {
        int64_t id = args.integer("attachmentId");
        auto loaded = std::make_shared<StoredDocument>();
        Plan plan;
        plan.db_work = [id, loaded](sqlite3* db) -> Reply {
            auto document = load_attachment(db, id);
            if (!document) return Fail(document.error());
            *loaded = std::move(*document);
            return Json(nullptr);
        };
        plan.after = [id, loaded](App& app, Json) -> Reply {
            auto path = write_document_file(app.paths.private_tmp, id, *loaded);
            if (!path) return Fail(path.error());
            if (!app.ports.opener) return Fail(std::string("Ouverture impossible"));
            return done(app.ports.opener->open(path->string()));
        };
        return plan;
    }));
}

}  // namespace kelvor

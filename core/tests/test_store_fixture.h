/*
 * Gives each test its own folder, database connection, application object and command table, all
 * built in SetUp. Tests then work at one of two levels: exec, scalar, count, save and create go
 * straight to the connection, while run() goes through argument reading and plan execution. The
 * pinned clock lives outside the fixture, so TearDown has to release it or the next test would
 * inherit it.
 */
#pragma once
// A fresh database in a temporary folder, the clock pinned, and helpers to run the store's commands.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/database.h"
#include "db/deadline.h"
#include "db/save.h"
#include "db/store_commands.h"
#include "kernel/app_state.h"
#include "lib/clock.h"
#include "kernel/commands.h"
#include "lib/json.h"

namespace kelvor::testing {

// mkdtemp replaces the six X characters inside pattern itself, which is why pattern is returned
// and not made. A failure is only recorded, because a fatal assertion cannot be used in a function
// that returns a value.
inline std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvor-store-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return std::filesystem::path(pattern);
}

// The time defaults to 10:00:00, and the date is not checked for validity.
inline LocalTime at(int y, unsigned m, unsigned d, int hh = 10, int mm = 0, int ss = 0) {
    return LocalTime{std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}},
                     hh, mm, ss};
}

// Records what the opener is asked to open.
struct RecordingOpener final : OpenerPort {
    std::vector<std::string> opened;
    // When set, open() answers with this text as its error; the target has been recorded by then.
    std::optional<std::string> fail_with;
    std::expected<void, std::string> open(const std::string& target) override {
        opened.push_back(target);
        if (fail_with) return std::unexpected(*fail_with);
        return {};
    }
};

struct CommandResult {
    Reply reply;
    bool refresh = false;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        auto connection = open_database(dir_);
        // If this fails, the rest of SetUp and the test body are skipped, but TearDown still runs,
        // so it must not touch state_.
        ASSERT_TRUE(connection.has_value()) << connection.error();
        state_ = std::make_unique<AppState>(std::move(*connection));
        // app_ keeps a plain pointer; state_ is declared before app_ and is therefore destroyed
        // after it.
        app_.state = state_.get();
        app_.paths.data_dir = dir_;
        app_.paths.private_tmp = dir_ / "private";
        opener_ = std::make_shared<RecordingOpener>();
        app_.ports.opener = opener_;
        set_fixed_clock(at(2025, 3, 10));
        register_store_commands(commands_);
    }
    void TearDown() override {
        set_fixed_clock(std::nullopt);
        std::error_code ignored;
        // Gives the owner full rights again in case a test took them away, since remove_all could
        // not empty the folder otherwise. The error_code overloads keep cleanup from throwing.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }

    sqlite3* db() { return state_->db.get(); }

    void exec(const std::string& sql) {
        auto ok = exec_batch(db(), sql.c_str());
        // A fatal assertion in a helper leaves only the helper, so the calling test carries on
        // after a failed statement.
        ASSERT_TRUE(ok.has_value()) << ok.error() << " in " << sql;
    }

    // The first column of the first row as text ("NULL" for a NULL value, "" when there is no row).
    std::string scalar(const std::string& sql) {
        auto stmt = Statement::prepare(db(), sql);
        EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error());
        if (!stmt) return "";
        auto row = stmt->step();
        // A failing step also ends here, so an empty result can mean an error as well as no row.
        if (!row || !*row) return "";
        std::string value = stmt->is_null(0) ? "NULL" : stmt->column_text(0);
        stmt->reset();
        return value;
    }
    // stoll throws on "" and "NULL", so the query has to yield a number, as COUNT(*) does even on
    // an empty table.
    int64_t count(const std::string& sql) { return std::stoll(scalar(sql)); }

    // A minimal valid input with the given extra keys.
    static Json input(Json extra = Json::object()) {
        Json in = {{"kind", "passport"},
                   {"title", "Passeport"},
                   {"category", "identity"},
                   {"dueDate", "2025-06-01"},
                   {"reminders", Json::array({30, 7})}};
        // An extra key replaces the default of the same name, so {"dueDate", ...} overrides
        // 2025-06-01.
        for (auto& [key, value] : extra.items()) in[key] = value;
        return in;
    }

    // Unreadable input fails the test, while an error from the write is handed back for the caller
    // to judge.
    std::expected<Deadline, std::string> save(const Json& json) {
        auto in = deserialize_deadline_input(json);
        EXPECT_TRUE(in.has_value()) << (in ? "" : in.error());
        if (!in) return std::unexpected(in.error());
        return upsert_deadline(db(), *in);
    }

    // Returns 0 after recording a failure when the save does not succeed.
    int64_t create(Json extra = Json::object()) {
        auto saved = save(input(std::move(extra)));
        EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error());
        return saved ? saved->id : 0;
    }

    // Runs one command as the dispatcher would, except that the refresh it asks for is reported
    // instead of started.
    CommandResult run(const std::string& name, const Json& args = Json::object()) {
        for (const auto& spec : commands_) {
            if (spec.name != name) continue;
            Plan plan;
            // Bad arguments surface as exceptions while the plan is built, and become an error
            // reply without a refresh. Exceptions from execute_plan are outside this block and
            // reach the test.
            try {
                Args reader(spec.name, args);
                plan = spec.plan(app_, reader);
            } catch (const std::exception& error) {
                return {std::unexpected(std::string(error.what())), false};
            }
            bool refresh = plan.refresh;
            plan.refresh = false;
            Reply reply = execute_plan(app_, plan);
            // Replies written straight to text (the snapshot) are read back as the tree they stand for.
            if (reply) reply = expand_raw_json(std::move(*reply));
            // The members are initialised left to right, so reply is already moved from when
            // has_value() is asked; moving an expected leaves that answer unchanged.
            return {std::move(reply), refresh && reply.has_value()};
        }
        ADD_FAILURE() << "no command " << name;
        return {std::unexpected(std::string("no command")), false};
    }

    std::filesystem::path dir_;
    std::unique_ptr<AppState> state_;
    App app_;
    std::shared_ptr<RecordingOpener> opener_;
    CommandTable commands_;
};

}  // namespace kelvor::testing

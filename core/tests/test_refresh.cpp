/*
 * Checks how background refreshes are merged, by adding overdue deadlines to a fake application's
 * database, asking for refreshes and reading back the counts that each pass emitted as an
 * "alerts-updated" event. The clock is fixed, so the counts do not depend on the day of the run.
 * The emitted list is compared only after wait_for_refreshes(), since passes may still be adding
 * to it before then.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/sqlite.h"
#include "kernel/threads.h"
#include "lib/clock.h"
#include "support/fake_ports.h"

namespace kelvor {
namespace {

using namespace std::chrono;
using testing::FakeApp;

constexpr year_month_day TODAY = 2026y / March / 2d;

// Each call adds one more row, due 29 days before TODAY. A failed assertion here leaves only this
// helper, not the calling test.
void add_overdue(sqlite3* db) {
    auto ok = exec_batch(db,
                         "INSERT INTO deadlines (kind, title, category, due_date, status, created_at, updated_at) "
                         "VALUES ('custom', 'Impôts', 'admin', '2026-02-01', 'active', '2026-01-01T00:00:00', "
                         "'2026-01-01T00:00:00')");
    ASSERT_TRUE(ok.has_value());
}

// Copies the payloads under the events' mutex, so the tests can compare them without holding it.
std::vector<Json> passes(FakeApp& fake) {
    std::lock_guard lock(fake.events->mutex);
    std::vector<Json> counts;
    for (const auto& [event, payload] : fake.events->emitted) {
        if (event == "alerts-updated") counts.push_back(payload);
    }
    return counts;
}

class Refresh : public ::testing::Test {
protected:
    void SetUp() override { set_fixed_clock(LocalTime{TODAY, 10, 0, 0}); }
    // Hands the real clock back, so the fixed date does not leak into later tests.
    void TearDown() override { set_fixed_clock(std::nullopt); }
    FakeApp fake;
};

// A burst of requests, each after a change, is served by fewer passes than requests, and the last pass
// sees the last change.
TEST_F(Refresh, BurstOfRequestsIsCoalescedAndTheLastPassSeesEveryChange) {
    constexpr int REQUESTS = 20;
    for (int i = 0; i < REQUESTS; ++i) {
        {
            auto guard = lock_database(*fake.app.state);
            add_overdue(guard->db());
        }
        start_background_refresh(fake.app);
    }
    wait_for_refreshes();
    auto seen = passes(fake);
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.size(), static_cast<size_t>(REQUESTS));
    // An overdue deadline counts as urgent too, hence 20 in both.
    EXPECT_EQ(seen.back(), Json::parse(R"({"urgent":20,"overdue":20})"));
    // This counter follows requests, not passes.
    EXPECT_EQ(fake.app.refreshes_started.load(), REQUESTS);
}

// A request that arrives while a pass runs is not lost: another pass follows and sees its change.
TEST_F(Refresh, RequestDuringAPassIsFollowedByAnotherPass) {
    start_background_refresh(fake.app);
    // Waiting for the first event fixes the order: that pass has already counted zero when the row
    // is added.
    ASSERT_TRUE(fake.wait_for_events("alerts-updated", 1));
    {
        auto guard = lock_database(*fake.app.state);
        add_overdue(guard->db());
    }
    start_background_refresh(fake.app);
    wait_for_refreshes();
    auto seen = passes(fake);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.front(), Json::parse(R"({"urgent":0,"overdue":0})"));
    EXPECT_EQ(seen.back(), Json::parse(R"({"urgent":1,"overdue":1})"));
}

}  // namespace
}  // namespace kelvor

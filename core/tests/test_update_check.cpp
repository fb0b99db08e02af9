// The update check: manifest reading, the pending update, and the update thread's announcements.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "i18n/language.h"
#include "kernel/threads.h"
#include "support/fake_ports.h"
#include "support/update_fixtures.h"
#include "update/check.h"

using namespace kelvor;
using namespace kelvor::testing;

namespace {

// A script answers the requests, and an address without an answer counts as a transport failure.
// CHECK_URL must therefore match, character for character, what fetch_update builds from BASE and
// the running version 1.3.0.
const std::string BASE = "https://updates.test";
const std::string CHECK_URL = BASE + "/api/apps/kelvor/update/linux/x86_64/1.3.0";

// Goes through the check itself: a 204 is a success with nothing offered, and that success drops
// whatever an earlier check had stored.
void clear_pending() {
    UpdateServerScript http;
    http.answer(CHECK_URL, {204, ""});
    ASSERT_TRUE(fetch_update(http, BASE, "1.3.0").has_value());
}

// Copies the pending update while the guard is held and returns the copy, so callers look at it
// with the lock already released. Each call locks again, so two calls in a row are two separate
// looks.
std::optional<PendingUpdate> pending_now() {
    auto guard = lock_pending_update();
    return clone_pending_update(guard);
}

// One manifest body with its expected outcome. Either error holds the start of the refusal text,
// or it is empty and url must equal the address read.
struct ManifestCase {
    const char* name;
    std::string body;
    std::string error;  // empty: accepted
    std::string url;    // the chosen target's address when accepted
};
// GoogleTest finds this overload through argument-dependent lookup and shows the case name in
// failure messages instead of a dump of the struct.
void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }


class ManifestReading : public ::testing::TestWithParam<ManifestCase> {};

// The running version passed in is 1.3.0 for all cases, so only the body decides the outcome.
TEST_P(ManifestReading, ChoosesTheTargetOrRefusesWithAClearText) {
    const auto& c = GetParam();
    auto read = read_update_manifest(c.body, "1.3.0");
    if (c.error.empty()) {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->url, c.url);
    } else {
        ASSERT_FALSE(read.has_value());
        // Only the first c.error.size() characters are compared. A case expecting "Failed to read
        // JSON: " thus accepts whatever detail the parser adds after it.
        EXPECT_EQ(read.error().substr(0, c.error.size()), c.error);
    }
}

// The order of entries does not matter: linux-x86_64 is chosen although darwin-x86_64 comes first,
// and a lone windows-x86_64 entry is still taken. A repeated key is refused rather than letting
// one of the two values win, and a version of 65 characters is already too long. GoogleTest builds
// test names from the case names, so these must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestReading,
    ::testing::Values(
        ManifestCase{"own_platform",
                     R"({"version":"1.3.1","platforms":{"darwin-x86_64":{"url":"https://x/mac","signature":"s"},
                         "linux-x86_64":{"url":"https://x/linux","signature":"s"}}})",
                     "", "https://x/linux"},
        ManifestCase{"single_other_entry",
                     R"({"version":"1.3.1","platforms":{"windows-x86_64":{"url":"https://x/win","signature":"s"}}})", "",
                     "https://x/win"},
        ManifestCase{"no_platform", R"({"version":"1.3.1","platforms":{}})", "Mise à jour annoncée sans fichier", ""},
        ManifestCase{"duplicate_key", R"({"version":"1.3.1","version":"9","platforms":{}})", "Failed to read JSON: ", ""},
        ManifestCase{"not_json", "<html>", "Failed to read JSON: ", ""},
        ManifestCase{"version_not_text", R"({"version":131,"platforms":{}})", "Failed to read JSON: ", ""},
        ManifestCase{"platforms_missing", R"({"version":"1.3.1"})", "Failed to read JSON: ", ""},
        ManifestCase{"target_without_signature",
                     R"({"version":"1.3.1","platforms":{"linux-x86_64":{"url":"https://x"}}})", "Failed to read JSON: ",
                     ""},
        ManifestCase{"version_climbing_folders",
                     R"({"version":"../../x","platforms":{"linux-x86_64":{"url":"https://x/l","signature":"s"}}})",
                     "Mise à jour annoncée avec une version invalide", ""},
        ManifestCase{"version_too_long",
                     R"({"version":")" + std::string(65, '1') +
                         R"(","platforms":{"linux-x86_64":{"url":"https://x/l","signature":"s"}}})",
                     "Mise à jour annoncée avec une version invalide", ""},
        ManifestCase{"plain_http_target",
                     R"({"version":"1.3.1","platforms":{"linux-x86_64":{"url":"http://x/l","signature":"s"}}})",
                     "Mise à jour annoncée avec une adresse non sécurisée", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Letters, digits, dots, hyphens and plus signs pass, while an empty text, a slash, a space and a
// newline do not. The newline case shows that the last character is checked too.
TEST(UpdateCheck, VersionCharactersAllowedInFileNames) {
    EXPECT_TRUE(is_safe_update_version("1.3.1"));
    EXPECT_TRUE(is_safe_update_version("2.0.0-rc.1+build-7"));
    EXPECT_FALSE(is_safe_update_version(""));
    EXPECT_FALSE(is_safe_update_version("1.3/1"));
    EXPECT_FALSE(is_safe_update_version("1.3 1"));
    EXPECT_FALSE(is_safe_update_version("1.3.1\n"));
}

TEST(UpdateCheck, ReplyCarriesTheInfoInOrderWithDefaults) {
    UpdateServerScript http;
    // The notes are null and pub_date is absent. The reply turns the first into an empty text and
    // the second into a null date.
    http.answer(CHECK_URL, {200, R"({"version":"1.3.1","notes":null,"platforms":{"linux-x86_64":
        {"url":"https://x/l","signature":"c2ln"}}})"});
    auto found = fetch_update(http, BASE, "1.3.0");
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    // The comparison is made on text, not on parsed JSON, so the order of the keys counts as well
    // as their values.
    EXPECT_EQ(to_text(serialize_update_reply(*found)),
              R"({"current":"1.3.0","version":"1.3.1","notes":"","date":null,"kind":"linux"})");
    EXPECT_EQ(http.requested, (std::vector<std::string>{CHECK_URL}));
    // The address and the signature are not part of the reply. They stay in the pending update,
    // where the install finds them.
    auto pending = pending_now();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->url, "https://x/l");
    EXPECT_EQ(pending->signature, "c2ln");
}

TEST(UpdateCheck, NoContentEmptiesThePendingUpdateAndFailuresKeepIt) {
    UpdateServerScript offered;
    offered.answer(CHECK_URL, {200, R"({"version":"1.3.1","notes":"n","pub_date":"2026-03-01",
        "platforms":{"linux-x86_64":{"url":"https://x/l","signature":"s"}}})"});
    // This offer gives the failures below something to lose.
    ASSERT_TRUE(fetch_update(offered, BASE, "1.3.0").has_value());

    UpdateServerScript offline;  // answers nothing: a transport failure
    EXPECT_EQ(fetch_update(offline, BASE, "1.3.0").error(), "Pas de connexion à Internet");
    UpdateServerScript failing;
    failing.answer(CHECK_URL, {503, ""});
    EXPECT_EQ(fetch_update(failing, BASE, "1.3.0").error(), "Le serveur a répondu 503");
    UpdateServerScript broken;
    // The version reads 1.3.2 but there is no file. If the check stored the update before reading
    // the whole manifest, the pending version below would be 1.3.2 instead of 1.3.1.
    broken.answer(CHECK_URL, {200, R"({"version":"1.3.2","platforms":{}})"});
    EXPECT_EQ(fetch_update(broken, BASE, "1.3.0").error(), "Mise à jour annoncée sans fichier");
    ASSERT_TRUE(pending_now().has_value());
    EXPECT_EQ(pending_now()->info.version, "1.3.1");
    EXPECT_EQ(pending_now()->info.date, "2026-03-01");

    clear_pending();
    EXPECT_FALSE(pending_now().has_value());
}

// The loop with an injected sleeper: counts the turns and stops after `turns`.
struct CountingSleeper final : Sleeper {
    // Durations are recorded instead of waited for, so turns a minute apart run at once and their
    // order can be checked.
    std::vector<Millis> slept;
    void sleep_for(Millis duration) override { slept.push_back(duration); }
};

TEST(UpdateLoop, AnnouncesEachVersionOnceAndTellsTheInterfaceEveryMinute) {
    FakeApp fake;
    // The titles and the body expected below are French, so the language is set before a cycle
    // builds them.
    set_language("fr");
    std::string offered = "1.3.1";
    // The lambda holds offered by reference, so assigning a new version later changes what the
    // next cycle finds.
    auto fetch = [&offered]() -> UpdateCheck {
        return std::optional<UpdateInfo>(UpdateInfo{"1.3.0", offered, "", std::nullopt, "linux"});
    };
    CountingSleeper sleeper;
    int turns = 0;
    // The condition counts its own calls: 1 to 5 give true and the sixth gives false, which makes
    // five cycles, as the five events below confirm.
    run_loop(sleeper, UPDATE_LOOP, [&] { update_check_cycle(fake.app, fetch); },
             [&] { return ++turns <= 5; });
    // The next two lines index entries 0 and 1, so a shorter list has to stop the test here.
    ASSERT_GE(sleeper.slept.size(), 2u);
    EXPECT_EQ(sleeper.slept[0], Millis(3'000));
    EXPECT_EQ(sleeper.slept[1], Millis(60'000));

    size_t available = 0;
    for (const auto& [name, payload] : fake.events->emitted) {
        if (name == "update-available") {
            ++available;
            EXPECT_EQ(payload["version"], "1.3.1");
        }
    }
    // Five cycles give five events but a single notification. The event is repeated at each turn,
    // while the notification is held back once update_notified contains the same version.
    EXPECT_EQ(available, 5u);
    auto shown = fake.notifier->taken();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Kelvor 1.3.1 est disponible");
    EXPECT_EQ(shown[0].body, "Ouvrez Kelvor pour découvrir les nouveautés et mettre à jour en un clic.");
    EXPECT_EQ(read_setting(fake.db(), "update_notified"), "1.3.1");

    offered = "1.3.2";
    // The first of these cycles sees a version other than the stored 1.3.1 and notifies; the
    // second finds 1.3.2 stored and stays quiet. The earlier taken() emptied the list, so the size
    // of 1 counts only the new notification.
    update_check_cycle(fake.app, fetch);
    update_check_cycle(fake.app, fetch);
    shown = fake.notifier->taken();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Kelvor 1.3.2 est disponible");
}

// An empty success and an error are handled alike. The setting stays unset too, so neither outcome
// can suppress the notification of a later offer.
TEST(UpdateLoop, NothingOfferedOrAFailureSaysNothing) {
    FakeApp fake;
    update_check_cycle(fake.app, [] { return UpdateCheck(std::nullopt); });
    update_check_cycle(fake.app, [] { return UpdateCheck(std::unexpected(std::string("Pas de connexion à Internet"))); });
    EXPECT_TRUE(fake.events->emitted.empty());
    EXPECT_TRUE(fake.notifier->taken().empty());
    EXPECT_FALSE(read_setting(fake.db(), "update_notified").has_value());
}

}  // namespace

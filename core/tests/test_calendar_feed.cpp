// The published feed with a scripted HTTP client: enabling, the unforced upload's decisions, failures
// kept in "cal_error", disabling, the key's life in the secret store, and the calendar commands.
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "calendar/calendar_commands.h"
#include "calendar/feed.h"
#include "calendar/ics.h"
#include "db/settings.h"
#include "lib/files.h"
#include "support/fake_http.h"
#include "support/memory_secrets.h"
#include "test_store_fixture.h"
#include "wiring/reset_command.h"

namespace kelvor::testing {
namespace {

// Accepts lower-case digits only, so an upper-case token or key would fail here.
bool is_hex(const std::string& text, size_t size) {
    return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Runs the feed against a keyring held in memory and a scripted client. The tests keep their own
// pointer to the keyring that the application uses, so they can look into it, empty it or make it
// refuse between two calls.
class FeedTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        secrets = std::make_shared<TestSecrets>();
        app_.ports.secrets = secrets;
        // Keeps the export inside the test's own folder, away from the user's real downloads.
        app_.paths.downloads = dir_ / "Downloads";
        register_calendar_commands(commands_);
        register_reset_command(commands_);
        // Commands started through run() take no client argument, so the scripted one is installed
        // for them. enable() and tick() pass the same object directly, and both ways end up in
        // http.requests.
        use_calendar_http(&http);
    }
    void TearDown() override {
        // The installed pointer refers to a member of this fixture and must not outlive it.
        use_calendar_http(nullptr);
        StoreTest::TearDown();
    }

    std::optional<std::string> setting(const char* key) { return read_setting(db(), key); }
    // Counts before indexing, because operator[] on a missing item would insert an empty one and
    // spoil the later checks that the keyring is empty.
    std::string key() { return secrets->items.count(CAL_KEY_ACCOUNT) ? secrets->items[CAL_KEY_ACCOUNT] : ""; }

    // A failure is reported but does not throw: the test goes on with an empty status.
    CalendarStatus enable() {
        auto status = enable_calendar_feed(app_, http);
        EXPECT_TRUE(status.has_value()) << (status ? "" : status.error());
        return status.value_or(CalendarStatus{});
    }
    // The unforced upload. True means a document was sent, false that there was nothing to do, and
    // an error that sending failed.
    std::expected<bool, std::string> tick() { return upload_calendar_feed(app_, false, http); }

    std::shared_ptr<TestSecrets> secrets;
    ScriptedHttp http;
};

TEST_F(FeedTest, NoFeedUploadsNothingAndStatusIsAllNull) {
    auto uploaded = tick();
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_FALSE(*uploaded);
    EXPECT_TRUE(http.requests.empty());
    auto reply = run("calendar_status").reply;
    ASSERT_TRUE(reply.has_value());
    // Compared as text, so the names, their order and the explicit nulls are all fixed.
    EXPECT_EQ(to_text(*reply), R"({"enabled":false,"url":null,"webcal":null,"lastUpload":null,"error":null})");
}

TEST_F(FeedTest, EnableCreatesTokenAndKeyAndUploadsTheDocument) {
    create({{"title", "Passeport"}});
    CalendarStatus status = enable();
    auto token = setting("cal_token");
    ASSERT_TRUE(token && is_hex(*token, 32));
    EXPECT_TRUE(is_hex(key(), 64));
    EXPECT_FALSE(setting("cal_key").has_value());

    // The service is addressed without an extension; ".ics" appears only in the addresses given to
    // calendar programs.
    const std::string resource = service_base_url() + "/api/apps/kelvor/calendar/" + *token;
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.url, resource + ".ics");
    EXPECT_EQ(status.webcal, "webcal://" + resource.substr(8) + ".ics");
    EXPECT_EQ(status.last_upload, "2025-03-10T10:00:00");
    EXPECT_EQ(status.error, std::nullopt);

    ASSERT_EQ(http.requests.size(), 1u);
    const HttpRequest& put = http.requests[0];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.url, resource);
    EXPECT_EQ(header_of(put, "Content-Type"), "text/calendar; charset=utf-8");
    EXPECT_EQ(header_of(put, "X-Calendar-Key"), key());
    EXPECT_TRUE(put.secret_headers) << "the key never follows a redirect";
    EXPECT_NE(put.body.find("SUMMARY:Passeport"), std::string::npos);
    // The stored hash belongs to the body that was really sent; later ticks need it to tell
    // whether anything changed.
    EXPECT_EQ(setting("cal_hash"), ics_content_hash(put.body));
}

TEST_F(FeedTest, UnforcedUploadOnlyWhenChangedOrAWeekOld) {
    create();
    enable();
    http.requests.clear();

    struct Step {
        LocalTime now;
        const char* change;  // SQL run before the tick, or nullptr
        bool uploads;
    };
    // The steps build on each other, each starting from the settings the previous one left. The
    // reminders upload on 10 March at 10:04:00 starts the week: 17 March at 10:04:00 is exactly
    // seven days and still too early, one second more is enough. In the last two steps an
    // unreadable time and a missing hash each lead to an upload, so damaged settings cannot
    // silence the feed.
    const std::vector<Step> steps = {
        {at(2025, 3, 10, 10, 1), nullptr, false},
        {at(2025, 3, 10, 10, 2), "UPDATE deadlines SET title = 'Carte d''identité'", true},
        {at(2025, 3, 10, 10, 3), "UPDATE deadlines SET due_time = '14:00'", true},
        {at(2025, 3, 10, 10, 4), "UPDATE deadlines SET reminders = '[3]'", true},
        {at(2025, 3, 16, 10, 4), nullptr, false},            // 6 days
        {at(2025, 3, 17, 10, 4), nullptr, false},            // exactly 7 days
        {at(2025, 3, 17, 10, 4, 1), nullptr, true},          // 7 days and 1 s
        {at(2025, 3, 17, 10, 5), "UPDATE settings SET value = '2099-01-01T00:00:00' WHERE key = 'cal_last_upload'",
         false},                                             // a last upload in the future never counts as old
        {at(2025, 3, 17, 10, 6), "UPDATE settings SET value = 'hier' WHERE key = 'cal_last_upload'", true},
        {at(2025, 3, 17, 10, 7), "DELETE FROM settings WHERE key = 'cal_hash'", true},
    };
    for (const auto& step : steps) {
        set_fixed_clock(step.now);
        if (step.change) exec(step.change);
        // Requests pile up over the steps, so each step compares with the count just before its
        // own tick.
        size_t before = http.requests.size();
        auto uploaded = tick();
        ASSERT_TRUE(uploaded.has_value()) << uploaded.error();
        EXPECT_EQ(*uploaded, step.uploads) << (step.change ? step.change : "no change");
        EXPECT_EQ(http.requests.size() - before, step.uploads ? 1u : 0u);
        if (step.uploads) {
            // The clock is fixed within a step, so the recorded time can be compared exactly.
            EXPECT_EQ(setting("cal_last_upload"), now_timestamp());
        }
    }
}

TEST_F(FeedTest, FailedUploadsAreKeptInCalError) {
    struct Case {
        HttpResult answer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {ScriptedHttp::offline(), "Pas de connexion à Internet"},
        {ScriptedHttp::status(401), "Le serveur a répondu 401"},
        {ScriptedHttp::status(403), "Le serveur a répondu 403"},
        {ScriptedHttp::status(503), "Le serveur a répondu 503"},
    };
    create();
    enable();
    for (const auto& c : cases) {
        // Makes the document differ from the last one uploaded. Without a change the tick would
        // send nothing and the prepared answer would not be used.
        exec("UPDATE deadlines SET title = title || '!'");
        // Serves one request only: the retry below succeeds without a new answer being prepared.
        http.answer(c.answer);
        auto first = tick();
        ASSERT_FALSE(first.has_value());
        EXPECT_EQ(first.error(), c.error);
        EXPECT_EQ(setting("cal_error"), c.error);
        // Nothing recorded: the next tick tries again, and its success clears the error.
        auto again = tick();
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(*again);
        EXPECT_FALSE(setting("cal_error").has_value());
    }
}

// Token and key are stored before the first upload and stay when it fails, so the feed already
// counts as enabled and the error is kept beside it.
TEST_F(FeedTest, EnableOfflineFailsButLeavesTheFeedEnabledWithItsError) {
    http.answer(ScriptedHttp::offline());
    auto status = enable_calendar_feed(app_, http);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), "Pas de connexion à Internet");
    CalendarStatus now = read_calendar_status(db());
    EXPECT_TRUE(now.enabled);
    EXPECT_EQ(now.error, "Pas de connexion à Internet");
    EXPECT_EQ(now.last_upload, std::nullopt);
    EXPECT_TRUE(is_hex(key(), 64));
}

// The token is part of the address that calendars subscribe to, so enabling twice must not change
// it. The second PUT goes out although no deadline changed, which an unforced upload would not do.
TEST_F(FeedTest, EnableAgainKeepsTokenAndKeyAndForcesAnUpload) {
    enable();
    std::string token = *setting("cal_token"), first_key = key();
    enable();
    EXPECT_EQ(setting("cal_token"), token);
    EXPECT_EQ(key(), first_key);
    EXPECT_EQ(http.requests.size(), 2u);
}

// A feed needs both its token in the settings and its key in the keyring. The key is written
// first, so a failure at either step must leave neither behind.
TEST_F(FeedTest, NoHalfEnabledFeed) {
    // The keyring refuses: no token is stored and nothing is sent.
    secrets->refuse = true;
    auto refused = enable_calendar_feed(app_, http);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Trousseau de clés indisponible");
    EXPECT_FALSE(setting("cal_token").has_value());
    EXPECT_TRUE(http.requests.empty());

    // The token cannot be stored: the key written just before is removed again.
    secrets->refuse = false;
    // Fails only the insert of the token; other settings can still be written. The trigger's
    // message comes back as the error of the command.
    exec("CREATE TRIGGER no_token BEFORE INSERT ON settings WHEN NEW.key = 'cal_token' "
         "BEGIN SELECT RAISE(FAIL, 'disque plein'); END");
    auto failed = enable_calendar_feed(app_, http);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "disque plein");
    EXPECT_TRUE(secrets->items.empty());
    EXPECT_FALSE(read_calendar_status(db()).enabled);

    // A token whose key is gone: enabling makes a fresh feed with a key.
    exec("DROP TRIGGER no_token");
    // Puts a token in place without going through enabling, which is the state left when the
    // keyring loses its item.
    ASSERT_TRUE(store_setting(db(), "cal_token", std::string(32, 'a')).has_value());
    CalendarStatus status = enable();
    EXPECT_TRUE(status.enabled);
    // Token and key are renewed as a pair: the old token is not reused with a new key.
    EXPECT_NE(setting("cal_token"), std::string(32, 'a'));
    EXPECT_TRUE(is_hex(key(), 64));
}

// The command also asks the keyring, unlike read_calendar_status, which is given only the
// database. The first check shows that the feed was enabled, so the change comes from the lost key
// alone.
TEST_F(FeedTest, StatusNeverSaysEnabledWithoutAKey) {
    enable();
    auto enabled = run("calendar_status").reply;
    ASSERT_TRUE(enabled.has_value());
    EXPECT_EQ((*enabled)["enabled"], true);
    secrets->items.clear();  // the keyring lost the item
    auto lost = run("calendar_status").reply;
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ((*lost)["enabled"], false);
    EXPECT_EQ((*lost)["url"], nullptr);
    EXPECT_EQ((*lost)["webcal"], nullptr);
}

// A missing key is no error for the periodic upload: it answers false and sends nothing, whether
// the item is absent or the keyring refuses.
TEST_F(FeedTest, UploadWithoutKeyDoesNothing) {
    ASSERT_TRUE(store_setting(db(), "cal_token", std::string(32, 'a')).has_value());
    auto uploaded = tick();
    ASSERT_TRUE(uploaded.has_value());
    EXPECT_FALSE(*uploaded);
    secrets->refuse = true;  // a key that cannot be read counts as missing
    EXPECT_FALSE(*tick());
    EXPECT_TRUE(http.requests.empty());
}

// While the keyring refuses, the key is read from its old settings row and still signs the upload,
// and the row must stay because it is the only copy. Once the keyring accepts, merely reading the
// key moves it: the item is written and the row is deleted.
TEST_F(FeedTest, LegacyKeyRowMovesToTheSecretStore) {
    ASSERT_TRUE(store_setting(db(), "cal_token", std::string(32, 'b')).has_value());
    ASSERT_TRUE(store_setting(db(), "cal_key", std::string(64, 'c')).has_value());
    secrets->refuse = true;
    EXPECT_TRUE(*tick());
    EXPECT_EQ(header_of(http.requests.back(), "X-Calendar-Key"), std::string(64, 'c'));
    EXPECT_TRUE(setting("cal_key").has_value()) << "kept while the keyring cannot take it";
    secrets->refuse = false;
    EXPECT_EQ(read_calendar_key(app_), std::string(64, 'c'));
    EXPECT_FALSE(setting("cal_key").has_value());
    EXPECT_EQ(key(), std::string(64, 'c'));
}

// 404 and 410 count as success because the feed is already absent from the service, which is what
// disabling wants. After any other failure token and key both stay, since a later attempt needs
// them to address and authorise the DELETE. A redirect arrives as a failure rather than a
// response, but is worded the same way.
TEST_F(FeedTest, DisableByTheServiceAnswer) {
    struct Case {
        HttpResult answer;
        std::optional<std::string> error;  // none: the feed is gone locally
    };
    const std::vector<Case> cases = {
        {ScriptedHttp::status(200), std::nullopt},
        {ScriptedHttp::status(204), std::nullopt},
        {ScriptedHttp::status(404), std::nullopt},
        {ScriptedHttp::status(410), std::nullopt},
        {ScriptedHttp::status(500), "Le serveur a répondu 500"},
        {ScriptedHttp::status(503), "Le serveur a répondu 503"},
        {ScriptedHttp::status(401), "Le serveur a répondu 401"},
        {HttpStatusFailure{302}, "Le serveur a répondu 302"},
        {ScriptedHttp::offline(), "Pas de connexion à Internet : réessayez pour effacer l'agenda en ligne"},
    };
    create();
    for (const auto& c : cases) {
        // Only the successful cases remove the feed; after a failed one it is still there and is
        // used again.
        if (!setting("cal_token")) enable();
        // Offline for one upload, so that an error row exists and the count of "cal_" rows below
        // proves that disabling clears it too.
        http.answer(ScriptedHttp::offline());
        exec("UPDATE deadlines SET title = title || '!'");
        (void)tick();  // leaves a "cal_error"
        // Read beforehand, because a successful disabling erases both.
        std::string token = *setting("cal_token"), secret = key();
        http.requests.clear();
        http.answer(c.answer);
        auto status = disable_calendar_feed(app_, http);
        ASSERT_EQ(http.requests.size(), 1u);
        const HttpRequest& del = http.requests[0];
        EXPECT_EQ(del.method, "DELETE");
        EXPECT_EQ(del.url, calendar_feed_resource(token));
        EXPECT_EQ(header_of(del, "X-Calendar-Key"), secret);
        EXPECT_TRUE(del.secret_headers);
        EXPECT_TRUE(del.body.empty());
        if (c.error) {
            ASSERT_FALSE(status.has_value());
            EXPECT_EQ(status.error(), *c.error);
            EXPECT_EQ(setting("cal_token"), token);
            EXPECT_EQ(key(), secret);
        } else {
            ASSERT_TRUE(status.has_value()) << status.error();
            EXPECT_EQ(*status, CalendarStatus{});
            // In LIKE a bare underscore matches any character; the escape makes it literal, so
            // only names starting with "cal_" are counted.
            EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'cal\\_%' ESCAPE '\\'"), 0);
            EXPECT_TRUE(secrets->items.empty());
        }
    }
}

// An upload whose PUT is still on its way when the feed is disabled: the DELETE goes out only once the PUT
// has been answered, so the service ends without the feed (sent the other way round, the PUT would put
// the deleted feed back, with nothing left here to delete it).
TEST_F(FeedTest, DisablingDuringAnUploadDeletesAfterThePut) {
    // Holds each PUT until it is let go, and notes the order in which requests leave and are answered.
    struct HeldPuts final : HttpClient {
        // Waiting gives the mutex up, so a DELETE sent too early could enter here and be noted
        // while the PUT is still held. That is how a wrong order would show in the events.
        HttpResult send(const HttpRequest& request) override {
            std::unique_lock lock(mutex);
            events.push_back(request.method + " sent");
            changed.notify_all();
            if (request.method == "PUT") changed.wait(lock, [&] { return released; });
            events.push_back(request.method + " answered");
            return HttpResponse{200, {}, {}};
        }
        // Guards both the events and the released flag; the test thread takes it too.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> events;
        bool released = false;
    } held;

    create();
    // Uses the ordinary scripted client, so this first PUT is neither held nor noted in the
    // events.
    enable();
    // Gives the unforced upload something to send; otherwise no PUT would leave and the wait below
    // would not end.
    exec("UPDATE deadlines SET title = title || '!'");
    std::thread upload([&] { (void)upload_calendar_feed(app_, false, held); });
    {
        // Goes on only once the PUT has left, so the disabling is sure to start in the middle of
        // an upload.
        std::unique_lock lock(held.mutex);
        held.changed.wait(lock, [&] { return !held.events.empty(); });
    }
    std::atomic<bool> disabling{false};
    std::thread disable([&] {
        disabling = true;
        auto status = disable_calendar_feed(app_, held);
        EXPECT_TRUE(status.has_value()) << status.error();
    });
    // Gives a disabling that would not wait every chance to send its DELETE before the PUT is let go.
    while (!disabling) std::this_thread::yield();
    // Bounded, because a disabling that waits as it should adds no second event before the
    // release, and an endless loop would hang.
    for (int i = 0; i < 10000; ++i) {
        std::lock_guard lock(held.mutex);
        // "PUT sent" is the first event, so a second one here means that the DELETE overtook the
        // answer.
        if (held.events.size() > 1) break;
    }
    {
        // The flag changes under the mutex, so the held PUT cannot miss the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard lock(held.mutex);
        held.released = true;
        held.changed.notify_all();
    }
    // After both joins no other thread touches the events, so they are read without the lock.
    upload.join();
    disable.join();
    EXPECT_EQ(held.events, (std::vector<std::string>{"PUT sent", "PUT answered", "DELETE sent", "DELETE answered"}));
    EXPECT_FALSE(setting("cal_token").has_value());
}

// With no token there is no address to delete, and being disabled already is a success, not an
// error.
TEST_F(FeedTest, DisableWithoutFeedSendsNothing) {
    auto status = disable_calendar_feed(app_, http);
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->enabled);
    EXPECT_TRUE(http.requests.empty());
}

// Opens the webcal address, not the https one, so that the system picks a calendar program. An
// opener's failure reaches the caller with its text unchanged, and an inactive feed is refused
// before the opener is called.
TEST_F(FeedTest, OpenHere) {
    auto inactive = run("calendar_open_here").reply;
    ASSERT_FALSE(inactive.has_value());
    EXPECT_EQ(inactive.error(), "Abonnement inactif");
    EXPECT_TRUE(opener_->opened.empty());

    CalendarStatus status = enable();
    auto opened = run("calendar_open_here").reply;
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, Json(nullptr));
    EXPECT_EQ(opener_->opened, std::vector<std::string>{*status.webcal});

    opener_->fail_with = "Aucune application n'est disponible pour ouvrir « webcal »";
    auto refused = run("calendar_open_here").reply;
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), *opener_->fail_with);

    // A feed whose key is gone from the keyring counts as disabled here too, as in the status.
    opener_->fail_with.reset();
    opener_->opened.clear();
    secrets->items.clear();
    auto keyless = run("calendar_open_here").reply;
    ASSERT_FALSE(keyless.has_value());
    EXPECT_EQ(keyless.error(), "Abonnement inactif");
    EXPECT_TRUE(opener_->opened.empty());
}

TEST_F(FeedTest, ExportWritesTheDocumentAndReplacesIt) {
    create({{"title", "Première"}});
    auto first = run("export_ics").reply;
    ASSERT_TRUE(first.has_value()) << first.error();
    const std::filesystem::path file = dir_ / "Downloads" / "Kelvor-agenda.ics";
    EXPECT_EQ(first->get<std::string>(), file.string());
    // The export also registers the file it wrote, under the same path that it answers with.
    EXPECT_TRUE(is_exported_file(file));

    exec("UPDATE deadlines SET title = 'Seconde'");
    auto second = run("export_ics").reply;
    ASSERT_TRUE(second.has_value());
    // Binary mode keeps the line ends as written, which the check for "\r\n" below depends on.
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SUMMARY:Seconde"), std::string::npos);
    EXPECT_EQ(text.find("SUMMARY:Première"), std::string::npos);
    EXPECT_TRUE(text.starts_with("BEGIN:VCALENDAR\r\n"));
    // Written through a temporary file and a rename: nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "Downloads"), {}), 1);
}

TEST_F(FeedTest, ExportFailuresAreAnswered) {
    // Makes reading the deadlines fail; the file must not appear, not even empty.
    exec("DROP TABLE deadlines");
    auto listing = run("export_ics").reply;
    ASSERT_FALSE(listing.has_value());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Downloads" / "Kelvor-agenda.ics"));
}

TEST_F(FeedTest, CommandsRunWhereTheTableSays) {
    std::map<std::string, Runs> runs;
    // The lookups below use at(), which throws for a name that is not registered, so a missing
    // command fails the test.
    for (const auto& spec : commands_) runs[spec.name] = spec.runs;
    // Whatever asks the keyring or the service runs on the blocking pool, never on the thread that
    // answers the ordinary commands.
    EXPECT_EQ(runs.at("calendar_status"), Runs::TaskPool);
    EXPECT_EQ(runs.at("calendar_enable"), Runs::TaskPool);
    EXPECT_EQ(runs.at("calendar_disable"), Runs::TaskPool);
    EXPECT_EQ(runs.at("calendar_open_here"), Runs::TaskPool);
    // Needs only the database and the disk, so it may run as an ordinary call.
    EXPECT_EQ(runs.at("export_ics"), Runs::Call);
    EXPECT_EQ(runs.at("reset_all"), Runs::TaskPool);
    // These commands leave the deadlines as they are, so none of them asks for a refresh.
    for (const char* name : {"calendar_enable", "calendar_disable", "calendar_status", "export_ics"}) {
        EXPECT_FALSE(run(name).refresh) << name;
    }
}

}  // namespace
}  // namespace kelvor::testing

namespace kelvor::testing {
namespace {

// Builds on the feed fixture because a reset also has to withdraw the published feed and empty the
// keyring.
class ResetTest : public FeedTest {
protected:
    // Deadlines, history, an attachment, a tombstone, notices, settings and an enabled feed.
    void fill() {
        int64_t first = create();
        create({{"title", "Assurance"}});
        int64_t third = create({{"title", "Chaudière"}});
        exec(fmt::format("INSERT INTO history (deadline_id, kind, title, category, due_date, done_at) "
                         "VALUES ({}, 'passport', 'Passeport', 'identity', '2025-01-01', 'x')", first));
        exec(fmt::format("INSERT INTO attachments (deadline_id, name, mime, data, size, created_at) "
                         "VALUES ({}, 'a.pdf', 'application/pdf', x'00', 1, 'x')", first));
        exec(fmt::format("INSERT INTO notified (deadline_id, due_date, offset_key, sent_at) VALUES ({}, 'd', 7, 'x')", first));
        // Identifier 3 has been used but its row is gone: two deadlines remain, and the next one
        // is 4 if the counter survives or 1 if it was reset.
        exec(fmt::format("DELETE FROM deadlines WHERE id = {}", third));
        exec("INSERT INTO tombstones (uid, deleted_at) VALUES ('0123', 'x')");
        // The first element spells out std::pair so that the type of the list can be deduced; the
        // others follow it. The values differ from what a reset leaves, such as 18 against 9 for
        // the hour.
        for (auto [key, value] : {std::pair{"autostart_initialized", "1"}, {"notify_hour", "18"}, {"notifications", "0"},
                                  {"lang", "nl"}, {"household_dir", "/tmp/foyer"}, {"themes", "[]"}}) {
            ASSERT_TRUE(store_setting(db(), key, value).has_value());
        }
        enable();
        // Drops the PUT of enabling, so the tests find only the requests made by the reset.
        http.requests.clear();
    }
    int64_t rows(const char* table) { return count(fmt::format("SELECT COUNT(*) FROM {}", table)); }
};

TEST_F(ResetTest, ErasesEverythingAndStartsIdentifiersAgain) {
    fill();
    // Taken before the reset erases them, to check the DELETE against.
    const std::string token = *setting("cal_token"), secret = key();
    CommandResult result = run("reset_all");
    ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
    EXPECT_EQ(*result.reply, Json(nullptr));
    EXPECT_TRUE(result.refresh);

    for (const char* table : {"deadlines", "history", "attachments", "tombstones", "notified"}) {
        EXPECT_EQ(rows(table), 0) << table;
    }
    // Joins the whole table into one sorted text, so a leftover row such as "lang" or "cal_hash"
    // would show as well as a wrong default.
    EXPECT_EQ(scalar("SELECT group_concat(key || '=' || value, ' ') FROM (SELECT * FROM settings ORDER BY key)"),
              "autostart_initialized=1 notifications=1 notify_hour=9");
    EXPECT_TRUE(secrets->items.empty()) << "the keyring item is gone";

    // The published feed was withdrawn first, briefly, with its key.
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].method, "DELETE");
    EXPECT_EQ(http.requests[0].url, calendar_feed_resource(token));
    EXPECT_EQ(header_of(http.requests[0], "X-Calendar-Key"), secret);
    EXPECT_TRUE(http.requests[0].secret_headers);
    // The request has a time limit, so a service that does not answer cannot hold up the reset.
    EXPECT_TRUE(http.requests[0].overall_timeout.has_value());

    // Three identifiers had been given out, so 1 shows that the counter was reset and not just the
    // rows deleted. History and attachments are checked separately below, as each table numbers
    // its own rows.
    EXPECT_EQ(create(), 1);
    exec("INSERT INTO history (deadline_id, kind, title, category, due_date, done_at) VALUES (1, 'k', 't', 'c', 'd', 'x')");
    EXPECT_EQ(scalar("SELECT MAX(id) FROM history"), "1");
    exec("INSERT INTO attachments (deadline_id, name, mime, data, size, created_at) VALUES (1, 'a', 'm', x'00', 1, 'x')");
    EXPECT_EQ(scalar("SELECT MAX(id) FROM attachments"), "1");
}

// Unlike disabling, which keeps token and key when the service cannot be reached, a reset erases
// them anyway.
TEST_F(ResetTest, UnreachableServiceDoesNotStopTheReset) {
    fill();
    http.answer(ScriptedHttp::offline());
    ASSERT_TRUE(run("reset_all").reply.has_value());
    EXPECT_EQ(rows("deadlines"), 0);
    EXPECT_FALSE(setting("cal_token").has_value());
}

// No feed means no request, and the default settings are written even when there was nothing to
// erase.
TEST_F(ResetTest, EmptyStoreResetsToo) {
    CommandResult result = run("reset_all");
    ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
    EXPECT_TRUE(result.refresh);
    EXPECT_TRUE(http.requests.empty());
    EXPECT_EQ(setting("notify_hour"), "9");
}

TEST_F(ResetTest, FailureInsideTheTransactionLeavesEverythingAsItWas) {
    fill();
    // Leaves out the hash, the one setting allowed to differ: the feed has been withdrawn by then,
    // and the next tick must see that it has to publish again.
    const std::string settings_but_hash =
        "SELECT group_concat(key || '=' || value, ' ') FROM settings WHERE key <> 'cal_hash'";
    const std::string before_settings = scalar(settings_but_hash);
    const std::string token = *setting("cal_token");
    // RAISE(FAIL) stops the statement but does not roll the transaction back by itself. Whatever
    // was erased before it returns only if the command rolls back, which the row counts below
    // check.
    exec("CREATE TRIGGER keep_settings BEFORE DELETE ON settings BEGIN SELECT RAISE(FAIL, 'réglages verrouillés'); END");
    CommandResult result = run("reset_all");
    ASSERT_FALSE(result.reply.has_value());
    EXPECT_EQ(result.reply.error(), "réglages verrouillés");
    EXPECT_FALSE(result.refresh);
    EXPECT_EQ(rows("deadlines"), 2);
    EXPECT_EQ(rows("history"), 1);
    EXPECT_EQ(rows("attachments"), 1);
    EXPECT_EQ(rows("tombstones"), 1);
    EXPECT_EQ(rows("notified"), 1);
    EXPECT_EQ(scalar(settings_but_hash), before_settings);
    // The keyring is outside the database transaction, so a rollback could not bring back a key
    // that had already been removed.
    EXPECT_TRUE(is_hex(key(), 64)) << "the key stays with its feed";

    // The feed was withdrawn from the service before the erase failed, and stays enabled here: the
    // next tick publishes it again, although nothing changed in the deadlines.
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].method, "DELETE");
    http.requests.clear();
    auto uploaded = tick();
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error();
    EXPECT_TRUE(*uploaded);
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].method, "PUT");
    EXPECT_EQ(http.requests[0].url, calendar_feed_resource(token));
    // Compares the whole result, so an error would fail here just as a second upload would.
    EXPECT_EQ(tick(), false) << "and only once";

    // Identifiers 1 to 3 were given out before, so 4 shows that the failed reset left the counter
    // alone too.
    EXPECT_EQ(create(), 4) << "identifiers go on";
    // The connection is usable again (no transaction left open).
    exec("DROP TRIGGER keep_settings");
    EXPECT_TRUE(run("reset_all").reply.has_value());
}

}  // namespace
}  // namespace kelvor::testing

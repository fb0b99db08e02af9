// kelvor-service end to end: the real executable over HTTPS on loopback, reached through the core's
// own client.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "build_config.h"
#include "lib/base64.h"
#include "lib/json.h"
#include "net/http.h"
#include "support/service_process.h"

namespace kelvor {
namespace {

using testing::ServiceProcess;

// Feed tokens are exactly 32 lower-case hexadecimal characters; the refused uploads below try 31,
// 33, upper case and a stray g.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kKey = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// The same arguments give the same bytes, so tests can compare a downloaded feed with a fresh
// call. The summary goes in as it is, without escaping or folding, which lets a test insert
// invalid UTF-8 or a very long line.
std::string calendar(const std::string& summary, const std::string& date = "20270105") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvane//Kelvor//FR\r\nBEGIN:VEVENT\r\nUID:1@kelvor\r\n"
           "DTSTAMP:20261201T090000Z\r\nSUMMARY:" +
           summary + "\r\nDTSTART;VALUE=DATE:" + date + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// GoogleTest builds a new fixture for each test, so each one gets its own service process, with no
// feeds, releases or review counts left by another. That is why the tests can all reuse kToken.
class ServiceTest : public ::testing::Test {
protected:
    // The service's certificate comes from a test authority, so the client has to trust it before
    // the first HTTPS request. The service member is already constructed when SetUp runs, so its
    // file can be named here.
    void SetUp() override { http_trust_extra_ca_for_tests(service.ca_file()); }

    HttpResult send(const std::string& method, const std::string& path, HttpHeaders headers = {},
                    std::string body = {}) {
        HttpRequest request;
        request.method = method;
        request.url = service.base_url() + path;
        request.headers = std::move(headers);
        request.body = std::move(body);
        return http_agent().send(request);
    }

    // An empty key leaves the X-Calendar-Key header out altogether, which is how a test sends an
    // upload without a key.
    HttpResult put_feed(const std::string& token, const std::string& key, const std::string& body,
                        const std::string& type = "text/calendar; charset=utf-8") {
        HttpHeaders headers = {{"Content-Type", type}};
        if (!key.empty()) headers.emplace_back("X-Calendar-Key", key);
        return send("PUT", std::string("/api/apps/kelvor/calendar/") + token, headers, body);
    }

    // The client reports some statuses as a response and others as a status failure; both give
    // their number here. Anything else, with no HTTP status to show, becomes -1 and so matches no
    // expected status.
    static long status_of(const HttpResult& result) {
        if (auto* response = std::get_if<HttpResponse>(&result)) return response->status;
        if (auto* failure = std::get_if<HttpStatusFailure>(&result)) return failure->status;
        return -1;
    }

    // For answers whose headers or body matter. When there is no response it records a failure and
    // returns an empty one, so the test goes on and its later checks on that answer may fail as
    // well.
    static HttpResponse response_of(const HttpResult& result) {
        if (auto* response = std::get_if<HttpResponse>(&result)) return *response;
        ADD_FAILURE() << "no response, status " << status_of(result);
        return {};
    }

    ServiceProcess service;
};

TEST_F(ServiceTest, FirstWriterOwnsTheFeedAndOthersChangeNothing) {
    std::string feed = std::string("/api/apps/kelvor/calendar/") + kToken;
    // 201 means the feed was created and this key now owns it; replacing it later gives 204.
    EXPECT_EQ(status_of(put_feed(kToken, kKey, calendar("Passeport"))), 201);

    // Another key: refused, the document stays.
    std::string other(64, 'b');
    EXPECT_EQ(status_of(put_feed(kToken, other, calendar("Volé"))), 403);
    EXPECT_EQ(status_of(send("DELETE", feed, {{"X-Calendar-Key", other}})), 403);
    // A key of another length goes through the same refusal.
    EXPECT_EQ(status_of(put_feed(kToken, "short", calendar("Volé"))), 403);
    // Leaving the key out is refused like a wrong key, with 403.
    EXPECT_EQ(status_of(put_feed(kToken, "", calendar("Volé"))), 403);

    // Reading takes the .ics suffix and no key; writing and deleting use the bare path.
    HttpResponse got = response_of(send("GET", feed + ".ics"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("content-type"), "text/calendar; charset=utf-8");
    // The feed comes back byte for byte, so the refused uploads left no trace in it.
    EXPECT_EQ(got.body, calendar("Passeport"));
    // What calendar applications get reads as iCalendar.
    icalcomponent* parsed = icalparser_parse_string(got.body.c_str());
    ASSERT_NE(parsed, nullptr);
    // The event and its summary belong to the parsed calendar, so they are read before it is
    // freed.
    icalcomponent* event = icalcomponent_get_first_component(parsed, ICAL_VEVENT_COMPONENT);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(icalcomponent_get_summary(event), "Passeport");
    icalcomponent_free(parsed);

    // The owner replaces and deletes.
    EXPECT_EQ(status_of(put_feed(kToken, kKey, calendar("Carte d'identité"))), 204);
    EXPECT_EQ(response_of(send("GET", feed + ".ics")).body, calendar("Carte d'identité"));
    EXPECT_EQ(status_of(send("DELETE", feed, {{"X-Calendar-Key", kKey}})), 204);
    EXPECT_EQ(status_of(send("GET", feed + ".ics")), 404);
    // A second deletion finds nothing, even with the right key.
    EXPECT_EQ(status_of(send("DELETE", feed, {{"X-Calendar-Key", kKey}})), 404);

    // Once deleted, the token is free for a new first writer.
    EXPECT_EQ(status_of(put_feed(kToken, other, calendar("Neuf"))), 201);

    // The log never holds the key or the whole token.
    std::string log = service.log();
    EXPECT_EQ(log.find(kKey), std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos);
    // Only the first six characters of the token are logged, enough to follow a feed through the
    // log.
    EXPECT_NE(log.find("/api/apps/kelvor/calendar/012345"), std::string::npos);
}

// Eight threads race to create the same feed, each with its own key ("aaa…" to "hhh…") and its own
// summary (W0 to W7), so the stored text tells which of them won.
TEST_F(ServiceTest, OfSimultaneousFirstWritersExactlyOneWins) {
    constexpr int kWriters = 8;
    // One slot per thread, sized beforehand: no two threads write the same element, so no lock is
    // needed, and the slots are read only after every join.
    std::vector<long> statuses(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The index is captured by value, because the loop changes w while the threads are
        // running.
        writers.emplace_back([&, w] {
            statuses[w] = status_of(put_feed(kToken, std::string(64, static_cast<char>('a' + w)), calendar("W" + std::to_string(w))));
        });
    }
    for (auto& writer : writers) writer.join();
    int winner = -1;
    for (int w = 0; w < kWriters; ++w) {
        if (statuses[w] == 201) {
            // A second 201 would mean that two writers both found the feed free.
            EXPECT_EQ(winner, -1) << "two first writers";
            winner = w;
        } else {
            EXPECT_EQ(statuses[w], 403) << w;
        }
    }
    // Stops here if nobody won, since the winner's number is needed to build the expected text.
    ASSERT_NE(winner, -1);
    // The stored feed must be the winner's own: a loser answered 403 must not have overwritten it.
    EXPECT_EQ(response_of(send("GET", std::string("/api/apps/kelvor/calendar/") + kToken + ".ics")).body,
              calendar("W" + std::to_string(winner)));
}

struct RefusedPut {
    const char* name;
    std::string token;
    std::string type;
    std::string body;
    long status;
};

// The status tells which rule was broken: 404 for a malformed token, 415 for the content type, 400
// for the content and 413 for the size. Each row but the nested one sends an otherwise ordinary
// calendar or token, so a wrong status points to a single rule.
TEST_F(ServiceTest, UploadsOutsideTheRulesAreRefused) {
    const RefusedPut cases[] = {
        {"token too short", std::string(31, 'a'), "text/calendar", calendar("x"), 404},
        {"token too long", std::string(33, 'a'), "text/calendar", calendar("x"), 404},
        {"upper-case token", "0123456789ABCDEF0123456789ABCDEF", "text/calendar", calendar("x"), 404},
        {"not hexadecimal", "0123456789abcdeg0123456789abcdef", "text/calendar", calendar("x"), 404},
        {"wrong type", kToken, "application/json", calendar("x"), 415},
        {"wrong charset", kToken, "text/calendar; charset=latin1", calendar("x"), 415},
        {"not a calendar", kToken, "text/calendar", "hello", 400},
        {"invalid UTF-8", kToken, "text/calendar", calendar("\xff\xfe"), 400},
        {"nested too deep", kToken, "text/calendar",
         "BEGIN:VCALENDAR\r\n" + [] {
             std::string deep;
             // The twenty BEGIN lines are matched by twenty END lines, so the refusal does not
             // come from an unclosed component.
             for (int i = 0; i < 20; ++i) deep += "BEGIN:VEVENT\r\n";
             for (int i = 0; i < 20; ++i) deep += "END:VEVENT\r\n";
             return deep;
         }() + "END:VCALENDAR\r\n",
         400},
        {"over 2 MiB", kToken, "text/calendar", calendar(std::string(2 * 1024 * 1024, 'x')), 413},
    };
    for (const auto& c : cases) {
        // A valid key goes with every row, so none of the refusals can be put down to a missing
        // one.
        EXPECT_EQ(status_of(put_feed(c.token, kKey, c.body, c.type)), c.status) << c.name;
    }
    // Nothing was stored by any of them.
    EXPECT_EQ(status_of(send("GET", std::string("/api/apps/kelvor/calendar/") + kToken + ".ics")), 404);
    // Reading with a bad token, or another app, is a plain 404.
    EXPECT_EQ(status_of(send("GET", "/api/apps/kelvor/calendar/nothex.ics")), 404);
    EXPECT_EQ(status_of(send("GET", std::string("/api/apps/other/calendar/") + kToken + ".ics")), 404);
    // Just under the limit is accepted.
    std::string big = calendar(std::string(2 * 1024 * 1024 - 400, 'x'));
    ASSERT_LE(big.size(), 2u * 1024 * 1024);
    // 201 and not 204: the refused uploads did not claim the token either.
    EXPECT_EQ(status_of(put_feed(kToken, kKey, big)), 201);
}

TEST_F(ServiceTest, FeedAnswersNotModifiedToAKnownEtag) {
    std::string ics = std::string("/api/apps/kelvor/calendar/") + kToken + ".ics";
    ASSERT_EQ(status_of(put_feed(kToken, kKey, calendar("Assurance"))), 201);
    HttpResponse first = response_of(send("GET", ics));
    auto etag = first.header("etag");
    auto modified = first.header("last-modified");
    // Both headers are optional values and are dereferenced below, so the test stops here if one
    // is absent.
    ASSERT_TRUE(etag && modified);

    HttpResponse same = response_of(send("GET", ics, {{"If-None-Match", *etag}}));
    EXPECT_EQ(same.status, 304);
    EXPECT_TRUE(same.body.empty());
    // If-None-Match may hold a list, and one matching tag anywhere in it is enough.
    EXPECT_EQ(response_of(send("GET", ics, {{"If-None-Match", "\"other\", " + *etag}})).status, 304);
    // The date is sent back exactly as received; a feed not changed since that moment counts as
    // unmodified.
    EXPECT_EQ(response_of(send("GET", ics, {{"If-Modified-Since", *modified}})).status, 304);
    // A tag that does not match brings the whole feed again.
    EXPECT_EQ(response_of(send("GET", ics, {{"If-None-Match", "\"other\""}})).status, 200);

    ASSERT_EQ(status_of(put_feed(kToken, kKey, calendar("Assurance auto"))), 204);
    // The replacement can fall in the same second as the first upload, and HTTP dates carry whole
    // seconds only. The ETag does not have that limit, so it is what the change is checked with.
    HttpResponse changed = response_of(send("GET", ics, {{"If-None-Match", *etag}}));
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, calendar("Assurance auto"));
    EXPECT_NE(changed.header("etag"), etag);
}

// Writes a day in iCalendar's DATE form, padded with zeros: 5 January 2027 gives 20270105. The
// buffer holds these eight digits and the closing zero with room to spare.
std::string ics_date(std::chrono::sys_days day) {
    std::chrono::year_month_day ymd{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

// The language asked for and the one the page declares are kept apart, because an unknown one such
// as "xx" falls back to French.
struct AgendaCase {
    const char* lang;
    const char* heading;
    const char* all_day;
    const char* html_lang;
};

TEST_F(ServiceTest, AgendaPageListsComingEventsAsTextInEachLanguage) {
    // The service is a separate process, so a clock fixed in this one would not reach it; the
    // dates are set relative to the real day. Margins of 10 and 40 days keep a change of day or
    // time zone during the test from moving an event across the limit.
    auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    std::string soon = ics_date(today + std::chrono::days(10));
    std::string past = ics_date(today - std::chrono::days(40));
    // Three events: one to come, with markup in its title; one past; and one that began 40 days
    // ago and repeats weekly without end. The last has an occurrence 42 days after its start, two
    // days from now, so it must be listed although its first date is past.
    std::string document =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n"
        "BEGIN:VEVENT\r\nUID:1@k\r\nSUMMARY:<script>alert('x')</script> & co\r\nDTSTART;VALUE=DATE:" + soon +
        "\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:2@k\r\nSUMMARY:Oublié\r\nDTSTART;VALUE=DATE:" + past + "\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:3@k\r\nSUMMARY:Garde\r\nDTSTART:" + past + "T093000\r\nRRULE:FREQ=WEEKLY;INTERVAL=1\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    ASSERT_EQ(status_of(put_feed(kToken, kKey, document)), 201);

    const AgendaCase cases[] = {
        {"fr", "Vos prochaines échéances", "Toute la journée", "fr"},
        {"en", "Your coming deadlines", "All day", "en"},
        {"nl", "Uw komende vervaldagen", "Hele dag", "nl"},
        {"xx", "Vos prochaines échéances", "Toute la journée", "fr"},
    };
    for (const auto& c : cases) {
        HttpResponse page = response_of(send("GET", std::string("/agenda/") + kToken + "?lang=" + c.lang));
        EXPECT_EQ(page.status, 200) << c.lang;
        EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
        // The policy allows nothing by default, so the browser loads only what the page's other
        // directives name.
        EXPECT_NE(page.header("content-security-policy")->find("default-src 'none'"), std::string::npos);
        EXPECT_EQ(page.header("referrer-policy"), "no-referrer");
        EXPECT_NE(page.body.find(std::string("<html lang=\"") + c.html_lang + "\""), std::string::npos) << c.lang;
        EXPECT_NE(page.body.find(c.heading), std::string::npos) << c.lang;
        EXPECT_NE(page.body.find(c.all_day), std::string::npos) << c.lang;
        // This holds for the whole page: neither the event's title nor the page itself may open a
        // script element.
        EXPECT_EQ(page.body.find("<script"), std::string::npos) << c.lang;
        // The title is still shown, as text: angle brackets, quotes and the ampersand are all
        // escaped.
        EXPECT_NE(page.body.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; co"), std::string::npos);
        EXPECT_EQ(page.body.find("Oublié"), std::string::npos) << "a past event is not coming";
        EXPECT_NE(page.body.find("Garde"), std::string::npos) << "the weekly event's next occurrences are listed";
        std::string ics_url = service.base_url() + "/api/apps/kelvor/calendar/" + kToken + ".ics";
        EXPECT_NE(page.body.find("href=\"" + ics_url + "\""), std::string::npos);
        EXPECT_NE(page.body.find("href=\"webcal://" + ics_url.substr(8) + "\""), std::string::npos);
    }
    HttpResponse french = response_of(send("GET", std::string("/agenda/") + kToken + "?lang=fr"));
    // The start time 093000 is written the way each language does: 9h30 in French, 9:30 in
    // English.
    EXPECT_NE(french.body.find("9h30"), std::string::npos);
    EXPECT_NE(response_of(send("GET", std::string("/agenda/") + kToken + "?lang=en")).body.find("9:30"),
              std::string::npos);

    // A well-formed token without a feed and a malformed one get the same answer.
    EXPECT_EQ(status_of(send("GET", "/agenda/ffffffffffffffffffffffffffffffff?lang=en")), 404);
    EXPECT_EQ(status_of(send("GET", "/agenda/<b>?lang=en")), 404);
}

// Binary mode keeps the bytes as given, and an existing file is replaced. The stream closes on
// return, so the service can read the whole file as soon as the call ends. The folder must already
// exist.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

TEST_F(ServiceTest, UpdateRouteOffersTheNewerReleaseAndServesItsImage) {
    const std::string update = "/api/apps/kelvor/update/linux/x86_64/";
    // The update check as the application makes it: its own service address, target and version.
    ::setenv("KELVOR_TEST_SERVICE_URL", service.base_url().c_str(), 1);
    HttpRequest check;
    // The address is composed while the variable is set. The request keeps the finished text, so
    // it can be sent again after the variable is removed, which keeps the setting away from other
    // tests.
    check.url = service_base_url() + "/api/apps/kelvor/update/" + build::UPDATE_TARGET + "/" + build::UPDATE_ARCH +
                "/" + app_version();
    ::unsetenv("KELVOR_TEST_SERVICE_URL");
    EXPECT_EQ(status_of(http_agent().send(check)), 204) << "no release published";

    auto app_dir = service.releases_dir() / "kelvor";
    // 204803 bytes: three more than a round size, so the last piece of a transfer in blocks is a
    // short one.
    std::string image(200 * 1024 + 3, '\0');
    // The pattern runs through all 256 byte values, zero included, before it repeats, so text
    // handling or a cut at a zero byte would show.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
    std::string signature = "untrusted comment: signature from minisign secret key\nRWQ...\n";
    write_file(app_dir / "files" / "Kelvor-1.4.0-linux-x86_64.tar.gz", image);
    write_file(app_dir / "files" / "Kelvor-1.4.0-linux-x86_64.tar.gz.minisig", signature);
    write_file(app_dir / "stable.json", R"({"version": "1.4.0", "notes": "## Nouveautés\n- Plus rapide",
        "pub_date": "2026-12-01", "platforms": {
          "linux-x86_64": {"file": "Kelvor-1.4.0-linux-x86_64.tar.gz"},
          "darwin-x86_64": {"file": "Kelvor-1.4.0.dmg"}}})");

    // The same request as before now gets 200 without a restart of the service. This needs
    // app_version() to be below 1.4.0 and a build for linux x86_64, the one platform published
    // here with its files.
    HttpResponse offered = response_of(http_agent().send(check));
    ASSERT_EQ(offered.status, 200);
    auto manifest = read_json(offered.body, JsonLimits{.refuse_duplicate_keys = true});
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ((*manifest)["version"], "1.4.0");
    EXPECT_EQ((*manifest)["notes"], "## Nouveautés\n- Plus rapide");
    EXPECT_EQ((*manifest)["pub_date"], "2026-12-01");
    const Json& target = (*manifest)["platforms"]["linux-x86_64"];
    // The manifest carries the content of the .minisig file itself, in Base64, not a link to it.
    EXPECT_EQ(target["signature"], base64_encode(signature));
    std::string url = target["url"];
    // The release file names only the image; the service adds its own public address and the
    // download route.
    EXPECT_EQ(url, service.base_url() + "/api/apps/kelvor/download/Kelvor-1.4.0-linux-x86_64.tar.gz");

    // The image, streamed with its announced length.
    std::string got;
    std::uint64_t total = 0;
    HttpRequest download;
    download.url = url;
    download.overall_timeout = std::chrono::seconds(900);
    // Collects the pieces in order and keeps the announced length, so that both the content and
    // the length can be compared with the file.
    download.on_body = [&](std::string_view piece, std::uint64_t, std::uint64_t announced) {
        got.append(piece);
        total = announced;
        return true;
    };
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(http_agent().send(download)));
    EXPECT_EQ(got, image);
    EXPECT_EQ(total, image.size());

    struct Case {
        std::string path;
        long status;
    };
    // 204 means nothing to offer, 400 a version or channel that cannot be accepted, 404 an unknown
    // application or file. Versions compare number by number: 1.10.0 is newer than 1.4.0 because
    // 10 > 4, although as text it would sort first.
    const Case cases[] = {
        {update + "1.4.0", 204},                       // up to date
        {update + "1.10.0", 204},                      // newer than offered (numeric order)
        {update + "1.4.0-beta.1", 200},                // a pre-release comes before its release
        {"/api/apps/kelvor/update/linux/aarch64/1.3.0", 204},  // nothing for that platform
        {update + "1.3.0?channel=beta", 204},          // no such channel
        {update + "not-a-version", 400},
        {update + "1.3.0?channel=../x", 400},
        {"/api/apps/other/update/linux/x86_64/1.3.0", 404},
        {"/api/apps/kelvor/download/Kelvor-1.4.0.dmg", 404},  // named but absent
        {"/api/apps/kelvor/download/..%2Fstable.json", 404},
        {"/api/apps/kelvor/download/.hidden", 404},
    };
    for (const auto& c : cases) EXPECT_EQ(status_of(send("GET", c.path)), c.status) << c.path;

    // A link in the files folder is not followed.
    std::filesystem::create_symlink(app_dir / "stable.json", app_dir / "files" / "link.tar.gz");
    // The link's target exists, so the 404 does not come from a dangling link.
    EXPECT_EQ(status_of(send("GET", "/api/apps/kelvor/download/link.tar.gz")), 404);

    // The helper other tests use publishes the same way.
    service.publish_release("1.6.0", "linux-x86_64", "Kelvor-1.6.0.tar.gz", image, signature, "- Nouveau");
    HttpResponse helper = response_of(send("GET", update + "1.3.0"));
    // The newer release takes the place of 1.4.0 in the answer.
    EXPECT_NE(helper.body.find("\"version\":\"1.6.0\""), std::string::npos) << helper.body;

    // An image without its signature is not offered.
    write_file(app_dir / "stable.json",
               R"({"version": "1.5.0", "platforms": {"linux-x86_64": {"file": "unsigned.tar.gz"}}})");
    write_file(app_dir / "files" / "unsigned.tar.gz", image);
    // 1.5.0 is newer than 1.3.0 and its image is in place, so the absent .minisig file is what
    // holds the offer back.
    EXPECT_EQ(status_of(send("GET", update + "1.3.0")), 204);
}

TEST_F(ServiceTest, DownloadAndPrivacyPagesAreFrenchHtml) {
    auto app_dir = service.releases_dir() / "kelvor";
    // Only the release file is written, not the images: the page builds its link from what that
    // file names.
    write_file(app_dir / "stable.json", R"({"version": "1.4.0", "platforms": {
        "linux-x86_64": {"file": "Kelvor-1.4.0-linux-x86_64.tar.gz"}, "darwin-x86_64": {"file": "Kelvor.dmg"}}})");

    HttpResponse linux_page = response_of(send("GET", "/telechargement/kelvor?platform=linux"));
    EXPECT_EQ(linux_page.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(linux_page.body.find("<html lang=\"fr\""), std::string::npos);
    EXPECT_NE(linux_page.body.find(service.base_url() + "/api/apps/kelvor/download/Kelvor-1.4.0-linux-x86_64.tar.gz"),
              std::string::npos);
    // The macOS image is named in the same release but must not appear on the Linux page.
    EXPECT_EQ(linux_page.body.find("Kelvor.dmg"), std::string::npos);
    // %3Cb%3E decodes to <b>. An unknown platform gives a page saying there is no version, and the
    // value must not come back in it as markup.
    HttpResponse unknown = response_of(send("GET", "/telechargement/kelvor?platform=%3Cb%3E"));
    EXPECT_NE(unknown.body.find("Aucune version"), std::string::npos);
    EXPECT_EQ(unknown.body.find("<b>"), std::string::npos);

    HttpResponse privacy = response_of(send("GET", "/politique-confidentialite"));
    EXPECT_NE(privacy.body.find("Politique de confidentialité"), std::string::npos);
    // It says what the consent the user ticked says: what is sent, what never is, and when it goes.
    for (const char* promise : {"titres, dates et heures", "Jamais les notes, montants, photos ni documents",
                                "hébergés en Europe", "dès que vous désactivez l’option",
                                "automatiquement après 6 mois sans mise à jour"}) {
        EXPECT_NE(privacy.body.find(promise), std::string::npos) << promise;
    }
}

TEST_F(ServiceTest, ReviewsAreCheckedStoredAndLimitedPerAddress) {
    const std::string form = "app=kelvor&kind=review&rating=5&comment=Tr%C3%A8s+bien&publish=true&name=Ana&"
                             "email=ana%40example.be&locale=fr&platform=linux&version=1.3.0&deviceId=abc123";
    auto post = [&](const std::string& body, const std::string& type = "application/x-www-form-urlencoded") {
        return send("POST", "/api/licence/reviews", {{"Content-Type", type}}, body);
    };
    HttpResponse accepted = response_of(post(form));
    EXPECT_EQ(accepted.status, 201);
    // The star lets a page from any origin read the answer.
    EXPECT_EQ(accepted.header("access-control-allow-origin"), "*");

    // Refused before they count: another type, an oversized body.
    EXPECT_EQ(status_of(post(form, "text/plain")), 415);
    EXPECT_EQ(status_of(post(std::string(20000, 'a'))), 413);
    // A bad form counts as an attempt: 2 of the 10 an address may make in an hour are spent.
    EXPECT_EQ(status_of(post(form + "&rating=4")), 400);
    // Attempts 3 to 10: with the first form and the bad one, these eight bring the address to its
    // limit of ten. The 415 and 413 above are not among them, or the last of these would already
    // be refused.
    for (int attempt = 2; attempt < 10; ++attempt) EXPECT_EQ(status_of(post(form)), 201) << attempt;
    // The eleventh attempt is over the limit, although the form itself is valid.
    HttpResult limited = post(form);
    EXPECT_EQ(status_of(limited), 429);
}

TEST_F(ServiceTest, StopsCleanlyOnSigterm) {
    auto started = std::chrono::steady_clock::now();
    // A stop on request is a normal end, so the exit status is 0 and not that of a process killed
    // by a signal.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    // Read after the process has ended, when its last line has been written.
    EXPECT_NE(service.log().find("stopped"), std::string::npos);
}

TEST(ServiceCommandLine, HelpAndRefusals) {
    auto [help_status, help] = ServiceProcess::run_once({"--help"});
    EXPECT_EQ(help_status, 0);
    EXPECT_NE(help.find("--releases"), std::string::npos);

    // Each of these must end the program with status 2 instead of starting a service. Port 70000
    // is above 65535, the highest a port can be.
    const std::vector<std::vector<std::string>> refused = {
        {"--port", "70000"},
        {"--listen", "0.0.0.0", "--port", "0"},  // plain HTTP off loopback
        {"--tls-cert", "/nonexistent.pem"},      // certificate without key
        {"--frobnicate"},
        {"--turns", "0"},
    };
    for (const auto& args : refused) {
        auto [status, text] = ServiceProcess::run_once(args);
        // The first argument and the program's own output identify the failing row.
        EXPECT_EQ(status, 2) << args[0] << ": " << text;
    }
}

}  // namespace
}  // namespace kelvor

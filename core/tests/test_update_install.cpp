// Installing the pending update: where it can be done, the signed download, the refusals, and the swap
// done by the replacement script.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/update_fixtures.h"
#include "update/check.h"
#include "update/install.h"

using namespace kelvor;
using namespace kelvor::testing;

namespace {

const std::string BASE = "https://updates.test";
const std::string CHECK_URL = BASE + "/api/apps/kelvor/update/linux/x86_64/1.3.0";
// The image lies on another host than BASE: the install follows the address in the manifest and
// does not build one.
const std::string IMAGE_URL = "https://dl.test/Kelvor_1.3.1_linux_x86_64.tar.gz";
const std::string PAGE = "https://updates.test/telechargement/kelvor?platform=linux";

// A process id that no longer runs (spawned and reaped).
long finished_pid() {
    // The child must be reaped as well as finished, because a zombie still answers kill -0 and
    // would keep the replacement script waiting. _exit skips the exit handlers and buffers that
    // the fork copied from the test process.
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// Made once per test process; its folder (with the secret key) goes when the process ends.
const MinisignKeys& keys() {
    static const MinisignKeys made;
    return made;
}

// One installation set-up: an installed 1.3.0 bundle, an image of 1.3.1 served by a scripted client.
struct Install {
    // The guard against a second install belongs to the whole process. It is cleared before and
    // after each set-up, so a test that ended in "restarting" or failed midway does not block the
    // next one.
    Install() { allow_next_update_install(); }
    ~Install() { allow_next_update_install(); }
    // The order of the members matters, since they are initialised as declared: bundle and image
    // need dir, and image_bytes and signature need image. dir is also destroyed after the members
    // that follow it.
    TempDir dir;
    UpdateServerScript http;
    std::filesystem::path bundle = make_installed_bundle(dir, "1.3.0");
    // The launcher in the new bundle writes a file named started one level above bin/, that is, in
    // the bundle folder. Finding it there proves that the new version was launched from the old
    // path.
    std::filesystem::path image = make_bundle_image(
        dir, "1.3.1", "#!/bin/sh\necho started > \"$(dirname \"$0\")/../started\"\n", 700 * 1024);
    std::string image_bytes = read_text(image);
    std::string signature = keys().sign(image);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::vector<std::string> installing, opened, reports;
    // Counts the requests to exit; in these tests the process stays alive.
    int exits = 0;

    // Offers 1.3.1 with the given signature and body.
    void offer(const std::string& sig, UpdateServerScript::Answer download) {
        // Both answers are in place before the check below. sig goes into the JSON as it is, so it
        // must not hold quotes or backslashes.
        http.answer(CHECK_URL, {200, R"({"version":"1.3.1","platforms":{"linux-x86_64":{"url":")" + IMAGE_URL +
                                         R"(","signature":")" + sig + R"("}}})"});
        http.answer(IMAGE_URL, std::move(download));
        // This check stores the pending update, from which the install later takes the address and
        // the signature.
        auto found = fetch_update(http, BASE, "1.3.0");
        ASSERT_TRUE(found.has_value()) << found.error();
    }

    // The callbacks keep a pointer to this set-up, so a context must not outlive it. Each call
    // supplies a fresh finished process id, and a test may change fields before it runs the
    // install.
    InstallContext context() {
        InstallContext c;
        c.client = &http;
        c.executable = bundle / "bin" / "kelvor";
        c.work_dir = dir / "private" / "kelvor-update";
        c.public_key = keys().public_key_base64();
        c.download_page = PAGE;
        c.pid = finished_pid();
        // Lets the install make a check of its own, answered by the same script.
        c.fetch = [this] { return fetch_update(http, BASE, "1.3.0"); };
        c.progress = [this](std::uint64_t got, std::uint64_t total) { progress.emplace_back(got, total); };
        c.installing = [this](const std::string& v) { installing.push_back(v); };
        c.open_page = [this](const std::string& url) { opened.push_back(url); };
        c.report = [this](const std::string& line) { reports.push_back(line); };
        c.exit_soon = [this] { ++exits; };
        return c;
    }
};

// Looks up to 500 times, 10 ms apart, so for about five seconds. The file comes from a separate
// process that nobody here can wait for.
bool wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(UpdateInstall, SwapsTheBundleAndStartsTheNewVersion) {
    Install t;
    t.offer(t.signature, {200, t.image_bytes});
    auto result = run_update_install(t.context());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, "restarting");
    EXPECT_EQ(t.installing, (std::vector<std::string>{"1.3.1"}));
    // The install asks the process to leave just once; the script swaps only after the process has
    // gone.
    EXPECT_EQ(t.exits, 1);
    EXPECT_TRUE(t.reports.empty());
    ASSERT_FALSE(t.progress.empty());
    const std::uint64_t size = t.image_bytes.size();
    // With a known length the last report covers the whole image, in both numbers.
    EXPECT_EQ(t.progress.back().first, size);
    EXPECT_EQ(t.progress.back().second, size);

    // The script runs on its own once this "process" is gone.
    ASSERT_TRUE(wait_for_file(t.bundle / "started"));
    EXPECT_EQ(read_text(t.bundle / ".kelvor-bundle"), "1.3.1\n");
    auto parent = t.bundle.parent_path();
    // The new version may already have started while the work folder is still there. The loop
    // waits up to 200 times 10 ms, about two seconds, and the expectations after it decide.
    for (int i = 0; i < 200 && std::filesystem::exists(t.dir / "private" / "kelvor-update"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(std::filesystem::exists(parent / "Kelvor.ancienne"));
    EXPECT_FALSE(std::filesystem::exists(parent / ".Kelvor-mise-a-jour"));
    EXPECT_FALSE(std::filesystem::exists(t.dir / "private" / "kelvor-update"));
}

TEST(UpdateInstall, ProgressWithoutLengthReportsTotalZero) {
    Install t;
    // The third value makes the script send the body without announcing its length.
    t.offer(t.signature, {200, t.image_bytes, false});
    auto c = t.context();
    c.exit_soon = [] {};
    auto result = run_update_install(c);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_FALSE(t.progress.empty());
    std::uint64_t previous = 0;
    for (auto [got, total] : t.progress) {
        EXPECT_EQ(total, 0u);
        // Each report lies more than PROGRESS_STEP bytes beyond the one before, and the first is
        // measured from 0. Without a total, a shorter remainder at the end therefore brings no
        // report of its own.
        EXPECT_GT(got - previous, PROGRESS_STEP);
        previous = got;
    }
    // Waiting for the launch also keeps the temporary folder from being removed while the script
    // is still swapping inside it.
    ASSERT_TRUE(wait_for_file(t.bundle / "started"));
}

// One way to spoil an install that would otherwise succeed. arrange may change the set-up, the
// context or both, and error is the full text expected, not just its beginning.
struct RefusalCase {
    const char* name;
    std::function<void(Install&, InstallContext&)> arrange;
    std::string error;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }


class UpdateRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UpdateRefusal, NothingIsWrittenAndTheTextIsReturned) {
    Install t;
    auto c = t.context();
    // Runs after the context is built, so a case can override any of its fields, such as the
    // public key.
    GetParam().arrange(t, c);
    auto result = run_update_install(c);
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), GetParam().error);
    EXPECT_TRUE(t.installing.empty());
    EXPECT_TRUE(t.opened.empty());
    // Even the parent of the work folder must be absent: all these refusals come before anything
    // is written to disk.
    EXPECT_FALSE(std::filesystem::exists(t.dir / "private"));
    EXPECT_EQ(read_text(t.bundle / ".kelvor-bundle"), "1.3.0\n");
}

// A wrong key, altered data and an altered comment share one text, so the message does not tell
// which check failed.
const std::string REFUSED = "Signature de la mise à jour invalide : fichier refusé";

// The order of the checks shows in the texts. "%%%" is not base64 and is called unreadable, while
// "aGVsbG8=" is valid base64 but no signature and is refused as invalid. An answer cut to 600
// bytes is reported as incomplete, not as a signature failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRefusal,
    ::testing::Values(
        RefusalCase{"other_key",
                    [](Install& t, InstallContext& c) {
                        t.offer(t.signature, {200, t.image_bytes});
                        // The image and its signature stay intact; only the expected key belongs
                        // to another pair.
                        static MinisignKeys other;
                        c.public_key = other.public_key_base64();
                    },
                    REFUSED},
        RefusalCase{"one_byte_altered",
                    [](Install& t, InstallContext&) {
                        std::string altered = t.image_bytes;
                        // Flips one bit in the middle and keeps the length, so the size cannot
                        // give the change away and only the signature can.
                        altered[altered.size() / 2] ^= 0x01;
                        t.offer(t.signature, {200, altered});
                    },
                    REFUSED},
        RefusalCase{"trusted_comment_altered",
                    [](Install& t, InstallContext&) {
                        // The data signature still holds; only the global one, over the trusted
                        // comment, no longer does.
                        auto bytes = base64_decode(t.signature);
                        ASSERT_TRUE(bytes.has_value());
                        std::string text(bytes->begin(), bytes->end());
                        auto at = text.find("trusted comment: Kelvor test");
                        ASSERT_NE(at, std::string::npos) << text;
                        // The searched text up to and including K is 18 characters long, so K sits
                        // 17 after the match. Turning it into k changes the comment without moving
                        // anything after it.
                        text[at + std::string_view("trusted comment: K").size() - 1] = 'k';
                        t.offer(base64_encode(text), {200, t.image_bytes});
                    },
                    REFUSED},
        RefusalCase{"legacy_signature",
                    [](Install& t, InstallContext&) { t.offer(keys().sign(t.image, true), {200, t.image_bytes}); },
                    REFUSED},
        RefusalCase{"signature_not_base64",
                    [](Install& t, InstallContext&) { t.offer("%%%", {200, t.image_bytes}); }, "Signature illisible"},
        RefusalCase{"signature_garbage",
                    [](Install& t, InstallContext&) { t.offer("aGVsbG8=", {200, t.image_bytes}); }, REFUSED},
        RefusalCase{"built_in_key_unusable",
                    [](Install& t, InstallContext& c) {
                        t.offer(t.signature, {200, t.image_bytes});
                        // The offer itself is good, which leaves the empty key as the only cause
                        // of the failure.
                        c.public_key = "";
                    },
                    "Clé publique invalide"},
        RefusalCase{"answer_of_600_bytes",
                    [](Install& t, InstallContext&) { t.offer(t.signature, {200, t.image_bytes.substr(0, 600)}); },
                    "Le fichier reçu est incomplet"},
        RefusalCase{"download_not_found",
                    [](Install& t, InstallContext&) { t.offer(t.signature, {404, ""}); }, "Le serveur a répondu 404"},
        RefusalCase{"offline",
                    [](Install& t, InstallContext&) {
                        UpdateServerScript::Answer a;
                        // Only the image address fails. The check inside offer() uses the other
                        // address and still succeeds.
                        a.transport_failure = true;
                        t.offer(t.signature, a);
                    },
                    "Pas de connexion à Internet"},
        RefusalCase{"nothing_offered",
                    [](Install& t, InstallContext&) {
                        // The 204 empties the pending update, and a check made again by the
                        // install gets the same answer. Being up to date is an error text here,
                        // not a reason to open the page.
                        t.http.answer(CHECK_URL, {204, ""});
                        ASSERT_TRUE(fetch_update(t.http, BASE, "1.3.0").has_value());
                    },
                    "Kelvor est déjà à jour"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateInstall, NotAReplaceableBundleOpensTheDownloadPage) {
    Install t;
    t.offer(t.signature, {200, t.image_bytes});
    // Taken after the offer, which made a request itself, so the comparison below covers only the
    // installs.
    size_t checks = t.http.request_count();
    auto c = t.context();
    write_text(t.dir / "build" / "kelvor-headless", "");
    c.executable = t.dir / "build" / "kelvor-headless";  // a build tree
    EXPECT_EQ(run_update_install(c).value_or(""), "opened");
    // The launcher is still under bin/; without the marker the folder no longer counts as a
    // bundle. That this second run is accepted also shows that an install ending in "opened" does
    // not block the next.
    std::filesystem::remove(t.bundle / ".kelvor-bundle");  // a bin/ folder without the marker
    c.executable = t.bundle / "bin" / "kelvor";
    EXPECT_EQ(run_update_install(c).value_or(""), "opened");
    EXPECT_EQ(t.opened, (std::vector<std::string>{PAGE, PAGE}));
    EXPECT_EQ(t.http.request_count(), checks);  // nothing downloaded
    EXPECT_TRUE(t.reports.empty());
}

// Whole folder names are compared, not just leading characters: /mediaplayer starts like /media
// and /run/mediax like /run/media, yet neither counts. The temporary folder must not count either,
// or the bundles in these tests could not be replaced.
TEST(UpdateInstall, RemovableOrReadOnlyPlacesAreNotReplaced) {
    EXPECT_TRUE(is_on_mounted_volume("/media/usb/Kelvor"));
    EXPECT_TRUE(is_on_mounted_volume("/run/media/anna/USB/Kelvor"));
    EXPECT_TRUE(is_on_mounted_volume("/mnt/Kelvor"));
    EXPECT_FALSE(is_on_mounted_volume("/mediaplayer/Kelvor"));
    EXPECT_FALSE(is_on_mounted_volume("/run/mediax/Kelvor"));
    EXPECT_FALSE(is_on_mounted_volume(std::filesystem::temp_directory_path()));
}

TEST(UpdateInstall, HostileImageFallsBackWithoutEscaping) {
    Install t;
    // A correctly signed image whose tar climbs out of its folder.
    auto source = t.dir / "hostile";
    write_text(source / "Kelvor" / ".kelvor-bundle", "1.3.1\n");
    // Random bytes do not compress, which keeps the archive well above the 600 bytes refused as
    // incomplete. The install thus gets as far as unpacking.
    write_text(source / "filler", random_bytes(4096));
    auto image = t.dir / "hostile.tar.gz";
    // Without -P tar would strip the leading ../ from the names while packing, and the archive
    // would no longer climb.
    run_or_throw("tar -C " + quoted(source / "Kelvor") + " -czf " + quoted(image) + " -P ../filler ../Kelvor/.kelvor-bundle");
    t.offer(keys().sign(image), {200, read_text(image)});
    auto result = run_update_install(t.context());
    // The signature is good, so the failure comes while unpacking. Such late failures are reported
    // and lead to the download page instead of returning an error.
    EXPECT_EQ(result.value_or(""), "opened");
    ASSERT_EQ(t.reports.size(), 1u);
    EXPECT_TRUE(t.reports[0].starts_with("Mise à jour Linux : Ouverture du .tar.gz : ")) << t.reports[0];
    EXPECT_EQ(t.opened, (std::vector<std::string>{PAGE}));
    // Looked for at two levels, inside the work folder and beside it, since ../ leads one step up
    // from wherever tar unpacks.
    EXPECT_FALSE(std::filesystem::exists(t.dir / "private" / "filler"));
    EXPECT_FALSE(std::filesystem::exists(t.dir / "private" / "kelvor-update" / "filler"));
    EXPECT_EQ(read_text(t.bundle / ".kelvor-bundle"), "1.3.0\n");
}

TEST(UpdateInstall, ImageWithoutABundleFallsBack) {
    Install t;
    auto source = t.dir / "plain";
    // The only top folder is Other, so the archive unpacks without an error and the search for the
    // bundle is what fails.
    write_text(source / "Other" / "readme", random_bytes(4096));
    auto image = t.dir / "plain.tar.gz";
    run_or_throw("tar -C " + quoted(source) + " -czf " + quoted(image) + " Other");
    t.offer(keys().sign(image), {200, read_text(image)});
    EXPECT_EQ(run_update_install(t.context()).value_or(""), "opened");
    EXPECT_EQ(t.reports, (std::vector<std::string>{"Mise à jour Linux : Kelvor introuvable dans le .tar.gz"}));
    // The unpacked content must not stay behind after the fallback.
    EXPECT_FALSE(std::filesystem::exists(t.dir / "private" / "kelvor-update" / "volume"));
}

TEST(UpdateInstall, ImageOfAnotherVersionThanOfferedFallsBack) {
    Install t;
    // Correctly signed, offered as 1.3.1, but the bundle inside is 1.3.0.
    auto image = make_bundle_image(t.dir, "1.3.0", "#!/bin/sh\n", 4096);
    // offer() announces 1.3.1 whatever image it is given, so the mismatch shows only once the
    // archive is open.
    t.offer(keys().sign(image), {200, read_text(image)});
    EXPECT_EQ(run_update_install(t.context()).value_or(""), "opened");
    EXPECT_EQ(t.reports, (std::vector<std::string>{
                             "Mise à jour Linux : Le .tar.gz contient la version 1.3.0 et non la version annoncée 1.3.1"}));
    EXPECT_EQ(t.opened, (std::vector<std::string>{PAGE}));
    // No swap is waiting, so the running version must not be asked to leave.
    EXPECT_EQ(t.exits, 0);
    EXPECT_FALSE(std::filesystem::exists(t.bundle.parent_path() / ".Kelvor-mise-a-jour"));
    EXPECT_FALSE(std::filesystem::exists(t.dir / "private" / "kelvor-update"));
    EXPECT_EQ(read_text(t.bundle / ".kelvor-bundle"), "1.3.0\n");
}

// What an installation run in another process gave, as that process reports it.
struct ChildOutcome {
    // A child that fails in any other way leaves this false and puts plain text where JSON is
    // expected. The caller's parse then fails and shows that text.
    bool skipped = false;
    std::string text;  // the reason of a skip, or the outcome as JSON
};

// Runs `body` in a child process whose mount namespace is its own, with a tmpfs of `bytes` mounted on
// `folder`: a disk that really fills, seen by nobody else. The child hands back what `body` returns.
ChildOutcome in_small_tmpfs(const std::filesystem::path& folder, std::size_t bytes,
                            const std::function<std::string()>& body) {
    int fds[2];
    // O_CLOEXEC keeps tools started by body from inheriting the write end; a lingering one would
    // hold back the end of file that the parent waits for.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "pipe"};
    pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        // Sends the text and ends the child, so it does not return and each failed step below
        // stops there. _exit runs no destructors, which matters because the temporary folders
        // belong to the parent. Code 77 tells the parent to skip the test.
        auto say = [&](const std::string& text, int code) {
            (void)!::write(fds[1], text.data(), text.size());
            _exit(code);
        };
        if (::unshare(CLONE_NEWNS) != 0) say(std::string("unshare(CLONE_NEWNS) : ") + std::strerror(errno), 77);
        // Mounts are often shared between namespaces. Unless they are made private first, the
        // small tmpfs could appear in the parent's view as well.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            say(std::string("mount --make-rprivate / : ") + std::strerror(errno), 77);
        }
        // A limit of 1,048,576 bytes, for example, gives "size=1048576,mode=0700".
        std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            say(std::string("mount tmpfs : ") + std::strerror(errno), 77);
        }
        say(body(), 0);
        _exit(1);
    }
    ::close(fds[1]);
    // A safety net far above the second or so the child needs: a hung child is killed and reported.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    std::string text;
    bool timed_out = false;
    // Collects text until the end of file, which comes when the child exits because the parent has
    // closed its own write end. Reading before waitpid matters: a child blocked on a full pipe
    // would not finish.
    for (;;) {
        // The time left is worked out anew on each turn, so interrupted or partial reads do not
        // extend the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd wait_for{fds[0], POLLIN, 0};
        int ready = ::poll(&wait_for, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout only goes round again; the next turn finds no time left and kills the child.
        if (ready <= 0) continue;
        char chunk[4096];
        ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Tested first, because a child killed for its delay has not exited normally either and would
    // otherwise get the less precise message.
    if (timed_out) return {false, "the child did not finish within 3 minutes: " + text};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {true, text};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {false, "the child ended badly: " + text};
    return {false, text};
}

TEST(UpdateInstall, FullDiskDuringUnpackingInstallsNothing) {
    Install t;
    // The fixture's 1.3.1 bundle packed marker and launcher first, so that only the last entry, 700 KiB
    // of incompressible filler, meets the full disk: the damage would otherwise go unseen.
    auto image = t.dir / "ordered.tar.gz";
    run_or_throw("tar -C " + quoted(t.dir / "src-1.3.1") + " -czf " + quoted(image) +
                 " Kelvor/.kelvor-bundle Kelvor/bin/kelvor Kelvor/share/filler.bin");
    // The archive packed here differs from the fixture's own, so it needs its own bytes and its
    // own signature.
    std::string bytes = read_text(image);
    t.offer(keys().sign(image), {200, bytes});
    auto private_dir = t.dir / "private";
    // The mount point has to exist before the child mounts on it. It is the parent of the work
    // folder, so the whole download and unpacking happen on the small disk.
    std::filesystem::create_directories(private_dir);
    // Room for the image, not for its filler unpacked beside it.
    std::size_t room = bytes.size() + 256 * 1024;
    auto outcome = in_small_tmpfs(private_dir, room, [&] {
        // The child works on its own copy of t, so the lists it fills stay unseen by the parent
        // and travel back as JSON. The work folder is checked here as well, because the tmpfs
        // exists only in the child.
        auto result = run_update_install(t.context());
        Json report = {{"result", result ? *result : "error: " + result.error()},
                       {"reports", t.reports},
                       {"opened", t.opened},
                       {"exits", t.exits},
                       {"work_left", std::filesystem::exists(private_dir / "kelvor-update")}};
        return report.dump();
    });
    if (outcome.skipped) GTEST_SKIP() << "a private mount namespace with a tmpfs is not permitted here: " << outcome.text;
    // Parsing without exceptions turns plain error text into a value that is no object, and the
    // next line then prints it.
    auto report = Json::parse(outcome.text, nullptr, false);
    ASSERT_TRUE(report.is_object()) << outcome.text;
    EXPECT_EQ(report["result"], "opened");
    ASSERT_EQ(report["reports"].size(), 1u) << outcome.text;
    std::string line = report["reports"][0];
    EXPECT_TRUE(line.starts_with("Mise à jour Linux : Ouverture du .tar.gz : ")) << line;
    EXPECT_EQ(report["opened"], Json::array({PAGE}));
    EXPECT_EQ(report["exits"], 0);
    EXPECT_EQ(report["work_left"], false);
    // Nothing staged, the installed bundle as it was.
    EXPECT_FALSE(std::filesystem::exists(t.bundle.parent_path() / ".Kelvor-mise-a-jour"));
    // The bundle lies outside the tmpfs, so the parent sees the same files that the child would
    // have changed.
    EXPECT_EQ(read_text(t.bundle / ".kelvor-bundle"), "1.3.0\n");
    EXPECT_EQ(read_text(t.bundle / "bin" / "kelvor"), "#!/bin/sh\nexit 0\n");
}

TEST(UpdateInstall, ASecondInstallWhileOneRunsIsRefused) {
    Install t;
    std::promise<void> arrived, release;
    // A shared future can be copied into the hook, and the hook into the scripted answer; a plain
    // future can only be moved.
    auto released = release.get_future().share();
    UpdateServerScript::Answer held{200, t.image_bytes};
    // Runs inside the first install when it asks for the image, and holds it there with the guard
    // taken until release is set.
    held.before = [&arrived, released] {
        arrived.set_value();
        released.wait();
    };
    t.offer(t.signature, held);
    auto first_context = t.context();
    first_context.exit_soon = [] {};
    // The async policy gives the first install a thread of its own; a deferred start would not run
    // before get() and arrived would stay unset.
    auto first = std::async(std::launch::async, [&] { return run_update_install(first_context); });
    bool reached = arrived.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    auto second = run_update_install(t.context());
    // Released before any assertion: leaving the test early would destroy first, whose destructor
    // waits for an install that could then not finish.
    release.set_value();
    ASSERT_TRUE(reached);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "Mise à jour déjà en cours");
    // The refused attempt must not disturb the running one, which still completes its swap.
    EXPECT_EQ(first.get().value_or(""), "restarting");
    ASSERT_TRUE(wait_for_file(t.bundle / "started"));
}

TEST(UpdateInstall, ReplacementScriptKeepsItsShape) {
    // Five newlines with none at the end make six lines.
    EXPECT_EQ(std::count(REPLACEMENT_SCRIPT.begin(), REPLACEMENT_SCRIPT.end(), '\n'), 5);
    EXPECT_FALSE(REPLACEMENT_SCRIPT.ends_with("\n"));
    // The first line looks every 0.3 seconds whether the process passed as $1 still exists, so the
    // swap begins only after it has gone. The last line starts the launcher under $3 in a new
    // session, which lets it outlive the script.
    EXPECT_TRUE(REPLACEMENT_SCRIPT.starts_with("while kill -0 \"$1\" 2>/dev/null; do sleep 0.3; done\n"));
    EXPECT_TRUE(REPLACEMENT_SCRIPT.ends_with("\nsetsid -f \"$3/bin/kelvor\""));
}

TEST(UpdateInstall, StepFailureCarriesItsLabelAndErrorStream) {
    // The tool's error stream is trimmed at both ends and joined to the label with " : ", so "
    // disque plein  " loses its spaces and its newline.
    auto failed = run_install_step({"/bin/sh", "-c", "echo '  disque plein  ' >&2; exit 3"}, "Copie de la nouvelle version");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Copie de la nouvelle version : disque plein");
    // A program that cannot be started is reported in the same form as one that fails, with the
    // label first.
    auto missing = run_install_step({"/nonexistent/tool"}, "Ouverture du .tar.gz");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("Ouverture du .tar.gz : ")) << missing.error();
    EXPECT_TRUE(run_install_step({"/bin/true"}, "x").has_value());
}

}  // namespace

// Updates end to end: two bundles packed by scripts/package.sh, the release served by kelvor-service
// over loopback HTTPS, the installed 1.3.0 driver checking, downloading, verifying and swapping itself
// for 1.3.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/http.h"
#include "support/headless_run.h"
#include "support/https_server.h"
#include "support/service_process.h"
#include "support/update_fixtures.h"
#include "update/check.h"
#include "update/install.h"

extern char** environ;

using namespace kelvor;
using namespace kelvor::testing;

namespace {

using Clock = std::chrono::steady_clock;

// Packs `binary` as a bundle of `version` into out/; returns the image path.
std::filesystem::path package(const std::filesystem::path& binary, const std::string& version,
                              const std::filesystem::path& out, const std::filesystem::path& key) {
    // Paths go through quoted because the command is read by a shell, while version is inserted
    // bare and so must hold no space or shell character. Only standard output is dropped, which
    // keeps the script's error text visible when packing fails.
    run_or_throw("bash '" KELVOR_REPO_DIR "/scripts/package.sh' --binary " + quoted(binary) + " --version " + version +
                 " --out " + quoted(out) + " --sign " + quoted(key) + " >/dev/null");
    // The name has to match what the script writes: version 1.3.1 gives
    // Kelvor_1.3.1_linux_x86_64.tar.gz, with its signature beside it under the same name plus
    // .minisig.
    return out / ("Kelvor_" + version + "_linux_x86_64.tar.gz");
}

// A driver process with its standard input kept open, its output lines collected until it ends.
class Driver {
public:
    Driver(const std::filesystem::path& binary, const std::vector<std::string>& env) {
        int in[2], out[2];
        // With O_CLOEXEC the four pipe ends vanish in the child at exec, while the copies made by
        // adddup2 on 0 and 1 stay open. Otherwise the child would hold the write end of its own
        // input and would not see that input end when the test closes it.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args = {binary.string()};
        // posix_spawn wants arrays of writable pointers ended by a null. They point into args and
        // env_, so neither vector may change between here and the spawn.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child receives just these variables and inherits nothing from the test's own
        // environment.
        env_ = env;
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("spawn");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The child's ends are closed in this process by now. If out[1] were still open here,
        // reading would not report the end of output after the child exits.
        in_ = in[1];
        out_ = out[0];
    }
    // Kills and reaps a child that wait() has not collected, so a test that returns early leaves
    // no process behind. After wait() pid_ is -1 and this step is skipped.
    ~Driver() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    void send(const std::string& line) {
        std::string text = line + "\n";
        (void)!::write(in_, text.data(), text.size());
    }
    // The next output line, or nullopt at the end of output (or after the deadline).
    std::optional<Json> next(std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto deadline = Clock::now() + limit;
        for (;;) {
            // Lines already received are served before any new read, since one read can bring
            // several lines or part of one. If a chunk holds one full line and half of the next,
            // the first is returned and the half stays in buffer_ until the rest arrives.
            if (auto at = buffer_.find('\n'); at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                // A line that is not JSON makes the parse throw, which fails the running test.
                return Json::parse(line);
            }
            if (Clock::now() > deadline) return std::nullopt;
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            // Zero means that the child closed its output. Text left in buffer_ without a newline
            // is not returned.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Waits for the process; its exit code (-1 when killed).
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The process id is free for reuse once reaped, so it is forgotten before the destructor
        // could send a signal to it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffer_;
    std::vector<std::string> env_;
};

// The signing key, the service and the folders one test needs. Members are built in the order
// declared, so keys, service and dir all exist when the constructor body packs the first bundle.
struct Release {
    MinisignKeys keys;
    ServiceProcess service;
    TempDir dir;
    std::filesystem::path installed;  // <dir>/apps/Kelvor

    Release() {
        // The running version, installed in a folder of its own.
        package(KELVOR_HEADLESS_BIN, "1.3.0", dir / "dist-1.3.0", keys.dir / "key.sec");
        // The bundle gets a parent folder of its own because the swap works in the parent too,
        // with helper folders beside the bundle.
        std::filesystem::create_directories(dir / "apps");
        run_or_throw("tar -C " + quoted(dir / "apps") + " -xzf " + quoted(dir / "dist-1.3.0" / "Kelvor_1.3.0_linux_x86_64.tar.gz"));
        installed = dir / "apps" / "Kelvor";
        // HOME points here in env(), so the download's cache folder ends up inside the temporary
        // folder as well.
        std::filesystem::create_directories(dir / "home");
    }

    // Publishes the next version's image (packed from the 1.3.1 driver) in the service's releases folder.
    void publish(const std::string& version = "1.3.1", const std::filesystem::path& binary = KELVOR_NEXT_HEADLESS_BIN) {
        auto image = package(binary, version, dir / ("dist-" + version), keys.dir / "key.sec");
        auto files = service.releases_dir() / "kelvor" / "files";
        // Overwriting is allowed so that the same version can be published again in one test.
        std::filesystem::copy_file(image, files / image.filename(), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(image.string() + ".minisig", files / (image.filename().string() + ".minisig"),
                                   std::filesystem::copy_options::overwrite_existing);
        // Written after the image and its signature, so the release is announced only once its
        // files are in place. It names just a file; the service supplies the address and the
        // signature that the client's manifest needs. In this raw string \n is two characters,
        // which JSON later reads as one newline.
        write_text(service.releases_dir() / "kelvor" / "stable.json",
                   R"({"version":")" + version + R"(","notes":"## Nouveautés\n- Plus rapide","pub_date":"2026-12-01",)"
                   R"("platforms":{"linux-x86_64":{"file":")" + image.filename().string() + R"("}}})");
    }

    // This is the complete environment of the driver. The key is a parameter so that a test can
    // hand over one that does not match the signature, while the clock, the service address and
    // its CA file stay the same.
    std::vector<std::string> env(const std::string& public_key) const {
        return {"HOME=" + (dir / "home").string(), "TZ=Europe/Brussels", "PATH=/usr/bin:/bin",
                "KELVOR_NOW=2026-03-05T10:00:00", "KELVOR_TEST_SERVICE_URL=" + service.base_url(),
                "KELVOR_TEST_CA_FILE=" + service.ca_file(), "KELVOR_TEST_MINISIGN_PUBKEY=" + public_key};
    }
};

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline catches a condition that came true during the final 50 ms
    // sleep. With a limit of zero this is the only look.
    return condition();
}

TEST(UpdateEndToEnd, InstalledBundleReplacesItselfWithTheNextVersion) {
    // The version belongs to the executable, so going from 1.3.0 to 1.3.1 takes two separately
    // built drivers.
    ASSERT_TRUE(std::filesystem::exists(KELVOR_NEXT_HEADLESS_BIN)) << "build the next version: scripts/build.sh --test";
    Release r;
    r.publish();
    // Started from inside the installed bundle, because the driver has to find the folder to
    // replace from its own location.
    Driver driver(r.installed / "bin" / "kelvor", r.env(r.keys.public_key_base64()));
    driver.send(R"({"id":1,"cmd":"check_update","args":{}})");
    std::optional<Json> line;
    // Events and other lines share the stream with replies, so everything is skipped until the
    // reply with id 1. The loop also ends when the output does, which the next assertion catches.
    while ((line = driver.next()) && !(line->contains("id") && (*line)["id"] == 1)) {}
    ASSERT_TRUE(line.has_value());
    ASSERT_EQ((*line)["ok"], true) << line->dump();
    EXPECT_EQ((*line)["value"]["version"], "1.3.1");
    EXPECT_EQ((*line)["value"]["current"], "1.3.0");
    EXPECT_EQ((*line)["value"]["kind"], "linux");
    EXPECT_EQ((*line)["value"]["notes"], "## Nouveautés\n- Plus rapide");

    driver.send(R"({"id":2,"cmd":"install_update","args":{}})");
    std::vector<Json> progress;
    bool installing = false;
    Clock::time_point replied{};
    Json quit;
    // Reads to the end of output rather than stopping at reply 2, because the progress, installing
    // and quit lines are needed too. Asking for a key with a default keeps lines without that key
    // from throwing.
    while ((line = driver.next())) {
        if (line->value("event", "") == "update-progress") progress.push_back((*line)["payload"]);
        if (line->value("event", "") == "update-installing") {
            installing = true;
            EXPECT_EQ((*line)["payload"], "1.3.1");
        }
        if (line->contains("id") && (*line)["id"] == 2) {
            replied = Clock::now();
            ASSERT_EQ((*line)["ok"], true) << line->dump();
            EXPECT_EQ((*line)["value"], "restarting");
        }
        if (line->value("port", "") == "quit") quit = *line;
    }
    EXPECT_EQ(driver.wait(), 0);
    // The process ends by itself shortly after its answer (the delay lets the answer reach the page).
    EXPECT_LT(Clock::now() - replied, std::chrono::seconds(30));
    // Had no quit line arrived, quit would still be null, and its "code" would be null as well,
    // which does not equal 0.
    EXPECT_EQ(quit["code"], 0);
    EXPECT_TRUE(installing);
    ASSERT_FALSE(progress.empty());
    // The last progress pair must show the whole packed image as both received and total.
    auto size = std::filesystem::file_size(r.dir / "dist-1.3.1" / "Kelvor_1.3.1_linux_x86_64.tar.gz");
    EXPECT_EQ(progress.back(), Json::array({size, size}));

    // The script swaps the folders once the process is gone.
    auto parent = r.installed.parent_path();
    auto work = r.dir / "home";
    // The marker file carries the version of the bundle it lies in, so its change shows that the
    // new folder has taken the old path. The script works on its own after the driver has gone,
    // hence the polling.
    ASSERT_TRUE(eventually([&] { return read_text(r.installed / ".kelvor-bundle") == "1.3.1\n"; }));
    EXPECT_TRUE(eventually([&] {
        return !std::filesystem::exists(parent / "Kelvor.ancienne") &&
               !std::filesystem::exists(parent / ".Kelvor-mise-a-jour");
    }));
    // Polled separately, since the script may still be clearing its work folder when the folders
    // beside the bundle are already gone.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(work / ".cache/be.quorvane.kelvor/tmp/kelvor-update"); }));

    // The bundle now at the old path is the new version.
    TempDir other_home;
    // An empty home and no service variables: the version reported can come only from the
    // executable now at the old path.
    Driver fresh(r.installed / "bin" / "kelvor", {"HOME=" + other_home.path().string(), "PATH=/usr/bin:/bin"});
    fresh.send(R"({"id":1,"cmd":"app_info","args":{}})");
    auto info = fresh.next();
    while (info && !(info->contains("id") && (*info)["id"] == 1)) info = fresh.next();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ((*info)["value"]["version"], "1.3.1");
}

TEST(UpdateEndToEnd, AnotherKeyIsRefusedAndNothingIsWritten) {
    ASSERT_TRUE(std::filesystem::exists(KELVOR_NEXT_HEADLESS_BIN)) << "build the next version: scripts/build.sh --test";
    Release r;
    r.publish();
    MinisignKeys stranger;
    // The image and its signature match each other, but the driver is told to expect another key.
    Driver driver(r.installed / "bin" / "kelvor", r.env(stranger.public_key_base64()));
    // No check_update comes first. Reaching the signature refusal shows that install_update
    // fetches the offer by itself.
    driver.send(R"({"id":1,"cmd":"install_update","args":{}})");
    std::optional<Json> line;
    while ((line = driver.next()) && !(line->contains("id") && (*line)["id"] == 1)) {
        // This event announces the swap, so it must not appear before the refusal.
        EXPECT_NE(line->value("event", ""), "update-installing");
    }
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ((*line)["ok"], false);
    EXPECT_EQ((*line)["error"], "Signature de la mise à jour invalide : fichier refusé");
    EXPECT_EQ(read_text(r.installed / ".kelvor-bundle"), "1.3.0\n");
    EXPECT_FALSE(std::filesystem::exists(r.dir / "home/.cache/be.quorvane.kelvor/tmp/kelvor-update"));
}

TEST(UpdateEndToEnd, ReadOnlyBundleFolderOpensTheDownloadPage) {
    ASSERT_TRUE(std::filesystem::exists(KELVOR_NEXT_HEADLESS_BIN)) << "build the next version: scripts/build.sh --test";
    Release r;
    r.publish();  // never downloaded
    // Another user than root, for whom the folder really is read-only.
    std::filesystem::permissions(r.dir.path(), std::filesystem::perms(0755));
    // Replacing the bundle means creating and renaming entries in its parent, so the rights of
    // apps decide, not those of the bundle itself.
    std::filesystem::permissions(r.dir / "apps", std::filesystem::perms(0555));
    std::filesystem::permissions(r.dir / "home", std::filesystem::perms(0777));
    std::string env = "HOME=" + (r.dir / "home").string() + " KELVOR_TEST_SERVICE_URL=" + r.service.base_url();
    auto in = r.dir / "home" / "in.jsonl";
    write_text(in, R"({"id":1,"cmd":"install_update","args":{}})" "\n");
    std::filesystem::permissions(in, std::filesystem::perms(0644));
    auto out = r.dir / "out.jsonl";
    // Root would write in spite of the 0555 mode, so setpriv switches to user 65534 before the
    // driver starts. env -i then leaves only HOME, the service address and TZ.
    std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups env -i " + env + " TZ=Europe/Brussels " +
                          quoted(r.installed / "bin" / "kelvor") + " < " + quoted(in) + " > " + quoted(out) + " 2>/dev/null";
    // The input is a file with one command, so the driver meets the end of its input after it and
    // finishes without being killed.
    int status = std::system(command.c_str());
    // Given back before the first assertion, since a failed one returns at once and the temporary
    // folder could then not be emptied by an ordinary user.
    std::filesystem::permissions(r.dir / "apps", std::filesystem::perms(0755));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string text = read_text(out);
    EXPECT_NE(text.find(R"({"id":1,"ok":true,"value":"opened"})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("target":")" + r.service.base_url() + R"(/telechargement/kelvor?platform=linux")"),
              std::string::npos)
        << text;
    // The service's log shows that the image was not requested: the page is opened instead of
    // downloading first and failing at the swap.
    EXPECT_EQ(r.service.log().find("/download/"), std::string::npos);
}

// An image is named after the version its executable reports, never another: installed, a mislabelled
// one would be offered again at every start.
TEST(UpdateEndToEnd, PackagingRefusesAVersionOtherThanTheExecutables) {
    TempDir dir;
    std::string command = "bash '" KELVOR_REPO_DIR "/scripts/package.sh' --binary '" KELVOR_HEADLESS_BIN
                          "' --version 1.3.1 --out " + quoted(dir / "dist") + " >/dev/null 2>" + quoted(dir / "err");
    // The executable reports 1.3.0 while the command asks for 1.3.1. std::system returns a wait
    // status, so the exit code has to be taken out of it with the macros below.
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(read_text(dir / "err").find("--version 1.3.1 differs from the version of"), std::string::npos)
        << read_text(dir / "err");
    EXPECT_FALSE(std::filesystem::exists(dir / "dist" / "Kelvor_1.3.1_linux_x86_64.tar.gz"));
    EXPECT_FALSE(std::filesystem::exists(dir / "dist" / "Kelvor"));

    // Without --version the image takes the executable's own.
    run_or_throw("bash '" KELVOR_REPO_DIR "/scripts/package.sh' --binary '" KELVOR_HEADLESS_BIN "' --out " +
                 quoted(dir / "dist") + " >/dev/null 2>&1");
    EXPECT_EQ(read_text(dir / "dist" / "Kelvor" / ".kelvor-bundle"), "1.3.0\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "dist" / "Kelvor_1.3.0_linux_x86_64.tar.gz"));
}

TEST(UpdateEndToEnd, BuildTreeOpensTheDownloadPage) {
    TempDir home;
    // This driver runs from the build tree, where there is no bundle to swap, so the install falls
    // back to the page.
    auto result = run_headless(home, {R"({"id":1,"cmd":"install_update","args":{}})"});
    EXPECT_EQ(result.reply(1)["value"], "opened");
    bool page = false;
    for (const auto& line : result.lines) {
        // Only the end of the address is compared, because the host depends on how the driver is
        // configured. Once a line has matched, page stays true.
        page = page || (line.value("port", "") == "open" &&
                        line.value("target", "").ends_with("/telechargement/kelvor?platform=linux"));
    }
    EXPECT_TRUE(page);
}

// A server that announces no length: progress comes with the total 0 and the install goes on.
TEST(UpdateEndToEnd, DownloadWithoutLengthReportsTotalZero) {
    TempDir dir;
    MinisignKeys keys;
    // The 900 KiB filler does not compress, so the image exceeds 921,600 bytes and takes at least
    // ten pieces of 100,000 to send. That is enough for several progress reports.
    auto image = make_bundle_image(dir, "1.3.1", "#!/bin/sh\n", 900 * 1024);
    std::string bytes = read_text(image);
    HttpsTestServer server;
    server.routes().Get("/image", [&bytes](const httplib::Request&, httplib::Response& res) {
        // A chunked answer carries no Content-Length, which is the situation under test. The
        // offset is the number of bytes already sent, and done() closes the body once it reaches
        // the end.
        res.set_chunked_content_provider("application/gzip", [&bytes](size_t offset, httplib::DataSink& sink) {
            if (offset >= bytes.size()) {
                sink.done();
                return true;
            }
            size_t n = std::min<size_t>(100'000, bytes.size() - offset);
            return sink.write(bytes.data() + offset, n);
        });
    });
    server.routes().Get("/api/apps/kelvor/update/linux/x86_64/1.3.0", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"1.3.1","platforms":{"linux-x86_64":{"url":")" + server.url("/image") +
                            R"(","signature":")" + keys.sign(image) + R"("}}})",
                        "application/json");
    });
    // Both routes are registered before the server starts to listen, and the test CA is trusted
    // before the first request goes out.
    server.start();
    http_trust_extra_ca_for_tests(test_ca().ca_cert);
    ASSERT_TRUE(fetch_update(http_agent(), server.origin(), "1.3.0").has_value());

    // One process runs one install at a time. This call clears the way for the install here, and
    // the one at the end does so for whatever runs next.
    allow_next_update_install();
    auto bundle = make_installed_bundle(dir, "1.3.0");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    InstallContext c;
    c.client = &http_agent();
    c.executable = bundle / "bin" / "kelvor";
    c.work_dir = dir / "private" / "kelvor-update";
    c.public_key = keys.public_key_base64();
    // Higher than any process id Linux hands out, so the script's wait for this process ends at
    // once.
    c.pid = 999'999'999;
    c.progress = [&](std::uint64_t got, std::uint64_t total) { progress.emplace_back(got, total); };
    auto result = run_update_install(c);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, "restarting");
    // Several reports, all with total 0, show that the download was followed piece by piece and
    // not just announced at its end.
    ASSERT_GE(progress.size(), 3u);
    for (auto [got, total] : progress) EXPECT_EQ(total, 0u);
    EXPECT_TRUE(eventually([&] { return read_text(bundle / ".kelvor-bundle") == "1.3.1\n"; }));
    allow_next_update_install();
}

}  // namespace

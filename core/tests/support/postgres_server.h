#pragma once
// A private PostgreSQL server for a test: initdb into a fresh folder, then pg_ctl start listening only
// on a Unix socket in that folder (no TCP port). Run as "nobody" when the tests run as root, since the
// server refuses root. Stopped and removed at the end of the test.
//
//   kelvor::testing::PostgresServer db;
//   if (db.missing()) GTEST_SKIP() << db.why_not();     // only when the server binaries are not installed
//   ASSERT_TRUE(db.available()) << db.why_not();         // any other failure fails the test
//   db.url()   // "postgresql://kelvor@/postgres?host=<folder>&port=<port>"
#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelvor::testing {

class PostgresServer {
public:
    PostgresServer() {
        std::filesystem::path bin = find_bin();
        if (bin.empty()) {
            missing_ = true;
            why_not_ = "PostgreSQL server binaries (initdb, pg_ctl) not found: install Debian's postgresql package "
                       "to run the PostgreSQL storage tests";
            return;
        }
        data_ = folder_ / "cluster";
        socket_dir_ = folder_.path();
        if (::geteuid() == 0) {
            passwd* user = ::getpwnam("nobody");
            if (!user) {
                why_not_ = "running as root and no user \"nobody\" to run the PostgreSQL server as";
                return;
            }
            uid_ = user->pw_uid;
            gid_ = user->pw_gid;
            if (::chown(folder_.path().c_str(), uid_, gid_) != 0) {
                why_not_ = "cannot hand the server's folder to nobody";
                return;
            }
        }
        // A port number for the socket's name only; nothing listens on TCP.
        port_ = 20000 + static_cast<int>(::getpid() % 20000);
        if (run({(bin / "initdb").string(), "-D", data_.string(), "-U", "kelvor", "--auth=trust", "--no-sync",
                 "-E", "UTF8", "--locale=C"}) != 0) {
            why_not_ = "initdb failed: " + log();
            return;
        }
        std::string options = "-c listen_addresses='' -k " + socket_dir_.string() + " -p " + std::to_string(port_) +
                              " -c fsync=off -c max_connections=200";
        if (run({(bin / "pg_ctl").string(), "-D", data_.string(), "-l", (folder_ / "server.log").string(), "-o",
                 options, "-w", "-t", "120", "start"}) != 0) {
            why_not_ = "pg_ctl start failed: " + log();
            return;
        }
        started_ = true;
        pg_ctl_ = bin / "pg_ctl";
    }

    ~PostgresServer() {
        if (started_) run({pg_ctl_.string(), "-D", data_.string(), "-m", "immediate", "-w", "-t", "60", "stop"});
    }
    PostgresServer(const PostgresServer&) = delete;

    bool available() const { return started_; }
    bool missing() const { return missing_; }
    const std::string& why_not() const { return why_not_; }
    std::string url() const {
        return "postgresql://kelvor@/postgres?host=" + socket_dir_.string() + "&port=" + std::to_string(port_);
    }

private:
    static std::filesystem::path find_bin() {
        std::error_code error;
        std::filesystem::path versions = "/usr/lib/postgresql";
        std::filesystem::path best;
        if (std::filesystem::is_directory(versions, error)) {
            for (const auto& entry : std::filesystem::directory_iterator(versions, error)) {
                auto bin = entry.path() / "bin";
                if (std::filesystem::exists(bin / "initdb", error) && std::filesystem::exists(bin / "pg_ctl", error) &&
                    (best.empty() || bin > best)) {
                    best = bin;
                }
            }
        }
        return best;
    }

    std::string log() const {
        std::ifstream file(folder_ / "run.log");
        std::stringstream text;
        text << file.rdbuf();
        std::ifstream server(folder_ / "server.log");
        text << server.rdbuf();
        return text.str();
    }

    // Runs a server program as the unprivileged user, in the server's folder; its exit status.
    int run(const std::vector<std::string>& args) const {
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::string log_path = (folder_ / "run.log").string();
        std::string dir = folder_.path().string();
        pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (uid_ != 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
            }
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir folder_;
    std::filesystem::path data_, socket_dir_, pg_ctl_;
    std::string why_not_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int port_ = 0;
    bool started_ = false;
    bool missing_ = false;
};

}  // namespace kelvor::testing

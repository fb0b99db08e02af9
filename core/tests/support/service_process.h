#pragma once
// Runs kelvor-service for a test: HTTPS on 127.0.0.1 with a port the system chose, the test CA's server
// certificate, and a fresh data folder and releases folder.
//
//   kelvor::testing::ServiceProcess service;
//   service.base_url()       // "https://127.0.0.1:<port>", what KELVOR_TEST_SERVICE_URL takes
//   service.ca_file()        // the CA to trust (kelvor::http_trust_extra_ca_for_tests)
//   service.releases_dir()   // <releases>/kelvor/<channel>.json and <releases>/kelvor/files/
//   service.stop()           // SIGTERM; the exit status
//   service.port()           // the port alone
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/json.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

#ifndef KELVOR_SERVICE_BIN
#error "KELVOR_SERVICE_BIN must name the kelvor-service executable"
#endif

namespace kelvor::testing {

class ServiceProcess {
public:
    // `extra_args` come last and win over the defaults (another --data, say). `tls` false: plain HTTP.
    explicit ServiceProcess(std::vector<std::string> extra_args = {}, bool tls = true) {
        std::filesystem::create_directories(releases_dir() / "kelvor" / "files");
        std::vector<std::string> args = {KELVOR_SERVICE_BIN, "--listen", "127.0.0.1", "--port", "0",
                                         "--data", data_dir().string(), "--releases", releases_dir().string()};
        if (tls) {
            const TestCa& ca = test_ca();
            args.insert(args.end(), {"--tls-cert", ca.server_cert, "--tls-key", ca.server_key});
        }
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        pid_ = spawn(args, log_path());
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string text = log();
            if (auto at = text.find("listening on "); at != std::string::npos) {
                auto end = text.find(' ', at + 13);
                if (end != std::string::npos) {
                    base_url_ = text.substr(at + 13, end - at - 13);
                    return;
                }
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("kelvor-service ended at start: " + text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        throw std::runtime_error("kelvor-service did not start: " + log());
    }
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess&) = delete;

    // Publishes a release on a channel: the image and its signature file into files/, then the channel
    // file naming it for `platform` ("linux-x86_64"). `signature` is the .minisig file's text.
    void publish_release(const std::string& version, const std::string& platform, const std::string& file_name,
                         const std::string& image, const std::string& signature, const std::string& notes = "",
                         const std::string& channel = "stable") const {
        auto app_dir = releases_dir() / "kelvor";
        write(app_dir / "files" / file_name, image);
        write(app_dir / "files" / (file_name + ".minisig"), signature);
        Json release = {{"version", version}, {"notes", notes}, {"platforms", {{platform, {{"file", file_name}}}}}};
        write(app_dir / (channel + ".json.tmp"), to_text(release));
        std::filesystem::rename(app_dir / (channel + ".json.tmp"), app_dir / (channel + ".json"));
    }

    const std::string& base_url() const { return base_url_; }
    int port() const { return std::stoi(base_url_.substr(base_url_.rfind(':') + 1)); }
    const std::string& ca_file() const { return test_ca().ca_cert; }
    std::filesystem::path data_dir() const { return folder_ / "data"; }
    std::filesystem::path releases_dir() const { return folder_ / "releases"; }
    std::filesystem::path log_path() const { return folder_ / "service.log"; }
    pid_t pid() const { return pid_; }

    // What the service wrote to standard error so far.
    std::string log() const {
        std::ifstream file(log_path());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // SIGTERM, then waits up to 10 s (SIGKILL after that); the exit status, or -1 when it had to be
    // killed or was not running.
    int stop() {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs kelvor-service with the given arguments to its end; exit status and standard error +
    // standard output.
    static std::pair<int, std::string> run_once(const std::vector<std::string>& args) {
        TempDir folder;
        std::vector<std::string> full = {KELVOR_SERVICE_BIN};
        full.insert(full.end(), args.begin(), args.end());
        pid_t pid = spawn(full, folder / "out.txt", true);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::ifstream file(folder / "out.txt");
        std::stringstream text;
        text << file.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }

private:
    static void write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << bytes;
    }

    static pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& output,
                       bool also_stdout = false) {
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // The environment is built before fork: the child only calls what is safe after a fork.
        std::vector<std::string> env_texts;
        for (char** entry = environ; *entry; ++entry) {
            if (!std::string_view(*entry).starts_with("TZ=")) env_texts.emplace_back(*entry);
        }
        env_texts.emplace_back("TZ=Europe/Brussels");
        std::vector<char*> envp;
        for (auto& text : env_texts) envp.push_back(text.data());
        envp.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(also_stdout ? out : null, 1);
            ::dup2(out, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }

    TempDir folder_;
    pid_t pid_ = -1;
    std::string base_url_;
};

}  // namespace kelvor::testing

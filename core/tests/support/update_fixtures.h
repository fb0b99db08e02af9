#pragma once
// Update test helpers: a minisign key pair made by the minisign command line, signed images built with
// tar, a scripted HTTP client, and a portable bundle folder.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/base64.h"
#include "net/http.h"
#include "support/temp_dir.h"

namespace kelvor::testing {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A key pair in its own folder; public_key_base64() is the form built into the application.
class MinisignKeys {
public:
    MinisignKeys() {
        run_or_throw("minisign -G -W -p " + quoted(dir / "key.pub") + " -s " + quoted(dir / "key.sec") +
                     " >/dev/null 2>&1");
    }
    std::string public_key_base64() const { return base64_encode(read_text(dir / "key.pub")); }
    // The signature file of `file` in Base64, as the manifest carries it.
    std::string sign(const std::filesystem::path& file, bool legacy = false) const {
        auto signature = dir / "out.minisig";
        run_or_throw("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(dir / "key.sec") + " -m " +
                     quoted(file) + " -x " + quoted(signature) + " -t 'Kelvor test' >/dev/null 2>&1");
        return base64_encode(read_text(signature));
    }
    TempDir dir;
};

// Bytes that do not compress (so that images are not tiny).
inline std::string random_bytes(size_t n) {
    std::string bytes(n, '\0');
    std::mt19937 random(42);
    for (auto& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A folder "Kelvor" with bin/kelvor (a script), the marker and a filler file of `filler_bytes` random
// bytes (so that the image is not tiny), packed as a .tar.gz; returns the image's path.
inline std::filesystem::path make_bundle_image(const TempDir& work, const std::string& version,
                                               const std::string& launcher_script, size_t filler_bytes = 4096) {
    auto source = work / ("src-" + version);
    std::filesystem::remove_all(source);
    write_text(source / "Kelvor" / "bin" / "kelvor", launcher_script);
    std::filesystem::permissions(source / "Kelvor" / "bin" / "kelvor", std::filesystem::perms(0755));
    write_text(source / "Kelvor" / ".kelvor-bundle", version + "\n");
    write_text(source / "Kelvor" / "share" / "filler.bin", random_bytes(filler_bytes));
    auto image = work / ("Kelvor_" + version + ".tar.gz");
    run_or_throw("tar -C " + quoted(source) + " -czf " + quoted(image) + " Kelvor");
    return image;
}

// An installed bundle: <dir>/apps/Kelvor with bin/kelvor and the marker.
inline std::filesystem::path make_installed_bundle(const TempDir& dir, const std::string& version) {
    auto bundle = dir / "apps" / "Kelvor";
    write_text(bundle / "bin" / "kelvor", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bundle / "bin" / "kelvor", std::filesystem::perms(0755));
    write_text(bundle / ".kelvor-bundle", version + "\n");
    return bundle;
}

// Answers GET requests from a table of address → body; streams bodies to on_body in 64 KiB pieces.
struct UpdateServerScript final : HttpClient {
    struct Answer {
        long status = 200;
        std::string body;
        bool announce_length = true;
        bool transport_failure = false;
        std::function<void()> before;  // runs when the request arrives (to hold it, for example)
    };
    std::mutex mutex;
    std::vector<std::pair<std::string, Answer>> answers;
    std::vector<std::string> requested;

    void answer(const std::string& url, Answer a) {
        std::lock_guard lock(mutex);
        answers.emplace_back(url, std::move(a));
    }
    size_t request_count() {
        std::lock_guard lock(mutex);
        return requested.size();
    }
    HttpResult send(const HttpRequest& request) override {
        Answer a;
        bool found = false;
        {
            std::lock_guard lock(mutex);
            requested.push_back(request.url);
            for (auto& [url, candidate] : answers) {
                if (url == request.url) {
                    a = candidate;
                    found = true;
                }
            }
        }
        if (a.before) a.before();
        if (!found || a.transport_failure) return HttpTransportFailure{"unreachable"};
        if (a.status >= 400) return HttpStatusFailure{a.status};
        HttpResponse response;
        response.status = a.status;
        if (!request.on_body) {
            response.body = a.body;
            return response;
        }
        std::uint64_t total = a.announce_length ? a.body.size() : 0;
        std::uint64_t received = 0;
        for (size_t at = 0; at < a.body.size(); at += 65536) {
            auto piece = std::string_view(a.body).substr(at, 65536);
            received += piece.size();
            if (!request.on_body(piece, received, total)) return HttpTransportFailure{"aborted"};
        }
        return response;
    }
};

}  // namespace kelvor::testing

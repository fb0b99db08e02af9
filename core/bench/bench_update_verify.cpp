// Verifying a 100 MiB update image with the built-in check (BLAKE2b-512, Ed25519 twice) next to
// `minisign -V` on the same file, key and signature. The installation verifies the download where it
// already lies in memory, so `ratio` compares that check with the command line's whole run (target:
// within 1.3×); `with_read_ms` adds reading the file into a fresh buffer, for reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "lib/base64.h"
#include "support/temp_dir.h"
#include "update/install.h"

namespace kelvor {
namespace {

// The whole file in one buffer, sized once (as the download buffer is).
std::string read_all(const std::filesystem::path& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    bytes.resize(std::filesystem::file_size(path));
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    return bytes;
}

struct Image {
    testing::TempDir dir;
    std::filesystem::path file = dir / "image.tar.gz";
    std::string public_key;  // Base64 of the key file
    std::string signature;   // Base64 of the signature file
    bool ready = false;

    Image() {
        {
            std::ofstream out(file, std::ios::binary);
            std::mt19937_64 random(7);
            std::string block(1 << 20, '\0');
            for (int mib = 0; mib < 100; ++mib) {
                for (size_t i = 0; i < block.size(); i += 8) {
                    auto v = random();
                    std::memcpy(block.data() + i, &v, 8);
                }
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
        ready = std::system(("minisign -G -W -p " + q(dir / "k.pub") + " -s " + q(dir / "k.sec") + " >/dev/null 2>&1").c_str()) == 0 &&
                std::system(("minisign -S -s " + q(dir / "k.sec") + " -m " + q(file) + " >/dev/null 2>&1").c_str()) == 0;
        if (!ready) return;
        public_key = base64_encode(read_all(dir / "k.pub"));
        signature = base64_encode(read_all(file.string() + ".minisig"));
    }
    std::string cli() const {
        return "minisign -V -q -p '" + (dir / "k.pub").string() + "' -m '" + file.string() + "' >/dev/null 2>&1";
    }
};

const Image& image() {
    static auto* made = new Image();
    return *made;
}

double seconds_of(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_UpdateVerifyVersusMinisign(benchmark::State& state) {
    const Image& img = image();
    if (!img.ready) {
        state.SkipWithError("minisign is not available");
        return;
    }
    double ours = 0, theirs = 0, verify_only = 0;
    int rounds = 0;
    for (auto _ : state) {
        std::string bytes;
        double read = seconds_of([&] { bytes = read_all(img.file); });
        double check = seconds_of([&] {
            if (!verify_update_image(bytes, img.public_key, img.signature)) state.SkipWithError("verification failed");
        });
        ours += read + check;
        verify_only += check;
        theirs += seconds_of([&] {
            if (std::system(img.cli().c_str()) != 0) state.SkipWithError("minisign -V failed");
        });
        ++rounds;
    }
    state.counters["with_read_ms"] = ours / rounds * 1000;
    state.counters["verify_only_ms"] = verify_only / rounds * 1000;
    state.counters["minisign_ms"] = theirs / rounds * 1000;
    state.counters["ratio"] = verify_only / theirs;
}
BENCHMARK(BM_UpdateVerifyVersusMinisign)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kelvor

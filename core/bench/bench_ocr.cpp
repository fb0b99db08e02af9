// Reading a photographed 3,000 × 4,000 page through "ocr_image" (a data URL in, the text out), next to
// the tesseract command line on the same picture with the same languages. The picture is made by
// core/tests/support/make-ocr-pictures.sh the first time the benchmark runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kernel/commands.h"
#include "lib/base64.h"
#include "ocr/recognizer.h"
#include "wiring/command_table.h"

namespace kelvor {
namespace {

std::filesystem::path page_picture() {
    static const std::filesystem::path page = [] {
        auto dir = std::filesystem::temp_directory_path() / "kelvor-bench-ocr";
        auto file = dir / "page.jpg";
        if (!std::filesystem::exists(file)) {
            auto script = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/support/make-ocr-pictures.sh";
            std::string command = "bash '" + script.string() + "' '" + dir.string() + "' --page >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return std::filesystem::path();
        }
        return file;
    }();
    return page;
}

std::string page_data_url() {
    std::ifstream in(page_picture(), std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return "data:image/jpeg;base64," + base64_encode(bytes);
}

// The command as the interface calls it; the first call of a process also initialises an engine.
void BM_OcrImageCommand(benchmark::State& state) {
    App app;
    app.ports.ocr = make_tesseract_ocr();
    const CommandSpec* spec = find_command("ocr_image");
    Json args = {{"data", page_data_url()}};
    for (auto _ : state) {
        auto reply = run_command(app, *spec, args);
        if (!reply || reply->get<std::string>().find("02/04/2026") == std::string::npos) {
            state.SkipWithError(reply ? "the date was not read" : reply.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_OcrImageCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TesseractCommandLine(benchmark::State& state) {
    std::string command = "tesseract '" + page_picture().string() + "' - -l " + OCR_LANGUAGES + " >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("tesseract failed");
            break;
        }
    }
}
BENCHMARK(BM_TesseractCommandLine)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kelvor

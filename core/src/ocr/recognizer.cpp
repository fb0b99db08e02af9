/*
 * Checks an image's size, then passes it to a shared module opened with dlopen and copies the
 * answer into a string. recognize_text gets its entry points from module(), which finds and opens
 * the file once and keeps the outcome for later calls. TesseractOcr offers the same path through
 * OcrPort.
 */
#include "ocr/recognizer.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include <mutex>

#include "ocr/engine/engine_abi.h"
#include "platform/xdg.h"

namespace kelvor {
namespace {

struct LoadedModule {
    KelvorOcrRecognize recognize = nullptr;
    KelvorOcrFree release = nullptr;
};

std::string unavailable(const std::string& reason) {
    return fmt::format("Lecture impossible : reconnaissance de texte indisponible ({})", reason);
}

// The module found once, on the first recognition, then kept for the life of the process.
const std::expected<LoadedModule, std::string>& module() {
    static std::once_flag once;
    static std::expected<LoadedModule, std::string>* loaded = nullptr;
    std::call_once(once, [] {
        std::filesystem::path path = ocr_module_path();
        // With no file found, the bare name goes to dlopen, which then looks through the loader's
        // own search paths.
        auto opened = open_ocr_module(path.empty() ? std::filesystem::path(KELVOR_OCR_MODULE) : path);
        loaded = new std::expected<LoadedModule, std::string>(std::unexpected(std::string()));
        if (!opened) {
            *loaded = std::unexpected(opened.error());
            // The failure is kept as well: later calls get the same text and the module is not
            // tried again in this process.
            return;
        }
        *loaded = LoadedModule{reinterpret_cast<KelvorOcrRecognize>(dlsym(*opened, KELVOR_OCR_RECOGNIZE)),
                               reinterpret_cast<KelvorOcrFree>(dlsym(*opened, KELVOR_OCR_FREE))};
    });
    return *loaded;
}

struct TesseractOcr final : OcrPort {
    std::expected<std::string, std::string> recognize(const std::vector<unsigned char>& image) override {
        return recognize_text(image);
    }
};

}  // namespace

std::filesystem::path ocr_module_path() {
    std::filesystem::path executable = current_executable();
    if (executable.empty()) return {};
    std::filesystem::path here = executable.parent_path();
    // For /usr/bin/app this tries /usr/bin/ocr/kelvor-ocr.so, then
    // /usr/lib/kelvor/ocr/kelvor-ocr.so; the first regular file wins.
    for (const auto& file : {here / "ocr" / KELVOR_OCR_MODULE, here.parent_path() / "lib" / "kelvor" / "ocr" / KELVOR_OCR_MODULE}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec)) return file;
    }
    return {};
}

std::expected<void*, std::string> open_ocr_module(const std::filesystem::path& path) {
    // RTLD_NOW resolves the module's functions here, so a missing one fails the opening instead of
    // a later recognition.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return std::unexpected(unavailable(reason ? reason : path.string()));
    }
    // Both entry points are checked here, which lets module() use its own dlsym results untested.
    if (!dlsym(handle, KELVOR_OCR_RECOGNIZE) || !dlsym(handle, KELVOR_OCR_FREE)) {
        dlclose(handle);
        return std::unexpected(unavailable(fmt::format("{} : module incomplet", path.string())));
    }
    return handle;
}

std::expected<std::string, std::string> recognize_text(std::span<const unsigned char> image) {
    if (image.size() > OCR_MAX_BYTES) return std::unexpected(std::string(OCR_TOO_HEAVY));
    const auto& loaded = module();
    if (!loaded) return std::unexpected(loaded.error());
    char* out = nullptr;
    int status = loaded->recognize(image.data(), image.size(), &out);
    // Tested before the status, because the failure text too is read from out.
    if (!out) return std::unexpected(std::string("Lecture impossible : mémoire insuffisante"));
    std::string text(out);
    // The module allocated the text, so its own function frees it, after the copy.
    loaded->release(out);
    if (status != 0) return std::unexpected(std::move(text));
    return text;
}

std::shared_ptr<OcrPort> make_tesseract_ocr() { return std::make_shared<TesseractOcr>(); }

}  // namespace kelvor

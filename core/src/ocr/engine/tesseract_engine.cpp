// The recogniser's module (see engine_abi.h): libtesseract 5 with the LSTM engine on pictures decoded by
// Leptonica from memory. Loaded by the executables on the first recognition, never linked into them.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ocr/engine/engine_abi.h"
#include "ocr/recognizer.h"

namespace kelvor {
namespace {

constexpr size_t KEPT_ENGINES = 4;

std::string failure(const std::string& reason) { return fmt::format("Lecture impossible : {}", reason); }

// Leptonica reports its failures as messages on standard error; they are caught here, per thread, so
// that the user sees the reason instead of a console line.
thread_local std::string leptonica_message;

bool is_error(const std::string& message) { return message.rfind("Error", 0) == 0; }

void catch_leptonica_message(const char* text) {
    std::string message(text ? text : "");
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // The first error is the specific one (the decoder that failed and why); the callers that unwind
    // after it add generic ones ("image not read"). An error also wins over warnings and notes.
    if (is_error(leptonica_message)) return;
    leptonica_message = message;
}

void install_leptonica_handler() {
    static std::once_flag once;
    std::call_once(once, [] { leptSetStderrHandler(catch_leptonica_message); });
}

std::string leptonica_reason(const char* fallback) {
    std::string reason = leptonica_message.empty() ? std::string(fallback) : leptonica_message;
    leptonica_message.clear();
    return reason;
}

struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

// Initialised engines; initialising one costs more than recognising a small picture.
class EnginePool {
public:
    std::expected<std::unique_ptr<tesseract::TessBaseAPI>, std::string> acquire() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto engine = std::move(idle_.back());
                idle_.pop_back();
                return engine;
            }
        }
        auto engine = std::make_unique<tesseract::TessBaseAPI>();
        // Tesseract's notes (estimated resolution and the like) are not for the user's console.
        engine->SetVariable("debug_file", "/dev/null");
        if (engine->Init(nullptr, OCR_LANGUAGES, tesseract::OEM_LSTM_ONLY) != 0) {
            return std::unexpected(failure(fmt::format("langues {} introuvables", OCR_LANGUAGES)));
        }
        engine->SetVariable("debug_file", "/dev/null");
        // Photographed pages: find the blocks of text as the command line tool does.
        engine->SetPageSegMode(tesseract::PSM_AUTO);
        return engine;
    }

    void release(std::unique_ptr<tesseract::TessBaseAPI> engine) {
        engine->Clear();
        std::lock_guard lock(mutex_);
        if (idle_.size() < KEPT_ENGINES) idle_.push_back(std::move(engine));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;
};

EnginePool& engines() {
    static auto* pool = new EnginePool();
    return *pool;
}

// Reads the picture's size from its header, refuses an oversize one, then decodes it whole.
std::expected<PixPtr, std::string> decode(std::span<const unsigned char> image) {
    install_leptonica_handler();
    leptonica_message.clear();
    l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
    if (pixReadHeaderMem(image.data(), image.size(), &format, &width, &height, &bps, &spp, &colormap) != 0) {
        return std::unexpected(failure(leptonica_reason("format d’image inconnu")));
    }
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > OCR_MAX_PIXELS) {
        leptonica_message.clear();
        return std::unexpected(failure(fmt::format("image trop grande ({} × {} pixels)", width, height)));
    }
    PixPtr pix(pixReadMem(image.data(), image.size()));
    if (!pix) return std::unexpected(failure(leptonica_reason("image illisible")));
    leptonica_message.clear();
    // Tesseract reads 1, 8 and 32 bits per pixel (colour maps included).
    const l_int32 depth = pixGetDepth(pix.get());
    if (depth == 2 || depth == 4 || depth == 16) {
        PixPtr converted(depth == 16 ? pixConvert16To8(pix.get(), L_MS_BYTE) : pixConvertTo8(pix.get(), 0));
        if (!converted) return std::unexpected(failure(leptonica_reason("conversion impossible")));
        pix = std::move(converted);
    }
    return pix;
}

std::string strip_line_end(const char* text) {
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::expected<std::string, std::string> recognize(std::span<const unsigned char> image) {
    auto pix = decode(image);
    if (!pix) return std::unexpected(pix.error());

    auto engine = engines().acquire();
    if (!engine) return std::unexpected(engine.error());
    auto& api = **engine;
    api.SetImage(pix->get());
    if (api.Recognize(nullptr) != 0) {
        engines().release(std::move(*engine));
        return std::unexpected(failure("la reconnaissance a échoué"));
    }
    std::string text;
    bool first = true;
    std::unique_ptr<tesseract::ResultIterator> lines(api.GetIterator());
    if (lines && !lines->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            std::unique_ptr<char[]> raw(lines->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!raw) continue;
            if (!first) text += '\n';
            text += strip_line_end(raw.get());
            first = false;
        } while (lines->Next(tesseract::RIL_TEXTLINE));
    }
    lines.reset();
    engines().release(std::move(*engine));
    return text;
}

}  // namespace
}  // namespace kelvor

extern "C" __attribute__((visibility("default"))) int kelvor_ocr_recognize(const unsigned char* image, size_t size,
                                                                           char** out) {
    std::expected<std::string, std::string> result;
    try {
        result = kelvor::recognize(std::span<const unsigned char>(image, size));
    } catch (const std::exception& error) {
        result = std::unexpected(kelvor::failure(error.what()));
    }
    const std::string& text = result ? *result : result.error();
    *out = static_cast<char*>(std::malloc(text.size() + 1));
    if (*out) std::memcpy(*out, text.c_str(), text.size() + 1);
    return result ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) void kelvor_ocr_free(char* text) { std::free(text); }

#pragma once
// Text recognition of photographed documents with libtesseract (LSTM engine, French, Dutch and English)
// on pictures decoded by Leptonica from memory. The recogniser lives in a module of its own
// (ocr/engine/), loaded on the first recognition: the start of the executables does not pay for
// libtesseract and what it links.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/ports.h"

namespace kelvor {

// The largest image handed to the recogniser, in bytes.
inline constexpr size_t OCR_MAX_BYTES = 41'943'040;
// The largest picture decoded, in pixels: a small file can unpack into a huge bitmap.
inline constexpr int64_t OCR_MAX_PIXELS = 50'000'000;

inline constexpr const char* OCR_UNREADABLE = "Image illisible";
inline constexpr const char* OCR_TOO_HEAVY = "Image trop lourde";

// The recogniser's languages, in order of preference.
inline constexpr const char* OCR_LANGUAGES = "fra+nld+eng";

// Recognises the text of an image (JPEG, PNG, WebP, TIFF, BMP, GIF…): the lines in the recogniser's
// order joined by "\n", each as recognised; an empty text when the picture holds none. Blocks the
// calling thread for the whole recognition. Failures: "Image trop lourde", "Lecture impossible : {}"
// (also when the module or the libraries it links cannot be loaded).
// Initialised engines are kept and reused; several calls may run at once, each with its own engine.
std::expected<std::string, std::string> recognize_text(std::span<const unsigned char> image);

// The recogniser's module: "ocr/kelvor-ocr.so" beside the executable (a build tree) or
// "lib/kelvor/ocr/kelvor-ocr.so" beside bin/ (installed); empty when neither is there.
std::filesystem::path ocr_module_path();

// Loads the module at `path`; the failure is the text the user sees ("Lecture impossible : …").
std::expected<void*, std::string> open_ocr_module(const std::filesystem::path& path);

// The real recogniser as a port.
std::shared_ptr<OcrPort> make_tesseract_ocr();

}  // namespace kelvor

#pragma once
// Text recognition of photographed documents with libtesseract (LSTM engine, French, Dutch and English)
// on pictures decoded by Leptonica from memory.
#include <cstddef>
#include <cstdint>
#include <expected>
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
// calling thread for the whole recognition. Failures: "Image trop lourde", "Lecture impossible : {}".
// Initialised engines are kept and reused; several calls may run at once, each with its own engine.
std::expected<std::string, std::string> recognize_text(std::span<const unsigned char> image);

// The real recogniser as a port.
std::shared_ptr<OcrPort> make_tesseract_ocr();

}  // namespace kelvor

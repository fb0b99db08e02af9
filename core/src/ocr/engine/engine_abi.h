#pragma once
// The entry points of the recogniser's module (kelvor-ocr.so), which alone links libtesseract and
// Leptonica: the executables load it on the first recognition (ocr/recognizer.cpp), so that what the
// recogniser pulls in costs nothing at start.
#include <cstddef>

extern "C" {

// Recognises the text of an encoded picture. Answers 0 and the text in *out, or non-zero and the
// failure text ("Lecture impossible : …") in *out. *out is released with kelvor_ocr_free.
using KelvorOcrRecognize = int (*)(const unsigned char* image, size_t size, char** out);
using KelvorOcrFree = void (*)(char* text);

}

inline constexpr const char* KELVOR_OCR_RECOGNIZE = "kelvor_ocr_recognize";
inline constexpr const char* KELVOR_OCR_FREE = "kelvor_ocr_free";
// The module's file name, in "ocr" beside the executable (a build tree) or lib/kelvor/ocr beside bin/.
inline constexpr const char* KELVOR_OCR_MODULE = "kelvor-ocr.so";

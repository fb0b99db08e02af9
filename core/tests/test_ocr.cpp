// The recogniser on pictures made at test time: the text of photographed documents, the limits on
// bytes and pixels, unreadable bytes, a blank page, several readings at once, and the module that holds
// the recogniser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "ocr/recognizer.h"
#include "support/ocr_pictures.h"
#include "support/temp_dir.h"

using namespace kelvor;
using namespace kelvor::testing;

namespace {

struct Document {
    const char* file;
    std::vector<std::string> lines;
};

const std::vector<Document> DOCUMENTS = {
    {"valable.jpg", {"Valable jusqu'au 12/03/2031", "Délivrée le 12.03.2021"}},  // turned 2 degrees
    {"geldig.jpg", {"Geldig tot 01.02.2029"}},
    {"expiry.jpg", {"Expiry 5 June 2030"}},  // noise, blur and shadow
    {"facture.jpg", {"Facture du 14/11/2025"}},
};

bool has_line(const std::string& text, const std::string& line) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, end - at, line) == 0) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

TEST(Ocr, ReadsPhotographedDocumentsLineByLine) {
    TempDir dir;
    ASSERT_TRUE(make_ocr_pictures(dir.path()));
    for (const auto& doc : DOCUMENTS) {
        SCOPED_TRACE(doc.file);
        auto text = recognize_text(file_bytes(dir / doc.file));
        ASSERT_TRUE(text) << text.error();
        for (const auto& line : doc.lines) EXPECT_TRUE(has_line(*text, line)) << *text;
        EXPECT_FALSE(text->ends_with('\n'));
        EXPECT_EQ(text->find("\n\n"), std::string::npos) << *text;
    }
    auto blank = recognize_text(file_bytes(dir / "blank.png"));
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ(*blank, "");
}

TEST(Ocr, SeveralReadingsAtOnceEachGetTheirOwnText) {
    TempDir dir;
    ASSERT_TRUE(make_ocr_pictures(dir.path()));
    std::vector<std::future<std::expected<std::string, std::string>>> readings;
    for (const auto& doc : DOCUMENTS) {
        auto bytes = file_bytes(dir / doc.file);
        readings.push_back(std::async(std::launch::async, [bytes] { return recognize_text(bytes); }));
    }
    for (size_t i = 0; i < DOCUMENTS.size(); ++i) {
        auto text = readings[i].get();
        ASSERT_TRUE(text) << text.error();
        EXPECT_TRUE(has_line(*text, DOCUMENTS[i].lines[0])) << *text;
    }
}

TEST(Ocr, RefusesWhatIsTooHeavyOrNotAPicture) {
    std::vector<unsigned char> limit(OCR_MAX_BYTES, 0);
    auto at_limit = recognize_text(limit);
    ASSERT_FALSE(at_limit);
    EXPECT_TRUE(at_limit.error().starts_with("Lecture impossible : ")) << at_limit.error();
    limit.push_back(0);
    EXPECT_EQ(recognize_text(limit).error(), "Image trop lourde");

    std::vector<unsigned char> garbage = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (int i = 0; i < 200; ++i) garbage.push_back(static_cast<unsigned char>(i * 37));
    auto bad = recognize_text(garbage);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Lecture impossible : ")) << bad.error();
    EXPECT_GT(bad.error().size(), std::string("Lecture impossible : ").size());
}

TEST(Ocr, ACutPictureNamesTheDecoderThatFailedNotTheGenericFailureAfterIt) {
    // The header is whole, the pixels stop halfway: the PNG reader fails first, then the generic reader
    // reports that no picture came back. The user reads the first, specific reason.
    auto cut = blank_png(400, 300);
    cut.resize(cut.size() / 2);
    auto refused = recognize_text(cut);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Lecture impossible : Error in pixReadMemPng")) << refused.error();
    EXPECT_EQ(refused.error().find("no pix returned"), std::string::npos) << refused.error();
}

TEST(Ocr, AMissingRecogniserModuleSaysWhyReadingIsImpossible) {
    TempDir dir;
    auto missing = open_ocr_module(dir / "kelvor-ocr.so");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Lecture impossible : reconnaissance de texte indisponible (")) << missing.error();
    EXPECT_NE(missing.error().find("kelvor-ocr.so"), std::string::npos) << missing.error();
    // A library that is not the recogniser's is refused too (a small one the tests already use: loading
    // and unloading a toolkit's library in a test process can crash it at random).
    auto other = open_ocr_module("libsqlite3.so.0");
    ASSERT_FALSE(other);
    EXPECT_TRUE(other.error().starts_with("Lecture impossible : ")) << other.error();
    // The test build's own module is found beside the executable.
    EXPECT_TRUE(open_ocr_module(ocr_module_path())) << ocr_module_path();
}

TEST(Ocr, TheExecutablesDoNotLinkTheRecogniser) {
    // The dynamic loader lists what it would load at start: libtesseract and Leptonica come only with
    // the module, on the first recognition.
    TempDir dir;
    auto listing = dir / "libraries.txt";
    std::string command = "LD_TRACE_LOADED_OBJECTS=1 '" KELVOR_HEADLESS_BIN "' > '" + listing.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto bytes = file_bytes(listing);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("libsqlite3"), std::string::npos) << text;
    EXPECT_EQ(text.find("libtesseract"), std::string::npos) << text;
    EXPECT_EQ(text.find("libleptonica"), std::string::npos) << text;
}

TEST(Ocr, RefusesOversizePicturesBeforeDecodingThem) {
    // 56 megapixels in a file of a few hundred kilobytes.
    auto bomb = blank_png(8000, 7000);
    ASSERT_LT(bomb.size(), 1u << 20);
    auto refused = recognize_text(bomb);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Lecture impossible : image trop grande (8000 × 7000 pixels)");
    // The same kind of file at a sane size is read: a blank page.
    auto sane = recognize_text(blank_png(2000, 1500));
    ASSERT_TRUE(sane) << sane.error();
    EXPECT_EQ(*sane, "");
}

// "ocr_image" through kelvor-headless with the real recogniser: the failures the interface sees, a
// blank page, and four readings at once.
#include <gtest/gtest.h>

#include "lib/base64.h"
#include "support/headless_run.h"
#include "support/ocr_pictures.h"

using namespace kelvor;
using namespace kelvor::testing;

namespace {
// Builds one command. The id comes back in its reply, which is how the tests pair answers with
// requests whatever order they finish in.
std::string request(int id, const std::string& data) {
    return to_text(Json{{"id", id}, {"cmd", "ocr_image"}, {"args", {{"data", data}}}});
}
std::string jpeg_url(const std::filesystem::path& file) { return "data:image/jpeg;base64," + base64_encode(file_bytes(file)); }
}  // namespace

TEST(OcrHeadless, AnswersTextsAndFailuresOfTheRealRecogniser) {
    TempDir home;
    ASSERT_TRUE(make_ocr_pictures(home / "pictures"));
    auto pictures = home / "pictures";
    // One byte over 40 MiB (40 × 1024 × 1024 = 41943040). The content is all zeros, yet request 4
    // must be refused for its weight and not as an unreadable picture.
    std::vector<unsigned char> heavy(41943040 + 1, 0);
    // A genuine PNG signature followed by noise: it is valid Base64, so it gets past the first
    // check and fails in the reading itself. The noise is the same on every run; i = 3 gives 280,
    // kept as 24.
    std::vector<unsigned char> garbage = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (int i = 0; i < 300; ++i) garbage.push_back(static_cast<unsigned char>(i * 91 + 7));

    auto result = run_headless(home, {
        request(1, "data:image/jpeg;base64,@@@@"),
        request(2, "data:image/png;base64,QUJD\nREVG"),
        request(3, "data:image/png;base64,QUJDRA"),
        request(4, "data:image/png;base64," + base64_encode(heavy)),
        request(5, "data:image/png;base64," + base64_encode(garbage)),
        request(6, "data:image/png;base64," + base64_encode(blank_png(8000, 7000))),
        request(7, "data:image/png;base64," + base64_encode(file_bytes(pictures / "blank.png"))),
        // Four at once; a bare Base64 text and any head before the first comma are read alike.
        request(8, jpeg_url(pictures / "valable.jpg")),
        request(9, base64_encode(file_bytes(pictures / "geldig.jpg"))),
        request(10, "data:text/plain;base64," + base64_encode(file_bytes(pictures / "expiry.jpg"))),
        request(11, jpeg_url(pictures / "facture.jpg")),
        R"({"id":12,"cmd":"ocr_image","args":{}})",
    });
    ASSERT_EQ(result.exit_code, 0) << result.error_output;
    auto error = [&](int id) { return result.reply(id).value("error", std::string("(no error)")); };
    // A failure comes back as marked text, so it cannot pass for the empty string that request 7
    // expects from a blank page.
    auto value = [&](int id) {
        auto reply = result.reply(id);
        return reply["ok"] == true ? reply["value"].get<std::string>() : "(failed) " + reply.value("error", std::string());
    };
    EXPECT_EQ(error(1), "Image illisible");
    // A line break inside the Base64 text is enough to refuse it.
    EXPECT_EQ(error(2), "Image illisible");
    // Six characters without the closing == are refused, not completed.
    EXPECT_EQ(error(3), "Image illisible");
    EXPECT_EQ(error(4), "Image trop lourde");
    EXPECT_TRUE(error(5).starts_with("Lecture impossible : ")) << error(5);
    // Light enough to pass the weight check, but 8000 × 7000 is 56 million pixels: dimensions have
    // a limit of their own.
    EXPECT_EQ(error(6), "Lecture impossible : image trop grande (8000 × 7000 pixels)");
    EXPECT_EQ(value(7), "");
    EXPECT_NE(value(8).find("Valable jusqu'au 12/03/2031"), std::string::npos) << value(8);
    EXPECT_NE(value(9).find("Geldig tot 01.02.2029"), std::string::npos) << value(9);
    EXPECT_NE(value(10).find("Expiry 5 June 2030"), std::string::npos) << value(10);
    EXPECT_NE(value(11).find("Facture du 14/11/2025"), std::string::npos) << value(11);
    EXPECT_NE(error(12).find("data"), std::string::npos) << error(12);
    // Leptonica's and Tesseract's console notes stay off the process's standard error.
    EXPECT_EQ(result.error_output.find("Error in"), std::string::npos) << result.error_output;
}

// QUJD decodes to the three letters ABC, which is no picture, so the text in reply 1 can only be
// the scripted one. QUJD= is wrongly padded and still fails: the Base64 check applies even when
// the answer is scripted.
TEST(OcrHeadless, AScriptedAnswerStandsInForTheRecogniser) {
    TempDir home;
    auto result = run_headless(home, {request(1, "data:image/png;base64,QUJD"), request(2, "QUJD=")},
                               "KELVOR_NOW=2026-03-05T10:00:00 KELVOR_OCR_ANSWER='Geldig tot 01.02.2029'");
    ASSERT_EQ(result.exit_code, 0) << result.error_output;
    EXPECT_EQ(result.reply(1)["value"], "Geldig tot 01.02.2029");
    EXPECT_EQ(result.reply(2)["error"], "Image illisible");
}

#include <gtest/gtest.h>

#include <string>

#include "lib/utf8.h"

namespace kelvor {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Each text: whether it is well-formed, and what the sanitised form is.
struct Case {
    std::string text;
    bool valid;
    std::string sanitized;
};

TEST(Utf8, ValidTextIsKeptAndEachBadByteBecomesOneReplacement) {
    const Case cases[] = {
        {"", true, ""},
        {"plain ASCII, longer than eight bytes", true, "plain ASCII, longer than eight bytes"},
        {"é€𝄞 Relevé", true, "é€𝄞 Relevé"},
        {"\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},            // U+10FFFF, the last code point
        {"\xc0\xaf", false, R + R},                                // overlong "/"
        {"\xe0\x80\xaf", false, R + R + R},                        // overlong, three bytes
        {"\xed\xa0\x80", false, R + R + R},                        // surrogate
        {"\xf4\x90\x80\x80", false, R + R + R + R},                // past U+10FFFF
        {"abc\xe2\x82", false, "abc" + R + R},                     // cut short at the end
        {"12345678\xff" "9", false, "12345678" + R + "9"},         // after a whole ASCII block
        {"\x80x", false, R + "x"},                                 // a lone continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
        EXPECT_EQ(utf8_sanitized(c.text), c.sanitized) << c.text;
        EXPECT_TRUE(is_valid_utf8(utf8_sanitized(c.text))) << c.text;
    }
}

}  // namespace
}  // namespace kelvor

/*
 * Checks the base64 functions and the data URL functions built around them. Tables of inputs go
 * through one function at a time, and a failing entry prints its input. The decoder answers with
 * an empty optional for anything but the padded standard form, and read_data_url passes that
 * strictness on, whereas split_data_url only cuts the text and leaves the payload undecoded.
 */
#include <gtest/gtest.h>

#include "lib/base64.h"

namespace kelvor {
namespace {

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, EncodesWithPaddingAndWithoutLineBreaks) {
    // Lengths 0 to 6 cover each remainder modulo three: "f" leaves one byte over and gets two "=",
    // "fo" leaves two and gets one, "foo" gets none. The bytes fb ff bf split into the six-bit
    // values 62, 63, 62, 63, which reach "+" and "/".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(base64_encode(plain), encoded) << plain;
    // 100 bytes make 34 groups, so 136 characters: longer than a 76-character MIME line, where a
    // wrapping encoder would break.
    std::string long_text(100, 'x');
    EXPECT_EQ(base64_encode(long_text).find('\n'), std::string::npos);
}

TEST(Base64, DecodesTheStandardForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [encoded, plain] : cases) {
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(as_text(*decoded), plain) << encoded;
    }
}

TEST(Base64, RefusesEverythingButTheStrictForm) {
    // In "Zh==" the "h" is 33, binary 100001, and its last four bits belong to no byte. Ignoring
    // them would let "Zg==" and "Zh==" both decode to "f".
    const char* cases[] = {
        "Zg",          // unpadded, length not a multiple of four
        "Zm8",         // same
        "Zm9vY",       // one character too many
        "Zg=",         // padding short
        "Zh==",        // unused low bits not zero
        "Zm9=",        // same with one "="
        "Zg==Zg==",    // something after the padding
        "Z===",        // three "="
        "====",        // padding only
        "Zm9v\nYmFy",  // line break
        "Zm9v YmFy",   // space
        " Zm9vYmFy",   // leading white space (length not a multiple of four either)
        "Zm9vYmF ",
        "-_-_",        // URL-safe alphabet
        "Zm=v",        // "=" inside a group
        "Zm9vYmF\xc3\xa9",
    };
    for (const char* text : cases) EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

TEST(Base64, RoundTripsEveryByteValue) {
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<unsigned char>(i));
    for (size_t cut = 0; cut < 4; ++cut) {
        // Lengths 256, 255, 254 and 253 leave 1, 0, 2 and 1 bytes over, so each kind of padding is
        // met.
        Bytes part(all.begin(), all.end() - cut);
        auto back = base64_decode(base64_encode(part));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, part);
    }
}

// An absent media type means a malformed head; an empty string means a well-formed head that names
// none.
struct HeadCase {
    std::string url;
    std::optional<std::string> media_type;
    std::string payload;
};

TEST(DataUrl, MediaTypeOnlyFromAWellFormedHead) {
    const HeadCase cases[] = {
        {"data:application/pdf;base64,Zg==", "application/pdf", "Zg=="},
        {"data:image/png;charset=x;base64,", "image/png;charset=x", ""},
        {"data:Image/PNG;base64,Zg==", "Image/PNG", "Zg=="},          // case kept
        {"data:;base64,Zg==", "", "Zg=="},                            // empty media type
        {"data;base64,Zg==", std::nullopt, "Zg=="},                   // no "data:" prefix
        {"data:image/png,Zg==", std::nullopt, "Zg=="},                // no ";base64"
        {"DATA:image/png;base64,Zg==", std::nullopt, "Zg=="},         // prefix compared with its case
        {"data:image/png;BASE64,Zg==", std::nullopt, "Zg=="},
        {"data:base64,Zg==", std::nullopt, "Zg=="},                   // too short: prefix and suffix overlap
        {",Zg==", std::nullopt, "Zg=="},
        {"data:text/plain;base64,a,b", "text/plain", "a,b"},          // split at the first comma
    };
    for (const auto& c : cases) {
        auto parts = split_data_url(c.url);
        ASSERT_TRUE(parts.has_value()) << c.url;
        EXPECT_EQ(parts->media_type, c.media_type) << c.url;
        EXPECT_EQ(parts->payload, c.payload) << c.url;
    }
    // Without a comma there is no payload to find, so the whole split fails instead of only losing
    // the media type.
    EXPECT_FALSE(split_data_url("data:image/png;base64").has_value());
}

TEST(DataUrl, ReadingNeedsAStrictPayloadAndWritingPads) {
    EXPECT_FALSE(read_data_url("data:image/png;base64,Zg").has_value());
    EXPECT_FALSE(read_data_url("no comma").has_value());
    // A malformed head costs only the media type; the payload is still decoded.
    auto read = read_data_url("whatever,Zm8=");
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->media_type.has_value());
    EXPECT_EQ(as_text(read->bytes), "fo");
    Bytes bytes = {'f'};
    EXPECT_EQ(write_data_url("image/jpeg", bytes), "data:image/jpeg;base64,Zg==");
    EXPECT_EQ(write_data_url("", Bytes{}), "data:;base64,");
}

}  // namespace
}  // namespace kelvor

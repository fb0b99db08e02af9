/*
 * Holds read_json to the JSON library's own parser: without extra limits both must build the same
 * tree or both must refuse. Beyond that, JsonLimits adds reasons to refuse a text that is
 * otherwise valid: depth, size and, on request, repeated keys. A reading gives either a tree or an
 * error with a fault and a detail, so the tests look at which one they have before they use it.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "lib/json.h"

namespace kelvor {
namespace {

// nested(2) gives [[1]]; a depth of 0 gives the inner text alone.
std::string nested(size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ReadJson, BoundsDepthSizeAndRepeatedKeys) {
    JsonLimits strict;
    strict.refuse_duplicate_keys = true;
    JsonLimits small;
    small.max_bytes = 16;
    // A case without a fault must be read. 256 levels is the deepest text accepted by default, and
    // brackets in a string do not count, even after an escaped quote. The size case is 19 bytes of
    // valid JSON against a limit of 16. Repeated keys are judged object by object, so siblings may
    // share one.
    struct Case {
        const char* name;
        std::string text;
        JsonLimits limits;
        std::optional<JsonFault> fault;
    } cases[] = {
        {"256 levels", nested(256), {}, std::nullopt},
        {"257 levels", nested(257), {}, JsonFault::too_deep},
        {"50,000 levels", nested(50'000), {}, JsonFault::too_deep},
        {"brackets inside strings do not count", "[\"" + std::string(1000, '[') + "\\\"[\"]", {}, std::nullopt},
        {"unclosed", "{\"a\":[1,2}", {}, JsonFault::unreadable},
        {"trailing text", "{} x", {}, JsonFault::unreadable},
        {"empty", "", {}, JsonFault::unreadable},
        {"over the size limit", "[1,2,3,4,5,6,7,8,9]", small, JsonFault::too_large},
        {"repeated key refused", R"({"a":1,"b":{"c":1,"c":2}})", strict, JsonFault::duplicate_key},
        {"repeated empty key refused", R"({"":1,"":2})", strict, JsonFault::duplicate_key},
        {"same key in sibling objects", R"([{"a":1},{"a":2}])", strict, std::nullopt},
        {"repeated key allowed when not asked", R"({"a":1,"a":2})", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto read = read_json(c.text, c.limits);
        if (!c.fault) {
            // error() may only be called on a failed reading, hence the test before the detail is
            // printed.
            EXPECT_TRUE(read.has_value()) << c.name << ": " << (read ? "" : read.error().detail);
        } else {
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error().fault, *c.fault) << c.name;
        }
    }
}

TEST(ReadJson, KeepsKeyOrderAndNumberKinds) {
    // The last number is the largest a 64-bit unsigned integer can hold and does not fit a signed
    // one. The accented letter is given once directly and once as an escape, and both must be
    // written back the same way.
    auto read = read_json(R"({"z":1,"a":1.0,"m":[1e2,-3,18446744073709551615],"s":"é\u00e9"})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(to_text(*read), R"({"z":1,"a":1.0,"m":[100.0,-3,18446744073709551615],"s":"éé"})");
    EXPECT_TRUE((*read)["z"].is_number_integer());
    EXPECT_TRUE((*read)["a"].is_number_float());
    EXPECT_TRUE((*read)["m"][2].is_number_unsigned());
}

// The value with the kind of every number and the order of every key spelled out, so that two readings
// compare equal only when they built the very same tree.
std::string shape(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            std::string out = "{";
            // Writing the key as a JSON string quotes and escapes it, so a key that contains a
            // colon or a comma cannot imitate the separators.
            for (const auto& [key, member] : v.items()) out += Json(key).dump() + ":" + shape(member) + ",";
            return out + "}";
        }
        case Json::value_t::array: {
            std::string out = "[";
            for (const auto& element : v) out += shape(element) + ",";
            return out + "]";
        }
        // Signed and unsigned numbers print alike, so the letter in front is what tells the two
        // kinds apart.
        case Json::value_t::number_integer: return "i" + v.dump();
        case Json::value_t::number_unsigned: return "u" + v.dump();
        case Json::value_t::number_float: {
            char bits[32];
            // %a writes the exact binary value, so two doubles that differ in the last bit, or 0.0
            // and -0.0, give different texts.
            std::snprintf(bits, sizeof bits, "f%a", v.get<double>());
            return bits;
        }
        default: return v.dump();
    }
}

// Every text is read exactly as the library's own parser reads it: the same tree, or a refusal.
TEST(ReadJson, ReadsEveryTextAsTheLibraryDoes) {
    const std::string long_text(100'000, 'Q');
    // Includes the edges of the 64-bit ranges, broken escapes and invalid UTF-8. The last two
    // texts are built with an explicit length, since a plain literal would end at its zero byte.
    const std::string cases[] = {
        "0", "-0", "7", "-7", "123456789012345678", "-123456789012345678", "1234567890123456789",
        "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "1.0", "-0.0", "1.5e3", "1E-2", "2.5E+2", "0.1", "123456789.123456789e-5", "4.9e-324", "1e-400", "1e400",
        "01", "-", "1.", ".5", "1e", "+1", "1.5.2", "0x10", "NaN", "Infinity",
        "true", "false", "null", "tru", "nul", "True",
        R"("")", R"("plain")", R"("a\"b\\c\/d\b\f\n\r\t")", R"("\u00e9\u0041")", R"("\ud83d\ude00")",
        R"("\ud83d")", R"("\ude00")", R"("\x")", R"("\u12")", "\"" + long_text + "\"",
        "\"é€😀\x7f\"", "\"\xc3\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"a\x01\"",
        "\"tab\there\"", "\"unterminated",
        "{}", "[]", " \t\r\n { \"a\" : [ 1 , 2 ] , \"b\" : { } } \n", R"({"z":1,"a":2,"m":3})",
        R"({"a":1,"a":2,"b":3})", R"({"a":1,})", R"([1,2,])", R"({"a" 1})", R"({1:2})", R"([1 2])", "[", "]", "{",
        R"({"a":[{"b":[null,true,{"c":"d"}]}]})", "{} x", "{}{}", "\xef\xbb\xbf{}", "", "   ",
        std::string("[1]\0", 4), std::string("[\"a\0b\"]", 7),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "..." : text);
        auto read = read_json(text);
        // The expected result is asked of the library and not written in the table, so a text can
        // be added without deciding whether it is valid.
        bool library_reads = Json::accept(text);
        ASSERT_EQ(read.has_value(), library_reads);
        if (library_reads) {
            // Json::parse throws on a text it refuses, so it is called only once accept has
            // agreed.
            EXPECT_EQ(shape(*read), shape(Json::parse(text)));
        }
    }
}

}  // namespace
}  // namespace kelvor

#include <gtest/gtest.h>

#include "lib/json.h"

namespace kelvor {
namespace {

std::string nested(size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(ReadJson, BoundsDepthSizeAndRepeatedKeys) {
    JsonLimits strict;
    strict.refuse_duplicate_keys = true;
    JsonLimits small;
    small.max_bytes = 16;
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
            EXPECT_TRUE(read.has_value()) << c.name << ": " << (read ? "" : read.error().detail);
        } else {
            ASSERT_FALSE(read.has_value()) << c.name;
            EXPECT_EQ(read.error().fault, *c.fault) << c.name;
        }
    }
}

TEST(ReadJson, KeepsKeyOrderAndNumberKinds) {
    auto read = read_json(R"({"z":1,"a":1.0,"m":[1e2,-3,18446744073709551615],"s":"é\u00e9"})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(to_text(*read), R"({"z":1,"a":1.0,"m":[100.0,-3,18446744073709551615],"s":"éé"})");
    EXPECT_TRUE((*read)["z"].is_number_integer());
    EXPECT_TRUE((*read)["a"].is_number_float());
    EXPECT_TRUE((*read)["m"][2].is_number_unsigned());
}

}  // namespace
}  // namespace kelvor

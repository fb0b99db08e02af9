/*
 * Checks how a request path is turned into an embedded file and how the content security policy is
 * put together. Both work on one small table: entries that cut files out of a single run of bytes,
 * and a list of script hashes. The request cases go through one loop, where a null file means that
 * the request must be refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/assets.h"

using namespace kelvor;

namespace {
// The pieces join into one string, and each entry gives its offset and length: home is 0 to 17,
// settings starts at 17 and takes 21, so the script starts at 38. Changing the length of a piece
// shifts every later offset.
const char BLOB[] = "<html>home</html>" "<html>settings</html>" "console.log(1)" "wasm" "gzbytes" "font";
const AssetEntry ENTRIES[] = {
    {"/index.html", 0, 17},
    {"/reglages/index.html", 17, 21},
    {"/_nuxt/entry.js", 38, 14},
    {"/ocr/tesseract-core-lstm.wasm.js", 52, 4},
    {"/ocr/fra.traineddata.gz", 56, 7},
    {"/_nuxt/inter.woff2", 63, 4},
};
const char* const HASHES[] = {"'sha256-abc='"};
// The counts 6 and 1 are written by hand and must follow ENTRIES and HASHES.
const AssetTable TABLE{ENTRIES, 6, reinterpret_cast<const unsigned char*>(BLOB), HASHES, 1};
}  // namespace

TEST(Assets, ResolvesRouteFoldersAndRefusesEverythingElse) {
    // Queries and fragments are dropped and percent codes decoded before the lookup, so %65ntry.js
    // finds entry.js and %2e%2e is refused like "..", even where the path would lead back to an
    // existing file. The last extension sets the type: .wasm.js is JavaScript.
    struct Case {
        const char* request;
        const char* file;  // nullptr: not found
        const char* mime;
    } cases[] = {
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"/index.html", "/index.html", "text/html; charset=utf-8"},
        {"/reglages", "/reglages/index.html", "text/html; charset=utf-8"},
        {"/reglages/", "/reglages/index.html", "text/html; charset=utf-8"},
        {"/reglages?x=1", "/reglages/index.html", "text/html; charset=utf-8"},
        {"/reglages/#agenda", "/reglages/index.html", "text/html; charset=utf-8"},
        {"/_nuxt/entry.js", "/_nuxt/entry.js", "text/javascript; charset=utf-8"},
        {"/ocr/tesseract-core-lstm.wasm.js", "/ocr/tesseract-core-lstm.wasm.js", "text/javascript; charset=utf-8"},
        {"/ocr/fra.traineddata.gz", "/ocr/fra.traineddata.gz", "application/octet-stream"},
        {"/_nuxt/inter.woff2", "/_nuxt/inter.woff2", "font/woff2"},
        {"/_nuxt/%65ntry.js", "/_nuxt/entry.js", "text/javascript; charset=utf-8"},
        {"/budget", nullptr, nullptr},
        {"/../index.html", nullptr, nullptr},
        {"/reglages/../index.html", nullptr, nullptr},
        {"/reglages/%2e%2e/index.html", nullptr, nullptr},
        {"/_nuxt\\entry.js", nullptr, nullptr},
        {"/index.html%00", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"index.html", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto asset = resolve_asset(TABLE, c.request);
        if (!c.file) {
            EXPECT_FALSE(asset.has_value()) << c.request;
            continue;
        }
        ASSERT_TRUE(asset.has_value()) << c.request;
        EXPECT_EQ(asset->path, c.file) << c.request;
        EXPECT_EQ(asset->mime, c.mime) << c.request;
    }
    EXPECT_EQ(resolve_asset(TABLE, "/reglages")->bytes, "<html>settings</html>");
}

TEST(Assets, PolicyAllowsOwnOriginServiceAndInlineHashesOnly) {
    // The service address loses its final slash in connect-src, and the hash enters script-src
    // with the quotes it has in the table.
    std::string csp = content_security_policy(TABLE, "https://kelvor.example/");
    EXPECT_EQ(csp,
              "default-src 'self'; img-src 'self' data: blob:; frame-src 'self' blob: data:; "
              "object-src 'self' blob: data:; media-src 'self' blob: data: mediastream:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
              "script-src 'self' 'wasm-unsafe-eval' 'sha256-abc='; "
              "connect-src 'self' https://kelvor.example blob: data:");
}

/*
 * Hashes each text in one call and again through successive updates, expecting the same known
 * digest, so the result cannot depend on how the input is cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/sha256.h"

namespace kelvor {
namespace {

TEST(Sha256, KnownDigestsWholeAndInPieces) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256_hex(c.text), c.digest) << c.text.size() << " bytes";
        Sha256 pieces;
        // Seven does not divide the 64-byte block: nine slices buffer 63 bytes and the tenth
        // crosses the boundary. The empty text gets no update at all.
        for (size_t at = 0; at < c.text.size(); at += 7) pieces.update(std::string_view(c.text).substr(at, 7));
        EXPECT_EQ(pieces.hex(), c.digest) << c.text.size() << " bytes in pieces";
    }
}

}  // namespace
}  // namespace kelvor

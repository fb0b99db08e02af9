/*
 * Checks and repairs UTF-8 with the same rules in two shapes. is_valid_utf8 stops at the first
 * fault and has a fast path for ASCII; utf8_sanitized copies good sequences and replaces bad
 * bytes. A change to what counts as well-formed has to be made in both, or repaired text could
 * fail the check.
 */
#include "lib/utf8.h"

#include <cstdint>
#include <cstring>

namespace kelvor {

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            uint64_t chunk;
            std::memcpy(&chunk, p + i, 8);
            // ASCII bytes have the top bit clear, so one mask tests all eight in any byte order.
            // On a hit, the code below advances one character, then the fast path is tried again.
            if (chunk & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is refused before its continuation bytes are
        // read.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            // Six payload bits per continuation byte: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The bit patterns alone would let these through: C0 80 decodes to 0 (overlong), ED A0 80
        // to 0xD800 (surrogate), F4 90 80 80 to 0x110000.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string utf8_sanitized(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const std::string replacement = "\xEF\xBF\xBD";
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        uint32_t cp = 0;
        if (ok) {
            cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
            for (size_t k = 1; k < len && ok; ++k) {
                unsigned char cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (cc & 0x3F);
            }
            if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                       (cp >= 0xD800 && cp <= 0xDFFF))) {
                ok = false;
            }
        }
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += replacement;
            // Only one byte is skipped, so a good character right after a broken start survives:
            // E2 82 41 gives two replacements, then "A". Each replacement takes three bytes, so
            // the result can outgrow the reserved size.
            i += 1;
        }
    }
    return out;
}

}  // namespace kelvor

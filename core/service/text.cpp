/*
 * Turns text into forms fit for HTML, HTTP headers and logs, and checks or hashes what comes in.
 * The functions are independent and share only constant tables, apart from the hexadecimal digest,
 * which is spelled out from the raw one. Code point counting relies on text that has already
 * passed the UTF-8 check, since it does no checking of its own.
 */
#include "text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>

namespace kelvor::service {

// One pass over the input, so the ampersands it inserts are not escaped again: "a<b" becomes
// "a&lt;b". The extra eighth reserved is only a guess, and the string still grows when needed.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (i < text.size()) {
        unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t code = 0;
        // Starting at C2 rules out C0 and C1, which could only begin overlong two-byte forms; that
        // is why the range check below tests only the longer forms.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // Must precede the loop, which reads up to bytes[i + extra]. A text ending in a lone E2
        // has i + 2 past its end and is rejected.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The lead byte alone does not settle the range: E0 80 80 decodes to 0 and is overlong, ED
        // A0 80 to the surrogate D800, F4 90 80 80 to 110000.
        if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Counts the bytes that are not continuation bytes (10xxxxxx): C3 A9 counts once.
std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string sha256_bytes(std::string_view data) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string sha256_hex(std::string_view data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string raw = sha256_bytes(data);
    std::string out;
    out.reserve(64);
    // The unsigned type keeps the shift and the table index from going negative for bytes of 0x80
    // and up.
    for (unsigned char c : raw) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Has to come first, because the comparison reads a.size() bytes from both texts.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_feed_token(std::string_view text) {
    return text.size() == 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace {
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

std::string http_date(std::int64_t unix_seconds) {
    // Computed here rather than by gmtime_r, which takes the C library's time zone lock: every feed
    // answer carries one of these dates.
    using namespace std::chrono;
    sys_seconds time{seconds{unix_seconds}};
    // floor rounds down even before 1970, so the time of day is never negative: -1 gives 23:59:59
    // on 31 December 1969.
    auto day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday{day}.c_encoding()],
                  static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    std::string copy(text);
    std::tm parts{};
    const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    // Text left over after "GMT" makes the whole date unreadable.
    if (!end || *end != '\0') return std::nullopt;
    return static_cast<std::int64_t>(timegm(&parts));
}

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

std::string lower(std::string_view text) {
    std::string out(text);
    // Taking unsigned char matters: tolower is undefined for negative values other than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string mask_for_log(std::string_view path) {
    path = path.substr(0, path.find('?'));
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t run = 0;
        while (i + run < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + run]))) ++run;
        // A run is measured whole before it is cut or copied, so no tail of a long one slips
        // through. In "/feed/" plus a 32-character token, "feed" is a run of 4 and stays.
        if (run >= 16) {
            out.append(path.substr(i, 6));
            out += "…";
            i += run;
        } else if (run > 0) {
            out.append(path.substr(i, run));
            i += run;
        } else {
            unsigned char c = static_cast<unsigned char>(path[i]);
            // Control characters become '?', so a raw line break cannot split a log line.
            out += (c < 0x20 || c == 0x7F) ? '?' : path[i];
            ++i;
        }
    }
    return out;
}

}  // namespace kelvor::service

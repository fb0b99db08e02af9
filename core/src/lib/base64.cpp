/*
 * Converts between bytes and Base64 text, three bytes to four characters, and wraps or unwraps
 * that text as a data URL. Encoding picks characters from ALPHABET; decoding goes through TABLE,
 * its inverse, built at compile time. The data URL functions sit on top: read_data_url splits
 * first and decodes the payload after, and a failure in either step becomes nullopt.
 */
#include "lib/base64.h"

#include <array>

namespace kelvor {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Digits stay below 64, so the two top bits of this value mark a bad character even after several
// lookups are ORed together.
constexpr uint8_t INVALID = 0xFF;

constexpr std::array<uint8_t, 256> make_table() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = INVALID;
    // Stops at 64 because the array also holds the terminating NUL, which must stay INVALID.
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = i;
    return table;
}
constexpr std::array<uint8_t, 256> TABLE = make_table();

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.resize((bytes.size() + 2) / 3 * 4);
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" packs to 0x4D616E, whose six-bit parts 19, 22, 5 and 46 give "TWFu".
        uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out[o++] = ALPHABET[(v >> 18) & 63];
        out[o++] = ALPHABET[(v >> 12) & 63];
        out[o++] = ALPHABET[(v >> 6) & 63];
        out[o++] = ALPHABET[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits: "M" alone gives 0x4D0000, parts 19 and 16, hence
        // "TQ==".
        uint32_t v = uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
        out[o++] = ALPHABET[(v >> 18) & 63];
        out[o++] = ALPHABET[(v >> 12) & 63];
        out[o++] = rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Must come before the padding test, which reads the last two characters.
    if (text.empty()) return Bytes{};
    size_t padding = 0;
    // At most two "=" count as padding; a third falls among the characters looked up below and is
    // refused there.
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    size_t body = text.size() - padding;  // characters that must all be in the alphabet
    // Sized once and written in place.
    Bytes out(text.size() / 4 * 3 - padding);
    unsigned char* o = out.data();
    size_t i = 0;
    // With padding, body is not a multiple of four, so the loop stops before the last group and
    // leaves i at its start.
    for (; i + 4 <= body; i += 4) {
        uint8_t a = TABLE[static_cast<unsigned char>(text[i])];
        uint8_t b = TABLE[static_cast<unsigned char>(text[i + 1])];
        uint8_t c = TABLE[static_cast<unsigned char>(text[i + 2])];
        uint8_t d = TABLE[static_cast<unsigned char>(text[i + 3])];
        if ((a | b | c | d) & 0xC0) return std::nullopt;  // a character outside the alphabet
        uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
        *o++ = static_cast<unsigned char>(v >> 16);
        *o++ = static_cast<unsigned char>(v >> 8);
        *o++ = static_cast<unsigned char>(v);
    }
    if (padding > 0) {
        // The last group: 4 - padding characters of the alphabet, then the padding.
        uint8_t a = TABLE[static_cast<unsigned char>(text[i])];
        uint8_t b = TABLE[static_cast<unsigned char>(text[i + 1])];
        if (a == INVALID || b == INVALID) return std::nullopt;
        if (padding == 2) {
            // Keeps one spelling per value: "TQ==" is accepted, but "TR==" (R is 17, low bits
            // 0001) would decode to the same byte and is refused.
            if (b & 0x0F) return std::nullopt;  // unused bits must be zero
            *o++ = static_cast<unsigned char>((a << 2) | (b >> 4));
        } else {
            uint8_t c = TABLE[static_cast<unsigned char>(text[i + 2])];
            if (c == INVALID || (c & 0x03)) return std::nullopt;
            *o++ = static_cast<unsigned char>((a << 2) | (b >> 4));
            *o++ = static_cast<unsigned char>(((b & 0x0F) << 4) | (c >> 2));
        }
    }
    return out;
}

std::optional<DataUrlParts> split_data_url(std::string_view text) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view head = text.substr(0, comma);
    DataUrlParts parts;
    // A view into the caller's text, which must outlive the parts.
    parts.payload = text.substr(comma + 1);
    constexpr std::string_view prefix = "data:";
    constexpr std::string_view suffix = ";base64";
    if (head.size() >= prefix.size() + suffix.size() && head.starts_with(prefix) && head.ends_with(suffix)) {
        parts.media_type = std::string(head.substr(prefix.size(), head.size() - prefix.size() - suffix.size()));
    }
    return parts;
}

std::optional<DataUrl> read_data_url(std::string_view text) {
    auto parts = split_data_url(text);
    if (!parts) return std::nullopt;
    // An unusual head is no failure here: "abc,TWFu" still yields its three bytes, with no media
    // type.
    auto bytes = base64_decode(parts->payload);
    if (!bytes) return std::nullopt;
    return DataUrl{std::move(parts->media_type), std::move(*bytes)};
}

std::string write_data_url(std::string_view media_type, std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(5 + media_type.size() + 8 + (bytes.size() + 2) / 3 * 4);
    out += "data:";
    out += media_type;
    out += ";base64,";
    out += base64_encode(bytes);
    return out;
}

}  // namespace kelvor

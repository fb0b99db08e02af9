/*
 * Turns the text of key and signature files into fixed-size byte arrays, then checks data against
 * them with libsodium. Both parsers cut the text into lines, decode the Base64 ones and demand
 * exact lengths, giving nullopt at the first mismatch. The check takes their two results: it
 * compares algorithm and key id first, then verifies the hash of the data, and last the
 * signature's comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/base64.h"

namespace kelvor {
namespace {

// Splits at line feeds; a carriage return before one is dropped, as is one empty line at the end.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\r\nb\n" gives "a" and
    // "b"; empty text gives no lines, which the parsers' size checks then refuse.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

constexpr std::string_view UNTRUSTED = "untrusted comment:";
constexpr std::string_view TRUSTED = "trusted comment: ";

bool sodium_ready() {
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure. The static keeps the first outcome, even a failed one.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED)) return std::nullopt;
    auto bytes = base64_decode(trim(lines[1]));
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below. A
    // key is marked "Ed" even though the signatures accepted later are marked "ED".
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    MinisignKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.public_key.begin());
    return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED) || !lines[2].starts_with(TRUSTED)) return std::nullopt;
    auto signature_bytes = base64_decode(trim(lines[1]));
    // 2 + 8 + 64 bytes: algorithm, key id, signature.
    if (!signature_bytes || signature_bytes->size() != 74) return std::nullopt;
    auto global_bytes = base64_decode(trim(lines[3]));
    if (!global_bytes || global_bytes->size() != 64) return std::nullopt;
    MinisignSignature signature;
    std::copy_n(signature_bytes->begin(), 2, signature.algorithm.begin());
    std::copy_n(signature_bytes->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(signature_bytes->begin() + 10, 64, signature.signature.begin());
    // Not trimmed: the global signature covers these bytes, so losing a trailing space would make
    // the check fail.
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    std::copy(global_bytes->begin(), global_bytes->end(), signature.global_signature.begin());
    return signature;
}

bool minisign_verify(const MinisignKey& key, const MinisignSignature& signature, std::string_view data) {
    if (!sodium_ready()) return false;
    if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') return false;  // pre-hashed only
    if (signature.key_id != key.key_id) return false;
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                    key.public_key.data()) != 0) {
        return false;
    }
    // The second signed message is the 64 signature bytes followed by the comment, so a 20-byte
    // comment gives 84 bytes. This ties the comment to this very signature.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                       key.public_key.data()) == 0;
}

}  // namespace kelvor

#pragma once
// Minisign public keys and signatures, and the check of a file's bytes against them (Ed25519 over the
// BLAKE2b-512 hash of the data; the older signatures over the raw data are refused).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
    std::array<unsigned char, 2> algorithm{};  // "ED" pre-hashed, "Ed" the older kind
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// The text of a public-key file: an "untrusted comment:" line, then the Base64 key line.
std::optional<MinisignKey> parse_minisign_key(std::string_view file_text);

// The text of a signature file: untrusted comment, signature line, trusted comment, global signature.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// True when the signature is pre-hashed, made by this key, valid for the data, and its global signature
// covers the signature and its trusted comment.
bool minisign_verify(const MinisignKey& key, const MinisignSignature& signature, std::string_view data);

}  // namespace kelvor

/*
 * Hashes bytes with SHA-256 and returns the digest as 64 hexadecimal characters; the constructor
 * picks the library, and a null ctx_ sends the later calls to fallback_.
 */
#include "lib/sha256.h"

#include <cstring>

namespace kelvor {

Sha256::Sha256() {
    ctx_ = EVP_MD_CTX_new();
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1) return;
    // EVP_MD_CTX_free accepts null, so this path serves a failed allocation and a failed init
    // alike. ctx_ must end up null, because update and hex choose the library by testing it.
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
    crypto_hash_sha256_init(&fallback_);
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view bytes) {
    if (ctx_) (void)EVP_DigestUpdate(ctx_, bytes.data(), bytes.size());
    else crypto_hash_sha256_update(&fallback_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256::hex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    std::memset(digest, 0, sizeof digest);
    unsigned int length = 0;
    if (ctx_) (void)EVP_DigestFinal_ex(ctx_, digest, &length);
    else crypto_hash_sha256_final(&fallback_, digest);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text(2 * sizeof digest, '0');
    for (size_t i = 0; i < sizeof digest; ++i) {
        // High nibble first: byte 0xa3 becomes "a3".
        text[2 * i] = HEX[digest[i] >> 4];
        text[2 * i + 1] = HEX[digest[i] & 0x0f];
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hashing;
    hashing.update(bytes);
    return hashing.hex();
}

}  // namespace kelvor

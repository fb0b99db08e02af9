#pragma once
// SHA-256 through OpenSSL, which uses the processor's SHA instructions where it has them (large exports
// are hashed at every household sync); libsodium's portable code when OpenSSL cannot set it up. Both give
// the same digest.
#include <openssl/evp.h>
#include <sodium.h>

#include <string>
#include <string_view>

namespace kelvor {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest in lower-case hexadecimal; hashing ends here.
    std::string hex();

private:
    EVP_MD_CTX* ctx_ = nullptr;
    crypto_hash_sha256_state fallback_{};
};

// The digest of `bytes` in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

}  // namespace kelvor

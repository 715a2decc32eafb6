#include "hash.h"

#include <openssl/evp.h>

namespace info {

namespace {

// The algorithm's implementation, looked up once for the whole run: since
// OpenSSL 3, a digest started from EVP_md5() and the like looks its
// provider up again at every start, which for thousands of small files
// costs more than hashing them.
const EVP_MD* Algorithm(HashKind kind) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return kind == HashKind::Md5 ? md5 : kind == HashKind::Sha1 ? sha1 : sha256;
#else
    return kind == HashKind::Md5 ? EVP_md5() : kind == HashKind::Sha1 ? EVP_sha1() : EVP_sha256();
#endif
}

class LibcryptoHash : public Hash {
public:
    LibcryptoHash(EVP_MD_CTX* context, const EVP_MD* algorithm)
        : context_(context), algorithm_(algorithm) {}
    ~LibcryptoHash() override { EVP_MD_CTX_free(context_); }
    LibcryptoHash(const LibcryptoHash&) = delete;
    LibcryptoHash& operator=(const LibcryptoHash&) = delete;

    void Update(const std::uint8_t* data, std::size_t size) override {
        EVP_DigestUpdate(context_, data, size);
    }
    std::string Finish() override {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, digest, &length);
        // Started over on the same context: nothing is allocated again.
        EVP_DigestInit_ex(context_, algorithm_, nullptr);
        return Hex(digest, length);
    }

private:
    EVP_MD_CTX* context_;
    const EVP_MD* algorithm_;
};

}  // namespace

std::unique_ptr<Hash> MakeHash(HashKind kind) {
    const EVP_MD* algorithm = Algorithm(kind);
    if (algorithm == nullptr) return nullptr;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return nullptr;
    if (EVP_DigestInit_ex(context, algorithm, nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return nullptr;
    }
    return std::make_unique<LibcryptoHash>(context, algorithm);
}

}  // namespace info

#include "hash.h"

#include <openssl/evp.h>

namespace info {

namespace {

class LibcryptoHash : public Hash {
public:
    explicit LibcryptoHash(EVP_MD_CTX* context) : context_(context) {}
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
        return Hex(digest, length);
    }

private:
    EVP_MD_CTX* context_;
};

}  // namespace

std::unique_ptr<Hash> MakeHash(HashKind kind) {
    const EVP_MD* algorithm = kind == HashKind::Md5    ? EVP_md5()
                              : kind == HashKind::Sha1 ? EVP_sha1()
                                                       : EVP_sha256();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return nullptr;
    if (algorithm == nullptr || EVP_DigestInit_ex(context, algorithm, nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return nullptr;
    }
    return std::make_unique<LibcryptoHash>(context);
}

}  // namespace info

/*
 * Computes MD5, SHA-1 or SHA-256 through Windows CNG. MakeHash opens an algorithm provider for the
 * chosen kind, reads its digest length and creates one hash object, then hands all three to a
 * CngHash. Update feeds bytes into the current hash object. Finish completes it, destroys it and
 * creates a new one on the same provider, so the next file starts over. If that new object cannot
 * be made, hash_ stays null: later Update calls do nothing and Finish returns an empty string.
 */
#include "hash.h"

#include <windows.h>
#include <bcrypt.h>

namespace info {

namespace {

class CngHash : public Hash {
public:
    CngHash(BCRYPT_ALG_HANDLE provider, BCRYPT_HASH_HANDLE hash, DWORD length)
        : provider_(provider), hash_(hash), length_(length) {}
    // The hash object, made from the provider, is destroyed before the provider is closed; hash_
    // can be null after a failed restart in Finish.
    ~CngHash() override {
        if (hash_ != nullptr) BCryptDestroyHash(hash_);
        BCryptCloseAlgorithmProvider(provider_, 0);
    }
    CngHash(const CngHash&) = delete;
    CngHash& operator=(const CngHash&) = delete;

    void Update(const std::uint8_t* data, std::size_t size) override {
        if (hash_ == nullptr) return;
        // BCryptHashData takes at most 4 GiB at a time.
        while (size > 0) {
            // Data goes in pieces of at most 0x40000000 bytes, each fitting a ULONG: 0x50000000
            // bytes go as 0x40000000 and then 0x10000000.
            const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
            BCryptHashData(hash_, const_cast<PUCHAR>(data), piece, 0);
            data += piece;
            size -= piece;
        }
    }
    std::string Finish() override {
        // 64 bytes always suffice, since MakeHash refuses any provider whose digest length is
        // above 64.
        unsigned char digest[64] = {};
        if (hash_ == nullptr) return std::string();
        BCryptFinishHash(hash_, digest, length_, 0);
        // A finished hash object takes no more data: a new one starts over
        // (the provider, the costly part, is kept).
        BCryptDestroyHash(hash_);
        hash_ = nullptr;
        if (BCryptCreateHash(provider_, &hash_, nullptr, 0, nullptr, 0, 0) != 0) hash_ = nullptr;
        return Hex(digest, length_);
    }

private:
    BCRYPT_ALG_HANDLE provider_;
    BCRYPT_HASH_HANDLE hash_;
    DWORD length_;
};

}  // namespace

std::unique_ptr<Hash> MakeHash(HashKind kind) {
    const wchar_t* algorithm = kind == HashKind::Md5    ? BCRYPT_MD5_ALGORITHM
                               : kind == HashKind::Sha1 ? BCRYPT_SHA1_ALGORITHM
                                                        : BCRYPT_SHA256_ALGORITHM;
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0) != 0) return nullptr;
    DWORD length = 0;
    DWORD got = 0;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Any failure here closes the provider, since no CngHash owns it yet; the length check keeps
    // Finish's 64-byte buffer large enough.
    if (BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                          sizeof length, &got, 0) != 0 ||
        length > 64 || BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        BCryptCloseAlgorithmProvider(provider, 0);
        return nullptr;
    }
    return std::make_unique<CngHash>(provider, hash, length);
}

}  // namespace info

#include "digest.h"

#include <zlib.h>

#include <cstdio>

#include "hash.h"

namespace info {

namespace {

class LibraryDigester : public inspect::Digester {
public:
    // The program has made sure of the algorithms (DigestsAvailable); one
    // missing all the same gives an empty digest, never a crash.
    explicit LibraryDigester(bool sha1Only)
        : sha1Only_(sha1Only), sha1_(MakeHash(HashKind::Sha1)) {
        if (!sha1Only_) {
            md5_ = MakeHash(HashKind::Md5);
            sha256_ = MakeHash(HashKind::Sha256);
        }
    }

    void Update(const std::uint8_t* data, std::size_t size) override {
        if (sha1_) sha1_->Update(data, size);
        if (sha1Only_) return;
        // zlib's crc32 takes at most 4 GiB at a time.
        for (std::size_t done = 0; done < size;) {
            const std::size_t piece = size - done > 0x40000000u ? 0x40000000u : size - done;
            crc_ = crc32(crc_, data + done, static_cast<uInt>(piece));
            done += piece;
        }
        if (md5_) md5_->Update(data, size);
        if (sha256_) sha256_->Update(data, size);
    }

    inspect::DigestSet Finish() override {
        inspect::DigestSet set;
        if (sha1_) set.sha1 = sha1_->Finish();
        if (sha1Only_) return set;
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08lx", static_cast<unsigned long>(crc_ & 0xFFFFFFFFu));
        set.crc32 = crc;
        if (md5_) set.md5 = md5_->Finish();
        if (sha256_) set.sha256 = sha256_->Finish();
        return set;
    }

private:
    bool sha1Only_;
    uLong crc_ = crc32(0L, Z_NULL, 0);
    std::unique_ptr<Hash> sha1_;
    std::unique_ptr<Hash> md5_;
    std::unique_ptr<Hash> sha256_;
};

}  // namespace

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; i++) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

bool DigestsAvailable() {
    for (const HashKind kind : {HashKind::Md5, HashKind::Sha1, HashKind::Sha256}) {
        if (!MakeHash(kind)) return false;
    }
    return true;
}

std::unique_ptr<inspect::Digester> MakeDigester(bool sha1Only) {
    return std::make_unique<LibraryDigester>(sha1Only);
}

}  // namespace info

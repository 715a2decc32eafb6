#include "digest.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "hash.h"

namespace info {

namespace {

using inspect::DigestKinds;

class LibraryDigester : public inspect::Digester {
public:
    // The program has made sure of the algorithms (DigestsAvailable); one
    // missing all the same gives an empty digest, never a crash.
    explicit LibraryDigester(DigestKinds kinds) : crc_(kinds & inspect::kDigestCrc32) {
        if (kinds & inspect::kDigestMd5) md5_ = MakeHash(HashKind::Md5);
        if (kinds & inspect::kDigestSha1) sha1_ = MakeHash(HashKind::Sha1);
        if (kinds & inspect::kDigestSha256) sha256_ = MakeHash(HashKind::Sha256);
    }

    void Update(const std::uint8_t* data, std::size_t size) override {
        if (crc_) {
            // zlib's crc32 takes at most 4 GiB at a time.
            for (std::size_t done = 0; done < size;) {
                const std::size_t piece = size - done > 0x40000000u ? 0x40000000u : size - done;
                crcValue_ = crc32(crcValue_, data + done, static_cast<uInt>(piece));
                done += piece;
            }
        }
        if (md5_) md5_->Update(data, size);
        if (sha1_) sha1_->Update(data, size);
        if (sha256_) sha256_->Update(data, size);
    }

    inspect::DigestSet Finish() override {
        inspect::DigestSet set;
        if (crc_) {
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08lx",
                          static_cast<unsigned long>(crcValue_ & 0xFFFFFFFFu));
            set.crc32 = crc;
            crcValue_ = crc32(0L, Z_NULL, 0);
        }
        if (md5_) set.md5 = md5_->Finish();
        if (sha1_) set.sha1 = sha1_->Finish();
        if (sha256_) set.sha256 = sha256_->Finish();
        return set;
    }

private:
    bool crc_;
    uLong crcValue_ = crc32(0L, Z_NULL, 0);
    std::unique_ptr<Hash> md5_;
    std::unique_ptr<Hash> sha1_;
    std::unique_ptr<Hash> sha256_;
};

}  // namespace

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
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

std::unique_ptr<inspect::Digester> MakeDigester(DigestKinds kinds) {
    return std::make_unique<LibraryDigester>(kinds);
}

std::vector<inspect::DigestSet> DigestRanges(const std::vector<inspect::ByteRange>& ranges,
                                             DigestKinds kinds) {
    struct Piece {
        std::size_t range;
        DigestKinds kind;
        double cost;
    };
    // Rough relative costs per byte (MD5 has no instructions of its own and
    // runs at about half SHA's speed; CRC32 is far cheaper than either):
    // only the order of the work depends on them, never a result.
    const struct {
        DigestKinds kind;
        double cost;
    } kKinds[] = {{inspect::kDigestMd5, 2.5},
                  {inspect::kDigestSha1, 1.0},
                  {inspect::kDigestSha256, 1.1},
                  {inspect::kDigestCrc32, 0.3}};
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < ranges.size(); i++) {
        for (const auto& k : kKinds) {
            if (kinds & k.kind) pieces.push_back({i, k.kind, k.cost * static_cast<double>(ranges[i].size)});
        }
    }
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.cost > b.cost; });
    // Each piece writes one member of its range's set: no two pieces touch
    // the same string.
    std::vector<inspect::DigestSet> sets(ranges.size());
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t p = next++; p < pieces.size(); p = next++) {
            const Piece& piece = pieces[p];
            LibraryDigester digester(piece.kind);
            digester.Update(ranges[piece.range].data, ranges[piece.range].size);
            inspect::DigestSet one = digester.Finish();
            inspect::DigestSet& set = sets[piece.range];
            switch (piece.kind) {
                case inspect::kDigestCrc32: set.crc32 = std::move(one.crc32); break;
                case inspect::kDigestMd5: set.md5 = std::move(one.md5); break;
                case inspect::kDigestSha1: set.sha1 = std::move(one.sha1); break;
                default: set.sha256 = std::move(one.sha256); break;
            }
        }
    };
    std::thread helper;
    if (pieces.size() > 1 && std::thread::hardware_concurrency() != 1) {
        try {
            helper = std::thread(work);
        } catch (const std::system_error&) {
            // No second thread to be had: this one does it all.
        }
    }
    work();
    if (helper.joinable()) helper.join();
    return sets;
}

}  // namespace info

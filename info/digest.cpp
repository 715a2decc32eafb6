/*
 * Computes CRC32, MD5, SHA-1 and SHA-256 digests as hexadecimal text, the CRC through zlib and the
 * rest through the Hash objects MakeHash returns. LibraryDigester feeds every chunk to each
 * algorithm it was asked for and renders the strings on Finish. SharedRangeDigests splits the work
 * into one piece per range and algorithm, handed out through an atomic counter to the calling
 * thread and at most one helper thread. Results land in per-range sets under a mutex, and Get
 * returns a range once its count of pieces left reaches zero.
 */
#include "digest.h"

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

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
                // Pieces of 1 GiB always fit uInt: 2.5 GiB becomes three calls of 1, 1 and 0.5
                // GiB, each carrying the running CRC on.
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
            // The mask keeps 32 bits where uLong is wider, and %08lx pads: a CRC of 0x1a2b prints
            // as "00001a2b".
            std::snprintf(crc, sizeof crc, "%08lx",
                          static_cast<unsigned long>(crcValue_ & 0xFFFFFFFFu));
            set.crc32 = crc;
            // Resets the running CRC so that a later Update starts a fresh one.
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

// Two digits per byte, high nibble first: 0xA5 gives "a5", so the text is 2 × size characters.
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

// Builds and drops one hash of each kind, failing at the first MakeHash that gives none; CRC32
// comes from zlib and is not tried.
bool DigestsAvailable() {
    for (const HashKind kind : {HashKind::Md5, HashKind::Sha1, HashKind::Sha256}) {
        if (!MakeHash(kind)) return false;
    }
    return true;
}

std::unique_ptr<inspect::Digester> MakeDigester(DigestKinds kinds) {
    return std::make_unique<LibraryDigester>(kinds);
}

namespace {

class SharedRangeDigests : public inspect::RangeDigests {
public:
    // Pieces are laid out range by range. Two ranges with all four kinds give eight pieces and
    // left_ of {4, 4}.
    SharedRangeDigests(std::vector<inspect::ByteRange> ranges, DigestKinds kinds)
        : ranges_(std::move(ranges)), sets_(ranges_.size()), left_(ranges_.size(), 0) {
        // Within a range the slowest digest first (MD5 has no instructions
        // of its own and runs at about half SHA's speed), so that the other
        // thread's share of it is made of the quicker ones.
        for (std::size_t i = 0; i < ranges_.size(); i++) {
            for (const DigestKinds kind : {inspect::kDigestMd5, inspect::kDigestSha256,
                                           inspect::kDigestSha1, inspect::kDigestCrc32}) {
                if ((kinds & kind) == 0) continue;
                pieces_.push_back({i, kind});
                left_[i]++;
            }
        }
        // A helper is started only when there is more than one piece to share. A
        // hardware_concurrency of 0, meaning unknown, still gets one.
        if (pieces_.size() > 1 && std::thread::hardware_concurrency() != 1) {
            try {
                helper_ = std::thread([this]() {
                    while (RunOne()) {
                    }
                });
            } catch (const std::system_error&) {
                // No second thread to be had: the caller does it all.
            }
        }
    }

    // stop_ makes RunOne refuse new pieces; a piece already under way runs to its end before join
    // returns.
    ~SharedRangeDigests() override {
        stop_ = true;
        if (helper_.joinable()) helper_.join();
    }
    SharedRangeDigests(const SharedRangeDigests&) = delete;
    SharedRangeDigests& operator=(const SharedRangeDigests&) = delete;

    // Until the range is done, the caller takes the next piece in order, whichever range it
    // belongs to, and checks again.
    inspect::DigestSet Get(std::size_t index) override {
        for (;;) {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                if (left_[index] == 0) return sets_[index];
            }
            if (!RunOne()) break;
        }
        // Every piece is taken: the range's last ones are under way.
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [&]() { return left_[index] == 0; });
        return sets_[index];
    }

private:
    struct Piece {
        std::size_t range;
        DigestKinds kind;
    };

    // Computes the next piece not taken; false when none is left.
    bool RunOne() {
        if (stop_) return false;
        // The atomic increment gives each piece index to exactly one thread.
        const std::size_t p = next_++;
        if (p >= pieces_.size()) return false;
        const Piece& piece = pieces_[p];
        // The hashing runs outside lock_ on a digester of one kind, so both threads work at once;
        // only storing the result holds the lock.
        LibraryDigester digester(piece.kind);
        digester.Update(ranges_[piece.range].data, ranges_[piece.range].size);
        inspect::DigestSet one = digester.Finish();
        const std::lock_guard<std::mutex> hold(lock_);
        inspect::DigestSet& set = sets_[piece.range];
        switch (piece.kind) {
            case inspect::kDigestCrc32: set.crc32 = std::move(one.crc32); break;
            case inspect::kDigestMd5: set.md5 = std::move(one.md5); break;
            case inspect::kDigestSha1: set.sha1 = std::move(one.sha1); break;
            default: set.sha256 = std::move(one.sha256); break;
        }
        // Wakes any Get waiting for this range once its last piece is stored.
        if (--left_[piece.range] == 0) done_.notify_all();
        return true;
    }

    const std::vector<inspect::ByteRange> ranges_;
    std::vector<Piece> pieces_;
    std::vector<inspect::DigestSet> sets_;  // under lock_
    std::vector<std::size_t> left_;         // pieces not done, per range; under lock_
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::condition_variable done_;
    std::thread helper_;
};

}  // namespace

std::unique_ptr<inspect::RangeDigests> DigestRanges(std::vector<inspect::ByteRange> ranges,
                                                    DigestKinds kinds) {
    return std::make_unique<SharedRangeDigests>(std::move(ranges), kinds);
}

}  // namespace info

// Several dumps of one disk: their records matched, compared and merged.
//
// A disk read more than once rarely reads the same twice: each dump lacks
// other sectors, or has other ones with a CRC error. Records are matched
// per track slot by their sector ID (C, H, R, N), whatever their order in
// the track: the k-th record of an ID in a slot of one dump matches the
// k-th record of that ID in that slot of another (a track that holds one
// ID twice, as copy protections do, is matched copy by copy).
//
// A record is good when its controller status is 0x00 (or 0x10 with the
// deleted-data mark, which is part of the data, not damage) and it holds
// its full length, 128 << N bytes. Merging takes, for each matched record:
//
//   good copies that agree      that copy
//   good copies that disagree   the data and mark most good copies hold
//   (in bytes or deleted mark)  ("conflict"; a tie keeps the earliest
//                               dump's, and says so)
//   no good copy, 3 or more     each byte as most copies hold it ("voted";
//                               the record keeps the best copy's bad status)
//   no good copy, 1 or 2        the best copy ("still bad"): the one that
//                               holds the full length, then a data CRC
//                               error over no data, then more bytes; of
//                               copies as good, the earliest dump's
//
// The deleted mark is taken from the good copies alone: a bad read says
// nothing sure of it. A sector of a track's numbering (1 to its last, or to
// the last most tracks have) that no dump holds is "missing", and so is a
// whole track no dump holds between tracks that are held. A merged track
// keeps the record order of the first dump that holds it, records only
// later dumps hold after them in ID order, and every record states the
// number of records the track now holds; slots that share one track in
// every dump share it in the merged disk too.
#ifndef D88_DUMPS_H
#define D88_DUMPS_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "d88image.h"

namespace d88 {

// One record of a dump: its header as stored, and the bytes of its data
// that are in the file (fewer than the header says when the file ends).
struct DumpRecord {
    RecordHeader header;
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
    std::int32_t copy = 0;  // 0 for the first record of its ID in its slot, 1 for the second, ...
};

// One disk of one image: its header and each slot's records in storage
// order, their data where it lies in the disk's bytes, read once. Slots
// whose table entries are equal share one track.
class DiskDump {
public:
    // Reads disk `index` of `image`: its bytes into `bytes`, a buffer the
    // caller keeps from disk to disk (and keeps unchanged while this dump
    // is used), walked in memory with `scratch`, a reader of the caller's.
    // Data the disk's own bytes do not hold (a table entry or a record
    // reaching into the next disk) is read from `image`. False when the
    // disk cannot be read.
    bool Read(D88Image& image, std::int32_t index, std::vector<std::uint8_t>* bytes, D88Image& scratch);

    const std::uint8_t* Name() const { return name_; }  // 16 bytes, and a 0
    std::uint8_t WriteProtect() const { return writeProtect_; }
    std::uint8_t Media() const { return media_; }
    std::uint32_t SizeField() const { return sizeField_; }
    // The bytes the dump holds of the disk: its own, and those copied from
    // past them.
    std::int64_t Bytes() const { return size_ + outsideBytes_; }
    // The records of `slot` in storage order; empty for a slot with no track.
    const std::vector<DumpRecord>& Slot(std::int32_t slot) const;

private:
    // Copies of data that lies outside the disk's bytes, at most this many
    // bytes in all: a crafted table could otherwise ask for gigabytes.
    static constexpr std::int64_t kMaxOutside = 64 << 20;
    // Points `record` at its data, copying what lies past the disk's bytes.
    void PlaceData(D88Image& image, std::int64_t diskStart, DumpRecord* record);

    std::uint8_t name_[kDiskNameSize + 1] = {};
    std::uint8_t writeProtect_ = 0;
    std::uint8_t media_ = 0;
    std::uint32_t sizeField_ = 0;
    std::int32_t slotTrack_[kTrackSlots] = {};
    std::vector<std::vector<DumpRecord>> tracks_;
    const std::uint8_t* bytes_ = nullptr;
    std::int64_t size_ = 0;
    std::deque<std::vector<std::uint8_t>> outside_;
    std::int64_t outsideBytes_ = 0;
};

// The length a record's size code gives (128 << N), or -1 for a code too
// large for any sector.
std::int64_t SectorLength(std::uint8_t n);

// Whether a record is a good read (see above).
bool IsGood(const DumpRecord& record);

// Whether two records are the same: data, length, deleted mark and status.
bool SameRecord(const DumpRecord& a, const DumpRecord& b);

// One record ID of a slot and each dump's copy of it (null where a dump
// lacks it).
struct MatchedRecord {
    SectorId id;
    std::int32_t copy;
    std::vector<const DumpRecord*> copies;
};

// The records of one slot of several dumps, matched: in the order of the
// first dump that holds the track, then those it lacks in ID order.
std::vector<MatchedRecord> MatchSlot(const std::vector<const DiskDump*>& dumps, std::int32_t slot);

// The runs of bytes that differ between two runs of bytes, inclusive
// (bytes past the shorter run differ).
struct ByteSpan {
    std::int32_t first;
    std::int32_t last;
};
std::vector<ByteSpan> DifferingSpans(const std::uint8_t* a, std::int32_t aLength, const std::uint8_t* b,
                                     std::int32_t bLength);

// Byte ranges that differ between two runs of bytes, inclusive, as
// "17-511" (or "17" for one byte); bytes past the shorter run differ. At
// most `shown` ranges; `more` receives how many more there are.
std::vector<std::string> DifferingRanges(const std::uint8_t* a, std::int32_t aLength,
                                         const std::uint8_t* b, std::int32_t bLength,
                                         std::size_t shown, std::size_t* more);

// "slot 3 (C1 H1) sector 6": the slot, and the record's own C, H and R;
// " (copy 2)" after it for the second record of one ID in the slot.
std::string RecordPlace(std::int32_t slot, const SectorId& id, std::int32_t copy);

// How a merged record came about.
enum class MergeOutcome {
    Good,       // every copy good and alike
    Repaired,   // bad or missing in the first dump, a good copy from another
    Conflict,   // good copies disagree: the majority's (or, tied, the earliest's)
    Voted,      // no good copy, three or more: byte by byte
    StillBad,   // no good copy, one or two: the earliest dump's
    Missing,    // no dump holds it
};

const char* MergeOutcomeName(MergeOutcome outcome);

struct MergedSector {
    std::int32_t slot;
    SectorId id;
    std::int32_t copy;
    MergeOutcome outcome;
    std::int32_t from;       // the dump whose copy (or header) was taken; -1 when missing
    std::int32_t copies;     // dumps that hold it
    std::int32_t agreeing;   // for a conflict: good copies that hold the kept bytes
    std::int32_t good;       // good copies
    bool tie;                // a conflict with no majority
    bool markOnly;           // a conflict in the deleted mark alone (the good copies' bytes agree)
    bool densityOnly;        // a conflict in the density alone (bytes and deleted mark agree)
    std::uint8_t status;     // the merged record's status
    bool reported;           // not simply good everywhere (absent, bad or other in some dump)
    bool wholeTrack;         // missing: the slot's whole track, in no dump (`id` means nothing)
};

// The merge of one disk's dumps (the first gives the disk header).
struct MergedDisk {
    std::vector<MergedSector> sectors;     // every sector not simply good everywhere, in disk order
    std::vector<std::int64_t> fromDump;    // per dump: sectors taken from it
    // Per dump: of the sectors it and the first dump both hold with data,
    // how many there are (`bothHeld`) and how many agree in at least half
    // of their bytes (`agreeing`). Reads of one disk agree so even when
    // they are bad; dumps of other disks agree in few.
    std::vector<std::int64_t> bothHeld;
    std::vector<std::int64_t> agreeing;
    std::int64_t total = 0;                // records in the merged disk
    std::int64_t missingTracks = 0;        // of `sectors`, the whole tracks
    bool tooLarge = false;                 // it would pass kMaxMergedDisk: not made
    // It would pass the bytes the dumps hold together, which only tracks
    // that overlap in a dump's table make possible: not made.
    bool overlapping = false;
};

// The most bytes a merged disk may take.
constexpr std::size_t kMaxMergedDisk = 64u << 20;

// Merges the dumps of one disk into `bytes` (the disk as a D88 disk, its
// size field its own; a buffer the caller may keep from disk to disk).
MergedDisk MergeDisk(const std::vector<const DiskDump*>& dumps, std::vector<std::uint8_t>* bytes);

}  // namespace d88

#endif

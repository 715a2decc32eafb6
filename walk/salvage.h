// Salvage: a file's run of sectors read sector by sector, so that every
// sector that is there is used, wherever the damage lies, and a map of what
// could not be read (zeros in the file) and of what was read but is
// doubtful (the dump marks the record: a controller status other than 0,
// a CRC error when the disk was read, or the deleted-data mark).
//
// The extractors stop at the first missing or short sector; d88ext and
// d88info read so only when asked (--salvage). Nothing here allocates.
#ifndef WALK_SALVAGE_H
#define WALK_SALVAGE_H

#include <cstddef>
#include <cstdint>

#include "d88/d88image.h"
#include "diskfs/directory.h"

namespace walk {

enum class DamageKind {
    Missing,    // no record with the sector's ID: zeros
    Short,      // the record's data ends before the sector's: zeros after it
    BadStatus,  // bytes read from a record whose controller status is not 0
    Deleted,    // bytes read from a record with the deleted-data mark
};

const char* DamageName(DamageKind kind);

// A run of bytes of the file of one kind of damage (and, for BadStatus,
// one status), in file order; adjacent sectors of the same kind merge.
struct DamageRun {
    std::int32_t offset;
    std::int32_t length;
    DamageKind kind;
    std::uint8_t status;  // for BadStatus
};

// Each sector gives at most two runs (its doubtful bytes, then its zero
// tail); files have at most 255 sectors, and a run of more is not read.
constexpr std::int32_t kMaxSalvageSectors = 1440;
constexpr std::int32_t kMaxDamageRuns = 2 * kMaxSalvageSectors;

struct Salvage {
    std::int32_t length;     // of the file
    std::int32_t bytesRead;  // from records, doubtful ones included
    bool anyFound;           // some sector of the run is there
    std::int32_t runCount;
    DamageRun runs[kMaxDamageRuns];

    bool Damaged() const { return runCount > 0; }
};

// Reads the `length` bytes of the run of sectors from (c, h, r, n) in
// `slot` into `dest`, zeros where nothing could be read, and maps the
// damage into `out`. False (nothing read) when `length` is more than
// kMaxSalvageSectors sectors of 512 bytes.
bool SalvageRun(d88::D88Image& image, std::int32_t slot, std::int32_t c, std::int32_t h,
                std::int32_t r, std::int32_t n, std::uint8_t* dest, std::int32_t length,
                Salvage* out);

// "1536 of 2048 bytes read; zeros at 512-1023; doubtful at 0-511 (status
// 0xB0)": the bytes read, the zero-filled ranges (inclusive offsets, any
// adjacent ones merged), the doubtful ones. At most `size` bytes with the
// terminating zero.
void DescribeSalvage(const Salvage& salvage, char* text, std::size_t size);

// The directory area read sector by sector (sectors 2 to 6 of slot 0), as
// salvage reads it: every sector that is there is used, zeros stand for
// the rest, and the entries that lie (even in part) in bytes not read are
// lost with them.
constexpr std::int32_t kDirectorySectors = diskfs::kDirectorySize / diskfs::kSectorSize;

struct DirectoryRead {
    d88::PieceRead pieces[kDirectorySectors];  // what each sector brought
    std::int32_t pieceCount;
    // The byte ranges of the area not read, [from, to).
    std::int32_t gapFrom[kDirectorySectors + 1];
    std::int32_t gapTo[kDirectorySectors + 1];
    std::int32_t gaps;

    // Whether entry `index` of `layout` lies in a gap.
    bool Lost(const diskfs::DirectoryLayout& layout, std::int32_t index) const;
    // The entries of `layout` lost with gap `gap` that come before the end
    // of the directory (as far as it can be read): the first and the last,
    // or false when there are none.
    bool LostWith(const diskfs::DirectoryLayout& layout, const std::uint8_t* area,
                  std::int32_t gap, std::int32_t* first, std::int32_t* last) const;
};

// Reads the selected disk's directory area into `area` sector by sector
// (zeros where nothing arrived) and maps what each sector brought.
void SalvageDirectory(d88::D88Image& image, std::uint8_t (&area)[diskfs::kDirectorySize],
                      DirectoryRead* read);

}  // namespace walk

#endif

// Writing D88: a disk's header and its record headers, byte for byte in the
// layout d88image.h describes, and the mending of headers older tools wrote
// wrongly. The writer fills what its caller gives it and opens nothing: the
// program decides where the bytes go.
//
// Older tools wrote a track table of 160 entries, a header of 0x2A0 bytes:
// the first record then starts at 0x2A0, and a reader of 164 entries takes
// that record's first 16 bytes (its ID, count, density, ...) for entries
// 160 to 163. Such a disk is known by its smallest non-zero entry among the
// first 160 being 0x2A0.
#ifndef D88_D88WRITER_H
#define D88_D88WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "d88image.h"

namespace d88 {

// The header of a disk of 160 track entries, the older tools' form.
constexpr std::int32_t kShortHeaderSize = 0x2A0;
constexpr std::int32_t kShortTrackSlots = 160;

// The fields of a disk header.
struct DiskHeaderFields {
    std::uint8_t name[kDiskNameSize + 1] = {};  // NUL-padded; byte 16 stays 0
    std::uint8_t writeProtect = 0;              // 0x00 or 0x10
    std::uint8_t media = 0;                     // 0x00 2D, 0x10 2DD, 0x20 2HD, 0x30 1D, 0x40 1DD
    std::uint32_t size = 0;                     // header and records, in bytes
    std::uint32_t table[kTrackSlots] = {};      // offsets from the disk's start; 0: no track
};

// The 688 header bytes of `fields` (the reserved bytes zero).
void EncodeDiskHeader(const DiskHeaderFields& fields, std::uint8_t (&out)[kDiskHeaderSize]);

// The 16 bytes of a record header (the reserved bytes zero; the data's
// position is not stored).
void EncodeRecordHeader(const RecordHeader& record, std::uint8_t (&out)[kSectorHeaderSize]);

// Where the bytes of disk `index` of `image` end: at the next disk, or for
// the last one of the table at the end of the file (at the disk after it
// when the table ended at 64 disks and more follow). -1 for an index
// outside the table.
std::int64_t DiskEnd(const D88Image& image, std::int32_t index);

// Where disk `index` ends when its size field is too small
// (D88Image::TracksPastSizeField): past its own tracks, at the first disk
// of the table that starts there or after (the "disks" the size fields
// found before it are its records). When none does, where its tracks end,
// with `*refind` set: the disks after it are to be found again from there
// (D88Image::TableFrom), those of the table were its records; unless its
// tracks end less than a disk header before the file does, where the file
// ends. `*covered` receives how many disks of the table it reaches over.
// DiskEnd when the size field is not too small. Selects disk `index`.
std::int64_t DiskEndPastSizeField(D88Image& image, std::int32_t index, std::int32_t* covered,
                                  bool* refind);

// The bytes of disk `index` of `image` as stored: up to DiskEnd, or up to
// `end` when one is given. False when they cannot all be read. `bytes` may
// be a buffer kept from disk to disk.
bool ReadDiskBytes(D88Image& image, std::int32_t index, std::vector<std::uint8_t>* bytes,
                   std::int64_t end = -1);

// The media byte of a media name ("2d", "2dd", "2hd", "1d", "1dd", any
// case); -1 for another name.
int MediaByte(const std::string& name);

// Whether the disk whose bytes begin at `disk` (`size` of them) has a
// 160-entry table.
bool HasShortTable(const std::uint8_t* disk, std::size_t size);

// One change made to a disk's bytes, for the program to say.
struct Mend {
    std::string what;  // "size field 348848 -> 348160", ...
};

// Mends the bytes of one disk in place (they may grow by 16): a 160-entry
// table becomes 164 (16 zero bytes inserted at 0x2A0, every offset and the
// size field 16 more, the records unchanged); a table entry pointing into
// the header or at or past the disk's end is cleared; a record count written
// big-endian is turned round; and, when `last` (no disk follows to be
// placed by it), the size field becomes the bytes the disk holds. Each
// change is appended to `mends`.
void MendDisk(std::vector<std::uint8_t>* disk, bool last, std::vector<Mend>* mends);

}  // namespace d88

#endif

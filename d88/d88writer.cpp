/*
 * Builds and mends D88 disk bytes. EncodeDiskHeader and EncodeRecordHeader lay out the headers in
 * the format the reader describes. DiskEnd and DiskEndPastSizeField decide where a disk's bytes
 * stop in an open D88Image, and ReadDiskBytes copies those bytes into a buffer. MendDisk then
 * rewrites that buffer in place and appends a line to `mends` for each kind of change.
 * DiskEndPastSizeField selects the disk it asks about, so it changes the image's selection.
 */
#include "d88writer.h"

#include <cctype>
#include <cstdint>
#include <cstring>

namespace d88 {

namespace {

// Little-endian; only the low 16 bits of `value` are kept.
void PutLe16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// The inverse of ReadLe32: byte i holds bits 8i to 8i+7.
void PutLe32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; i++) at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void EncodeDiskHeader(const DiskHeaderFields& fields, std::uint8_t (&out)[kDiskHeaderSize]) {
    std::memset(out, 0, sizeof out);
    // Copies exactly kDiskNameSize bytes of the name; no terminator is added, and the zeroing
    // above leaves the reserved bytes 0.
    std::memcpy(out + kDiskNameOffset, fields.name, kDiskNameSize);
    out[kWriteProtectOffset] = fields.writeProtect;
    out[kMediaTypeOffset] = fields.media;
    PutLe32(out + kDiskSizeOffset, fields.size);
    for (std::int32_t slot = 0; slot < kTrackSlots; slot++) {
        PutLe32(out + kTrackTableOffset + 4 * slot, fields.table[slot]);
    }
}

// The reserved bytes 0x09 to 0x0D come out zero. dataPosition is not written, since it is a place
// in the file and not a header field.
void EncodeRecordHeader(const RecordHeader& record, std::uint8_t (&out)[kSectorHeaderSize]) {
    std::memset(out, 0, sizeof out);
    out[kRecordCOffset] = record.id.c;
    out[kRecordHOffset] = record.id.h;
    out[kRecordROffset] = record.id.r;
    out[kRecordNOffset] = record.id.n;
    PutLe16(out + kRecordCountOffset, record.sectorCount);
    out[kRecordDensityOffset] = record.density;
    out[kRecordDeletedOffset] = record.deleted;
    out[kRecordStatusOffset] = record.status;
    PutLe16(out + kRecordLengthOffset, record.dataLength);
}

// -1 for an index outside the table. For example, with disks at 0, 1000 and 3000, disk 1 ends at
// 3000, and disk 2 ends at the file's end unless the table stopped at MaxDisks.
std::int64_t DiskEnd(const D88Image& image, std::int32_t index) {
    if (index < 0 || index >= image.DiskCount()) return -1;
    if (index + 1 < image.DiskCount()) return image.DiskOffset(index + 1);
    // A 65th disk is no part of the 64th.
    return image.TableEndReason() == TableEnd::MaxDisks ? image.TableEndOffset() : image.FileSize();
}

// Like DiskEnd, but it stretches the end over tracks that lie past the size field and skips the
// disks whose headers fall inside them. Example: disk 0 at 0 needs 5000, with disks at 3000 and
// 6000; this gives covered 1 and returns 6000.
std::int64_t DiskEndPastSizeField(D88Image& image, std::int32_t index, std::int32_t* covered,
                                  bool* refind) {
    *covered = 0;
    *refind = false;
    if (!image.SelectDisk(index)) return DiskEnd(image, index);
    const SizeFieldShortfall shortfall = image.TracksPastSizeField();
    if (shortfall.slots == 0) return DiskEnd(image, index);
    const std::int64_t tracksEnd = image.DiskOffset(index) + shortfall.needed;
    std::int32_t next = index + 1;
    while (next < image.DiskCount() && image.DiskOffset(next) < tracksEnd) next++;
    *covered = next - index - 1;
    if (next < image.DiskCount()) return image.DiskOffset(next);
    // No table disk lies past the tracks. When a whole disk header fits after them, `refind` tells
    // the caller that disks must be looked for again from there. Otherwise the disk takes the rest
    // of the file.
    if (tracksEnd + kDiskHeaderSize <= image.FileSize()) {
        *refind = true;
        return tracksEnd;
    }
    return image.FileSize();
}

bool ReadDiskBytes(D88Image& image, std::int32_t index, std::vector<std::uint8_t>* bytes,
                   std::int64_t end) {
    const std::int64_t start = image.DiskOffset(index);
    // A negative `end` means DiskEnd. The INT32_MAX bound exists because ReadBytes takes a 32-bit
    // length. Success requires every byte to arrive.
    if (end < 0) end = DiskEnd(image, index);
    if (start < 0 || end < start || end - start > INT32_MAX) return false;
    // (A buffer kept from disk to disk is not cleared: every byte is read.)
    bytes->resize(static_cast<std::size_t>(end - start));
    return image.ReadBytes(start, bytes->data(), static_cast<std::int32_t>(end - start)) ==
           end - start;
}

// Case-insensitive, so "2HD" gives 0x20. Any other name gives -1.
int MediaByte(const std::string& name) {
    std::string lower;
    for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "2d") return 0x00;
    if (lower == "2dd") return 0x10;
    if (lower == "2hd") return 0x20;
    if (lower == "1d") return 0x30;
    if (lower == "1dd") return 0x40;
    return -1;
}

// True when the smallest nonzero entry among the first kShortTrackSlots equals kShortHeaderSize,
// that is, the first track starts right after a short header. A table of all zeros gives false.
bool HasShortTable(const std::uint8_t* disk, std::size_t size) {
    if (size < static_cast<std::size_t>(kDiskHeaderSize)) return false;
    std::uint32_t smallest = 0;
    for (std::int32_t slot = 0; slot < kShortTrackSlots; slot++) {
        const std::uint32_t entry = ReadLe32(disk + kTrackTableOffset + 4 * slot);
        if (entry != 0 && (smallest == 0 || entry < smallest)) smallest = entry;
    }
    return smallest == static_cast<std::uint32_t>(kShortHeaderSize);
}

void MendDisk(std::vector<std::uint8_t>* disk, bool last, std::vector<Mend>* mends) {
    std::vector<std::uint8_t>& bytes = *disk;
    if (bytes.size() < static_cast<std::size_t>(kDiskHeaderSize)) return;
    auto entryAt = [&bytes](std::int32_t slot) {
        return ReadLe32(bytes.data() + kTrackTableOffset + 4 * slot);
    };
    auto setEntry = [&bytes](std::int32_t slot, std::uint32_t value) {
        PutLe32(bytes.data() + kTrackTableOffset + 4 * slot, value);
    };

    // 160 entries to 164: the records move 16 bytes on, and every offset
    // with them.
    if (HasShortTable(bytes.data(), bytes.size())) {
        // Inserted zeros make the header full size, and the new slots read 0, meaning no track.
        // Entries count from the disk's start, so each one shifts by the inserted length. A size
        // of 0 stays 0.
        bytes.insert(bytes.begin() + kShortHeaderSize, kDiskHeaderSize - kShortHeaderSize, 0);
        for (std::int32_t slot = 0; slot < kShortTrackSlots; slot++) {
            const std::uint32_t entry = entryAt(slot);
            if (entry != 0) setEntry(slot, entry + (kDiskHeaderSize - kShortHeaderSize));
        }
        const std::uint32_t size = ReadLe32(bytes.data() + kDiskSizeOffset);
        if (size != 0) {
            PutLe32(bytes.data() + kDiskSizeOffset, size + (kDiskHeaderSize - kShortHeaderSize));
        }
        mends->push_back({"a 160-entry track table rewritten as 164 (every offset and the size "
                          "field 16 more)"});
    }

    // The bytes the disk holds; for a disk another follows, its size field
    // places that one and is kept.
    const std::uint32_t size = ReadLe32(bytes.data() + kDiskSizeOffset);
    const std::uint64_t held = bytes.size();
    // Only the last disk's field is rewritten, and only when the byte count fits in 32 bits. The
    // end comes from `bytes` after any widening above.
    if (last && held <= UINT32_MAX && size != held) {
        PutLe32(bytes.data() + kDiskSizeOffset, static_cast<std::uint32_t>(held));
        mends->push_back({"size field " + std::to_string(size) + " -> " + std::to_string(held)});
    }

    // Entries that point into the header or at or past the disk's end lead
    // to no track.
    const std::uint64_t end = bytes.size();
    int cleared = 0;
    std::string firstCleared;
    for (std::int32_t slot = 0; slot < kTrackSlots; slot++) {
        const std::uint32_t entry = entryAt(slot);
        if (entry == 0) continue;
        // Any entry below 688 lands in the header. An entry at or past `end` has no record header
        // to start from.
        if (entry < static_cast<std::uint32_t>(kDiskHeaderSize) ||
            static_cast<std::uint64_t>(entry) >= end) {
            if (cleared == 0) {
                firstCleared = "slot " + std::to_string(slot) + " (" + std::to_string(entry) + ")";
            }
            setEntry(slot, 0);
            cleared++;
        }
    }
    if (cleared > 0) {
        mends->push_back({std::to_string(cleared) + (cleared == 1 ? " track entry" : " track entries") +
                          " pointing into the header or past the disk's end cleared (the first: " +
                          firstCleared + ")"});
    }

    // Record counts written big-endian (0x1000 for 16): a count whose low
    // byte is zero and whose high byte is not, turned round in every record
    // of its track.
    int turned = 0;
    // Slots that share an offset name one track, so each distinct offset is checked and turned
    // once.
    std::vector<std::uint32_t> seen;
    for (std::int32_t slot = 0; slot < kTrackSlots; slot++) {
        const std::uint32_t entry = entryAt(slot);
        if (entry == 0) continue;
        bool known = false;
        for (const std::uint32_t s : seen) known = known || s == entry;
        if (known) continue;
        seen.push_back(entry);
        std::uint64_t at = entry;
        if (at + kSectorHeaderSize > end) continue;
        const std::uint16_t count = ReadLe16(bytes.data() + at + kRecordCountOffset);
        // Example: a count of 0x1000 has a zero low byte, so it turns into 16. A count like 0x0010
        // or 0 is left alone.
        if ((count & 0xFF) != 0 || count == 0) continue;
        const std::uint16_t right = static_cast<std::uint16_t>(count >> 8);
        // Walks at most `right` records by their data lengths and stops before a header that would
        // pass the end. Records whose count differs are stepped over unchanged.
        for (std::int32_t i = 0; i < right && at + kSectorHeaderSize <= end; i++) {
            std::uint8_t* header = bytes.data() + at;
            if (ReadLe16(header + kRecordCountOffset) == count) PutLe16(header + kRecordCountOffset, right);
            at += static_cast<std::uint64_t>(kSectorHeaderSize) + ReadLe16(header + kRecordLengthOffset);
        }
        turned++;
    }
    if (turned > 0) {
        mends->push_back({"record counts written big-endian turned round in " + std::to_string(turned) +
                          (turned == 1 ? " track" : " tracks")});
    }
}

}  // namespace d88

/*
 * Builds D88 images in memory for tests. StandardDisk and FullDisk fill a Disk of tracks and
 * records; RecordAt, RemoveRecord, WriteDirectory and PutFileData change it in place; BuildDisk
 * then lays it out as a 688-byte header with its track table, followed by each track's records in
 * slot order, and BuildImage joins several disks. Edits must be made before BuildDisk, since the
 * offsets, counts and size field are all computed there. ChainImage does not use Disk: it writes
 * its overlapping records straight into a byte buffer.
 */
#include "image_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testimg {

namespace {

// Little-endian, low byte first: 0x1234 becomes 34 12. Both bytes must already lie inside `out`.
void PutLe16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Same little-endian order over four bytes: 0x00010203 becomes 03 02 01 00.
void PutLe32(Bytes& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

// 0x20 bytes of fixed fields plus a 4-byte table entry for each of the 164 slots: 32 + 656 = 688.
constexpr int kHeader = 688;
constexpr int kSlots = 164;

}  // namespace

// Byte j is (lsn * 31 + j * 7 + j / 256) mod 256. The j / 256 term keeps bytes 256 to 511 from
// repeating bytes 0 to 255, because 7 * 256 is a multiple of 256. The first two bytes are then
// overwritten with lsn, little-endian. For lsn 10: bytes 0 and 1 are 10 and 0, and byte 2 is (310
// + 14) mod 256 = 68.
Bytes SectorData(int lsn, int length) {
    Bytes data(static_cast<std::size_t>(length));
    for (int j = 0; j < length; j++) {
        data[static_cast<std::size_t>(j)] =
            static_cast<std::uint8_t>((lsn * 31 + j * 7 + (j >> 8)) & 0xFF);
    }
    if (length >= 2) {
        data[0] = static_cast<std::uint8_t>(lsn & 0xFF);
        data[1] = static_cast<std::uint8_t>(lsn >> 8);
    }
    return data;
}

// Logical sector = slot * 9 + R - 1, so slot 1, R 1 holds SectorData(9), the same numbering
// PutFileData uses.
Disk StandardDisk(int slots, const std::string& name) {
    Disk disk;
    disk.name = name;
    for (int slot = 0; slot < slots; slot++) {
        Track track;
        for (int r = 1; r <= 9; r++) {
            Record rec;
            rec.c = static_cast<std::uint8_t>(slot / 2);
            rec.h = static_cast<std::uint8_t>(slot % 2);
            rec.r = static_cast<std::uint8_t>(r);
            rec.n = 2;
            rec.data = SectorData(slot * 9 + r - 1);
            track.records.push_back(rec);
        }
        disk.tracks[slot] = track;
    }
    return disk;
}

// Returns the first record whose R matches. Both a missing slot (through at) and a missing record
// throw std::out_of_range.
Record& RecordAt(Disk& disk, int slot, int r) {
    for (Record& rec : disk.tracks.at(slot).records) {
        if (rec.r == r) return rec;
    }
    throw std::out_of_range("no such record");
}

// Removes every record with that R. The counts of the remaining records follow because BuildDisk
// takes the track's record count as the default; a count set explicitly stays as it was.
void RemoveRecord(Disk& disk, int slot, int r) {
    auto& recs = disk.tracks.at(slot).records;
    recs.erase(std::remove_if(recs.begin(), recs.end(),
                              [r](const Record& rec) { return rec.r == r; }),
               recs.end());
}

// Any size but 11 uses the 6-byte name. The name is cut to that width and padded with spaces,
// followed by the LSN (little-endian) and the sector count: for size 11, name at 0–7, LSN at 8–9,
// count at 10.
Bytes EntryBytes(int entrySize, const Entry& entry) {
    const std::size_t width = entrySize == 11 ? 8 : 6;
    Bytes raw(static_cast<std::size_t>(entrySize), 0x20);
    for (std::size_t i = 0; i < width && i < entry.name.size(); i++) {
        raw[i] = static_cast<std::uint8_t>(entry.name[i]);
    }
    PutLe16(raw, width, entry.lsn);
    raw[width + 2] = entry.sectors;
    return raw;
}

// The area is the 512-byte data of slot 0's records R 2 to 6. Offset 600, for example, lands at R
// 3, byte 88. Bytes written before an offset of 2,560 or more is reached stay written.
void PutDirectoryBytes(Disk& disk, int offset, const Bytes& raw) {
    for (std::size_t i = 0; i < raw.size(); i++) {
        const int at = offset + static_cast<int>(i);
        if (at >= 2560) throw std::out_of_range("past the directory area");
        Record& rec = RecordAt(disk, 0, 2 + at / 512);
        rec.data.at(static_cast<std::size_t>(at % 512)) = raw[i];
    }
}

// Entry i starts at 1 + i * entrySize, after the area's first byte. The end marker is written only
// when it fits inside the area and is otherwise dropped without an error.
void WriteDirectory(Disk& disk, int entrySize, const std::vector<Entry>& entries,
                    const Bytes& end, std::uint8_t fill) {
    PutDirectoryBytes(disk, 0, Bytes(2560, fill));
    int offset = 1;
    for (const Entry& entry : entries) {
        PutDirectoryBytes(disk, offset, EntryBytes(entrySize, entry));
        offset += entrySize;
    }
    if (!end.empty() && offset + static_cast<int>(end.size()) <= 2560) {
        PutDirectoryBytes(disk, offset, end);
    }
}

// LSN 10 maps to slot 1, R 2. A short last chunk overwrites only the front of its record and
// leaves the rest of the old data in place.
void PutFileData(Disk& disk, int lsn, const Bytes& data) {
    for (std::size_t done = 0; done < data.size(); done += 512, lsn++) {
        Record& rec = RecordAt(disk, lsn / 9, lsn % 9 + 1);
        const std::size_t n = std::min<std::size_t>(512, data.size() - done);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(done), n,
                    rec.data.begin());
    }
}

// Each slot's table entry is the output size at the moment its records start. Because std::map
// iterates in key order, tracks are laid out by ascending slot.
Bytes BuildDisk(const Disk& disk) {
    Bytes out(kHeader, 0);
    for (std::size_t i = 0; i < 16 && i < disk.name.size(); i++) {
        out[i] = static_cast<std::uint8_t>(disk.name[i]);
    }
    out[0x1A] = disk.writeProtect;
    out[0x1B] = disk.media;
    for (const auto& [slot, track] : disk.tracks) {
        if (slot < 0 || slot >= kSlots) throw std::out_of_range("slot");
        PutLe32(out, 0x20 + 4 * static_cast<std::size_t>(slot),
                static_cast<std::uint32_t>(out.size()));
        const auto total = static_cast<std::uint16_t>(track.records.size());
        for (const Record& rec : track.records) {
            Bytes head(16, 0);
            head[0] = rec.c;
            head[1] = rec.h;
            head[2] = rec.r;
            head[3] = rec.n;
            // An unset count defaults to the record count of this track, taken after any removals.
            PutLe16(head, 4, rec.count.value_or(total));
            head[6] = rec.density;
            head[7] = rec.deleted;
            head[8] = rec.status;
            PutLe16(head, 14,
                    rec.length.value_or(static_cast<std::uint16_t>(rec.data.size())));
            out.insert(out.end(), head.begin(), head.end());
            out.insert(out.end(), rec.data.begin(), rec.data.end());
        }
    }
    // Overrides are applied after all records are laid out, so they replace the real offsets
    // written above.
    for (const auto& [slot, value] : disk.tableOverride) {
        PutLe32(out, 0x20 + 4 * static_cast<std::size_t>(slot), value);
    }
    // Written last so that, unless overridden, it covers the header and every record.
    PutLe32(out, 0x1C,
            disk.sizeOverride.value_or(static_cast<std::uint32_t>(out.size())));
    return out;
}

// Disks are concatenated with no padding; each one's size field covers only itself.
Bytes BuildImage(const std::vector<Disk>& disks) {
    Bytes out;
    for (const Disk& disk : disks) {
        const Bytes one = BuildDisk(disk);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

// Truncates any existing file. The result reflects the stream state after the write, so a failed
// open or a short write gives false.
bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Bytes 0–2 are C, H and R, truncated to a byte. Byte i after that is (7C + 13H + 29R + i) mod
// 256: for C 1, H 0, R 3, byte 3 is 7 + 87 + 3 = 97.
Bytes Marked(int c, int h, int r, int length) {
    Bytes data(static_cast<std::size_t>(length));
    for (int i = 0; i < length; i++) {
        data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
            i == 0 ? c : i == 1 ? h : i == 2 ? r : (c * 7 + h * 13 + r * 29 + i) & 0xFF);
    }
    return data;
}

// Records go from R = sectors down to 1. The slot is 2C + H with two heads and C otherwise; the
// data size is 128 << n, so n 2 gives 512.
Disk FullDisk(int cylinders, int heads, int sectors, int n, std::uint8_t media) {
    Disk disk;
    disk.name = "FULL";
    disk.media = media;
    for (int c = 0; c < cylinders; c++) {
        for (int h = 0; h < heads; h++) {
            Track track;
            for (int r = sectors; r >= 1; r--) {
                Record record;
                record.c = static_cast<std::uint8_t>(c);
                record.h = static_cast<std::uint8_t>(h);
                record.r = static_cast<std::uint8_t>(r);
                record.n = static_cast<std::uint8_t>(n);
                record.data = Marked(c, h, r, 128 << n);
                track.records.push_back(record);
            }
            disk.tracks[heads == 2 ? 2 * c + h : c] = track;
        }
    }
    return disk;
}

// Sectors are laid out in C, then H, then R order, the same order FullDisk's layout formula gives.
Bytes FullRaw(int cylinders, int heads, int sectors, int n) {
    Bytes raw;
    for (int c = 0; c < cylinders; c++) {
        for (int h = 0; h < heads; h++) {
            for (int r = 1; r <= sectors; r++) {
                const Bytes sector = Marked(c, h, r, 128 << n);
                raw.insert(raw.end(), sector.begin(), sector.end());
            }
        }
    }
    return raw;
}

namespace {

// Slot 0's track in a chain image with files: sectors 1 to 6 of 512 bytes.
constexpr std::size_t kChainFirstTrack = 6;
// With files, slot 0 holds six records of 16 + 512 bytes. Every other slot's header follows those
// six, 16 bytes apart.
constexpr std::size_t kChainSector = 512;

}  // namespace

// Slot 1 of a disk with files lies at 688 + 6 * 528 = 3,856 bytes into the disk.
std::size_t ChainRecordOffset(const ChainShape& shape, int disk, int slot) {
    const std::size_t start = static_cast<std::size_t>(disk) * shape.diskSize + 688;
    if (!shape.files || slot == 0) return start + 16 * static_cast<std::size_t>(slot);
    return start + kChainFirstTrack * (16 + kChainSector) + 16 * static_cast<std::size_t>(slot - 1);
}

// The whole buffer starts as 0xFF, so the tail past the disks keeps 0xFF everywhere except its
// length fields. The disks are then zeroed.
Bytes ChainImage(const ChainShape& shape) {
    const std::size_t tailStart = static_cast<std::size_t>(shape.disks) * shape.diskSize;
    const std::size_t tailStride = 16 + static_cast<std::size_t>(shape.tailLength);
    Bytes image(tailStart + static_cast<std::size_t>(shape.tailRecords) * tailStride +
                    static_cast<std::size_t>(shape.tailCut),
                0xFF);
    std::fill(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(tailStart), std::uint8_t{0});
    auto put16 = [&](std::size_t at, std::uint32_t value) {
        image[at] = static_cast<std::uint8_t>(value);
        image[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        put16(at, value & 0xFFFF);
        put16(at + 2, value >> 16);
    };
    // Only the length field at offset 14 of each tail header is set; the cut header after the tail
    // stays all 0xFF.
    for (int i = 0; i < shape.tailRecords; i++) {
        put16(tailStart + static_cast<std::size_t>(i) * tailStride + 14, shape.tailLength);
    }
    for (int disk = 0; disk < shape.disks; disk++) {
        const std::size_t at = static_cast<std::size_t>(disk) * shape.diskSize;
        const std::string name = "CHAIN " + std::to_string(disk);
        std::memcpy(image.data() + at, name.data(), name.size());
        put32(at + 0x1C, shape.diskSize);
        for (int slot = 0; slot < shape.slots; slot++) {
            std::size_t record = ChainRecordOffset(shape, disk, slot);
            put32(at + 0x20 + 4 * static_cast<std::size_t>(slot), static_cast<std::uint32_t>(record - at));
            const std::size_t sectors = shape.files && slot == 0 ? kChainFirstTrack : 1;
            for (std::size_t r = 1; r <= sectors; r++) {
                image[record + 0] = static_cast<std::uint8_t>(slot / 2);
                image[record + 1] = static_cast<std::uint8_t>(slot % 2);
                // Count 0xFFFF marks every record.
                image[record + 2] = static_cast<std::uint8_t>(shape.files ? r : static_cast<std::size_t>(disk) + 1);
                image[record + 3] = shape.files ? 2 : 1;
                put16(record + 4, 0xFFFF);
                // Every record but the last in slot 0 states 512 bytes and moves the cursor past
                // its data.
                if (r < sectors) {
                    put16(record + 14, kChainSector);
                    record += 16 + kChainSector;
                }
            }
            // With the defaults (size 4096, hop 7), disk 0 slot 0 at 688 points to disk 7 slot 0
            // at 29,360, giving a length of 29,360 - 688 - 16 = 28,656.
            const std::size_t next =
                disk + shape.hop < shape.disks ? ChainRecordOffset(shape, disk + shape.hop, slot) : tailStart;
            const std::size_t length = next - record - 16;
            // The subtraction is unsigned, so a next record lying before this header wraps to a
            // huge value and the first test catches it.
            if (length > 0xFFFF || length < (shape.files ? kChainSector : 0)) {
                throw std::invalid_argument("a chain's hop is longer than a record can state, or too short for a sector");
            }
            put16(record + 14, static_cast<std::uint32_t>(length));
        }
        if (!shape.files) continue;
        // 232 entries of 11 bytes end at 1 + 2,552 = 2,553, inside the 2,560-byte area; 233 would
        // end at 2,564.
        if (shape.slots > 232) throw std::invalid_argument("more files than a directory holds");
        if (ChainRecordOffset(shape, disk, shape.slots) > at + shape.diskSize) {
            throw std::invalid_argument("a chain disk's records pass its size");
        }
        // The directory: sectors 2 to 6 of slot 0, whose data lie one after
        // another but for the record headers between them.
        Bytes area(2560, 0xFF);
        // Names cut at 8 bytes. File s is one sector at LSN 9s, which is R 1 of slot s.
        for (int slot = 0; slot < shape.slots; slot++) {
            const Bytes entry = EntryBytes(11, {"C" + std::to_string(disk) + "_" + std::to_string(slot),
                                                static_cast<std::uint16_t>(9 * slot), 1});
            std::copy(entry.begin(), entry.end(), area.begin() + 1 + 11 * slot);
        }
        // Area sector k goes into record R k + 2, skipping that record's 16-byte header.
        for (std::size_t sector = 0; sector < kChainFirstTrack - 1; sector++) {
            const std::size_t data = ChainRecordOffset(shape, disk, 0) + (sector + 1) * (16 + kChainSector) + 16;
            std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(sector * kChainSector), kChainSector,
                        image.begin() + static_cast<std::ptrdiff_t>(data));
        }
    }
    return image;
}

}  // namespace testimg

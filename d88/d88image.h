// Reader for D88 floppy-disk images.
//
// A D88 file is a sequence of whole disks stored back to back, with no file
// header and no disk count: each disk starts with a 688-byte disk header whose
// size field says how far the next disk's header lies. Each track slot of a
// disk's track table points at a run of sector records, each a 16-byte record
// header followed by the sector's data.
//
// Disk header, offsets from the disk's first byte, little-endian:
//
//   0x000  16 bytes   disk name, not necessarily zero-terminated
//   0x010  10 bytes   reserved
//   0x01A   1 byte    write protect (0x00 writable, 0x10 protected)
//   0x01B   1 byte    media type (0x00 2D, 0x10 2DD, 0x20 2HD, ...)
//   0x01C   4 bytes   disk size: bytes from this header to the next disk's
//   0x020 164 x 4     track table: offset of each slot's first record,
//                     counted from this disk's first byte; 0 = no track
//   0x2B0             end of header (688 bytes)
//
// Sector record header, offsets from the record's first byte:
//
//   0x00   C, H, R, N  sector ID: cylinder, head, record, size code
//   0x04   2 bytes     number of records in this track (repeated in each)
//   0x06   1 byte      density (0x00 MFM, 0x40 FM)
//   0x07   1 byte      deleted-data mark (0x10)
//   0x08   1 byte      controller status
//   0x09   5 bytes     reserved
//   0x0E   2 bytes     data length: bytes of data following this header
//   0x10               data
//
// The reader never prints and never allocates: one D88Image holds the open
// file, the offsets of up to 64 disks, the selected disk's header, the
// record lists of the selected disk's tracks, one per distinct track-table
// offset, each built the first time a slot with that offset is read, and
// the record headers read so far, by place.
#ifndef D88_D88IMAGE_H
#define D88_D88IMAGE_H

#include <cstdint>
#include <cstdio>

#include "platform/file_identity.h"

namespace d88 {

constexpr std::int32_t kDiskHeaderSize = 688;
constexpr std::int32_t kSectorHeaderSize = 16;
constexpr std::int32_t kMaxDisks = 64;
constexpr std::int32_t kTrackSlots = 164;
constexpr std::int32_t kDiskNameSize = 16;

constexpr std::int32_t kDiskNameOffset = 0x00;
constexpr std::int32_t kWriteProtectOffset = 0x1A;
constexpr std::int32_t kMediaTypeOffset = 0x1B;
constexpr std::int32_t kDiskSizeOffset = 0x1C;
constexpr std::int32_t kTrackTableOffset = 0x20;

constexpr std::int32_t kRecordCOffset = 0x00;
constexpr std::int32_t kRecordHOffset = 0x01;
constexpr std::int32_t kRecordROffset = 0x02;
constexpr std::int32_t kRecordNOffset = 0x03;
constexpr std::int32_t kRecordCountOffset = 0x04;
constexpr std::int32_t kRecordDensityOffset = 0x06;
constexpr std::int32_t kRecordDeletedOffset = 0x07;
constexpr std::int32_t kRecordStatusOffset = 0x08;
constexpr std::int32_t kRecordLengthOffset = 0x0E;

// The largest size code whose sector length, 128 << N, is a positive signed
// 32-bit value.
constexpr std::int32_t kMaxSizeCode = 23;

// The most records a walk over one track visits. The sector count field
// would allow 65,535, but no real track holds more than a few hundred (a 2HD
// track has about 10,400 bytes; each sector needs its ID and data fields and
// the gaps between them). Without a bound, an image of a few megabytes whose
// tracks state thousands of empty records could make a run take hours.
constexpr std::int32_t kMaxTrackRecords = 1024;

// What a record's controller status byte says (the values the dumping
// tools write); "unknown" for any other.
inline const char* StatusMeaning(std::uint8_t status) {
    switch (status) {
        case 0x10: return "deleted data";
        case 0xA0: return "ID CRC error";
        case 0xB0: return "data CRC error";
        case 0xE0: return "no address mark";
        case 0xF0: return "no data mark";
        default: return "unknown";
    }
}

// Sector ID as stored in a record header: cylinder, head, record, size code.
struct SectorId {
    std::uint8_t c;
    std::uint8_t h;
    std::uint8_t r;
    std::uint8_t n;
};

// Why the disk table ended where it did.
enum class TableEnd {
    FileEnd,      // fewer than 688 bytes where the next header would start
    MaxDisks,     // 64 disks found and another header is there: it is not read
    SmallSize,    // the last disk's size field is below one header
    OffsetLimit,  // the next disk would start past 2^31 - 1
};

// Tracks of the selected disk that lie past its size field (see
// D88Image::TracksPastSizeField).
struct SizeFieldShortfall {
    std::int32_t slots = 0;      // table entries leading to such tracks; 0: none
    std::int32_t firstSlot = -1;
    std::int32_t lastSlot = -1;
    std::int64_t needed = 0;     // the size that covers them, from the disk's start
};

// One record header as stored, and where its data lies in the file.
struct RecordHeader {
    SectorId id;
    std::uint16_t sectorCount;
    std::uint8_t density;
    std::uint8_t deleted;
    std::uint8_t status;
    std::uint16_t dataLength;
    std::int64_t dataPosition;
};

// What one sector of a run brought (see ReadSectorsEach).
struct PieceRead {
    std::int32_t offset;  // of the piece in the run
    std::int32_t length;  // the piece's length: a sector's, or the run's rest
    std::int32_t got;     // bytes that arrived, 0 to length
    bool found;           // a record with the sector's ID is there
    std::uint8_t deleted;  // the record's deleted-data mark, when found
    std::uint8_t status;   // the record's controller status, when found
};

inline std::uint16_t ReadLe16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t ReadLe32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) |
           (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

class D88Image {
public:
    D88Image();
    ~D88Image();
    D88Image(const D88Image&) = delete;
    D88Image& operator=(const D88Image&) = delete;

    // Opens `path` for binary reading and finds the disks it holds. A null
    // path only closes. Returns false when the file cannot be opened, or
    // cannot be positioned (a pipe). On Windows `path` is UTF-8, or, when it
    // is not valid UTF-8, in the system's code page.
    bool Open(const char* path);
    // Opens the `size` bytes at `data` as an image (a member of an archive,
    // read into memory): the same walk as over a file. The bytes must stay
    // in place until Close. Returns false for a null `data`.
    bool OpenMemory(const std::uint8_t* data, std::size_t size);
    bool Close();
    bool IsOpen() const { return file_ != nullptr || memory_ != nullptr; }
    // The image's bytes when it was opened from memory (OpenMemory), else
    // null: a reader of every byte (the digests) takes them where they lie.
    const std::uint8_t* MemoryBytes() const { return memory_; }
    // True after an Open that failed because the file, although it opened,
    // cannot be positioned.
    bool Unpositionable() const { return unpositionable_; }

    std::int32_t DiskCount() const { return diskCount_; }
    bool SelectDisk(std::int32_t index);
    std::int32_t CurrentDisk() const { return currentDisk_; }
    const char* DiskName() const { return diskName_; }
    std::int32_t MediaType() const { return mediaType_; }
    // The selected disk's write-protect byte, -1 when none is selected.
    std::int32_t WriteProtect() const { return writeProtect_; }
    // Size of the open image file in bytes, 0 when none is open.
    std::int64_t FileSize() const { return fileSize_; }

    // How the disk table ended, and the file offset where the walk stopped
    // looking: the next header's offset for FileEnd, MaxDisks and
    // OffsetLimit, the end of the last disk's header for SmallSize.
    TableEnd TableEndReason() const { return tableEnd_; }
    std::int64_t TableEndOffset() const { return tableEndOffset_; }
    // Disks after the last of the table, when it ended at MaxDisks: found
    // by their size fields as the table's are, counted the first time this
    // is asked (0 for any other end).
    std::int32_t DisksPastTable();
    // The number, in the file, of the table's disk 0: 0, or 64, 128, ...
    // after NextTable.
    std::int32_t FirstDiskNumber() const { return firstDisk_; }
    // When the table ended at MaxDisks, starts it over at the disk after
    // its last: the next 64 disks become disks 0 to 63 (FirstDiskNumber
    // says which they are in the file). False, the table unchanged, for
    // any other end.
    bool NextTable();
    // Starts the table over at `offset`: the disks the size fields find
    // from there become disks 0 to 63, numbered `firstNumber` on in the
    // file. False, nothing found, for an offset not within the file.
    bool TableFrom(std::int64_t offset, std::int32_t firstNumber);
    // Where the table's disk 0 lies: 0, or where TableFrom started it.
    std::int64_t TableStart() const { return tableStart_; }

    // A size field too small: table entries of the selected disk that
    // point past its size field (but within the file) at records of their
    // own slot (the first record's C and H are the slot's place, for a
    // double- or single-sided table) are the disk's tracks, and the field
    // is wrong, not the entries. Says where they lie and the size that
    // covers every record they hold; slots 0 when no entry is such. The
    // reader itself follows the size field, as the format does.
    SizeFieldShortfall TracksPastSizeField();

    // The identity of the open image file; false when none is open or the
    // system cannot tell.
    bool Identity(platform::FileIdentity* out) const;

    // File offset of disk `index`'s header, -1 for an index outside the table.
    std::int64_t DiskOffset(std::int32_t index) const;
    // The selected disk's size field, 0 when none is selected.
    std::uint32_t DiskSize() const { return diskSize_; }
    // The selected disk's track-table entry for `slot`, 0 when out of range.
    std::uint32_t TrackEntry(std::int32_t slot) const;

    void SetSectorRange(std::int32_t first, std::int32_t last);

    // Copies at most `room` bytes of the data of the first record with ID
    // (c, h, r, n) in track slot `slot`; returns the bytes that arrived.
    std::int32_t ReadSector(std::int32_t slot, std::int32_t c, std::int32_t h,
                            std::int32_t r, std::int32_t n, std::uint8_t* dest,
                            std::int32_t room);

    // Moves `length` bytes of consecutive sectors, starting with (c, h, r, n)
    // in `slot`; returns the bytes of the whole pieces moved before the first
    // missing or short sector. When `partial` is given, it receives the bytes
    // that a short sector ending the run copied after those (0 when the run
    // is whole or its last sector is missing), so that the caller knows
    // which bytes of `dest` were written.
    std::int32_t ReadSectors(std::int32_t slot, std::int32_t c, std::int32_t h,
                             std::int32_t r, std::int32_t n, std::uint8_t* dest,
                             std::int32_t length, std::int32_t* partial = nullptr);

    // Like ReadSectors, but goes on past a missing or short sector, for a
    // salvage: each sector's bytes land at their place in `dest` (bytes that
    // do not arrive are left as they were), and what each sector brought is
    // written to `pieces`, at most `room` of them, one per sector of the
    // run in order. Returns the number of pieces written. One lookup per
    // sector, as ReadSectors.
    std::int32_t ReadSectorsEach(std::int32_t slot, std::int32_t c, std::int32_t h,
                                 std::int32_t r, std::int32_t n, std::uint8_t* dest,
                                 std::int32_t length, PieceRead* pieces, std::int32_t room);

    // Writes the IDs of the records of `slot`, 4 bytes each, in storage order,
    // as many whole IDs as fit in `room` bytes; returns the bytes written.
    std::int32_t ReadSectorIds(std::int32_t slot, std::uint8_t* out,
                               std::int32_t room);

    // Copies the headers of the records a walk over `slot` visits, in
    // storage order, at most `room` of them; returns how many it copied.
    std::int32_t ReadRecordHeaders(std::int32_t slot, RecordHeader* out, std::int32_t room);

    // Copies up to `length` bytes from position `position` of the image
    // file; returns the bytes that arrived (for hashing the bytes as stored).
    std::int32_t ReadBytes(std::int64_t position, std::uint8_t* dest, std::int32_t length) {
        return ReadAt(position, dest, length);
    }

    // True when the walk over `slot` stopped at kMaxTrackRecords while the
    // track's records said more were to come.
    bool TrackCutAtBound(std::int32_t slot);

private:
    // Makes sure the record list of `slot` is built; false when the slot
    // holds no track that can be looked at.
    bool LoadTrack(std::int32_t slot);
    // Walks the track at disk offset `entry` and appends its records to the
    // record store as the list of `slot`.
    void BuildTrack(std::int32_t slot, std::uint32_t entry);
    bool SeekTo(std::int64_t position);
    // Finds the disks of the image from `start` on (0 for the image just
    // opened); false when it cannot be read at all.
    bool FindDisks(std::int64_t start = 0);
    // Copies up to `length` bytes from position `position` of the image;
    // returns the bytes that arrived.
    std::int32_t ReadAt(std::int64_t position, std::uint8_t* dest, std::int32_t length);
    // Reads the window's bytes from file position `position` on.
    // Reads the window's bytes from file position `position` on: `size`
    // bytes, at least kFillSize, at most the window.
    void FillWindow(std::int64_t position, std::int64_t size = kFillSize);
    // Copies `length` bytes from file position `position` through the
    // header window; returns the bytes that arrived.
    // When the window must move, it is filled with `ahead` bytes (the rest
    // of a run of sectors), or kFillSize if that is more.
    std::int32_t ReadThroughWindow(std::int64_t position, std::uint8_t* dest,
                                   std::int32_t length, std::int64_t ahead = 0);
    // ReadSector, with the bytes the caller will want next (see above).
    // `record`, when given, receives the record found (null when none).
    std::int32_t ReadSectorAhead(std::int32_t slot, std::int32_t c, std::int32_t h,
                                 std::int32_t r, std::int32_t n, std::uint8_t* dest,
                                 std::int32_t room, std::int64_t ahead,
                                 const RecordHeader** record = nullptr);
    // The sector after (slot, c, h, r) in a run: the next R, or the first R
    // of the next slot (H 0 then 1, C up by one after H 1).
    void NextInRun(std::int32_t* slot, std::int32_t* c, std::int32_t* h, std::int32_t* r) const;
    void ClearSelection();

    std::FILE* file_;
    const std::uint8_t* memory_;  // an image in memory, when file_ is null
    std::uint64_t memorySize_;
    std::int32_t currentDisk_;
    std::int32_t diskCount_;
    std::int32_t firstSector_;
    std::int32_t lastSector_;
    std::int64_t diskOffsets_[kMaxDisks];
    std::uint32_t diskSize_;
    std::int64_t diskOffset_;
    std::uint32_t trackTable_[kTrackSlots];
    std::int32_t mediaType_;
    std::int32_t writeProtect_;
    char diskName_[kDiskNameSize + 1];
    std::int64_t fileSize_;
    bool unpositionable_;
    std::int32_t firstDisk_;
    std::int64_t tableStart_;
    std::int32_t disksPast_;  // -1 until counted

    // A window onto the image file for walking record headers: each header
    // needs 16 bytes and the walk skips the data between them, which through
    // the stream would cost a seek (a system call) per record.
    // A run of sectors is read in one piece when it fits (the largest file
    // of the programs' disks spans 255 records, about 135 KB); otherwise
    // 64 KiB at a time, which serves many small files in a row.
    static constexpr std::int32_t kWindowSize = 262144;
    static constexpr std::int32_t kFillSize = 65536;
    // A record whose data reaches this far past what is read of it leaves
    // the next record's header beyond most of a filling: such records are
    // read a piece at a time, not through the window.
    static constexpr std::int32_t kFarRecord = kFillSize / 4;
    std::uint8_t window_[kWindowSize];
    std::int64_t windowStart_;
    std::int32_t windowLength_;

    TableEnd tableEnd_;
    std::int64_t tableEndOffset_;

    // The records a walk over each track of the selected disk visits, in
    // storage order: a list ends where the walk ends (a record stating 0
    // sectors, the record whose index is its own sector count - 1, the end
    // of the file, or kMaxTrackRecords). Each list is built once; slots whose
    // table entries hold the same offset share one list, so an image whose
    // slots all point at one long track costs one walk of it, not one per
    // slot change. There are at most 164 distinct offsets of at most 1,024
    // records each, so the store never runs out.
    //
    // A walk that reaches a record of a list already built, in a walk that
    // ended where the file or a record stating 0 sectors ends it (so that a
    // walk from there ends at the same place), takes that list's records
    // from there on without walking them again: a crafted table whose
    // slots each start one record further into one long track costs one
    // walk of it, not one per slot, and walks that start apart and meet
    // cost one walk of what they share. Copied after a walk's own records,
    // a list is at most 1,024 records still.
    struct TrackList {
        bool loaded;
        bool cutAtBound;
        // The walk ended at the end of the file or at a record stating 0
        // sectors, not by a record's index or by kMaxTrackRecords.
        bool endedByPosition;
        std::int32_t start;  // index of the first record in records_
        std::int32_t count;
        std::int32_t idStart;  // index of the first sorted ID in byId_
    };
    // The earlier list, of those that ended by position, that holds the
    // record whose header lies at `position`, and its index there; false
    // when none does. For places the table of places could not keep.
    bool ListHolding(std::int64_t position, std::int32_t* earlier, std::int32_t* from) const;
    // Ends the list of `slot`, whose walk has stored its first `have`
    // records and reached record `from` of the list of `earlier`, which
    // ended by position: the walk goes on as that list did, so the rest
    // is taken from it (copied after this walk's own records, or, with
    // none, the list is a run of the earlier one's), up to where this
    // walk's own index or kMaxTrackRecords ends it, and the IDs are
    // merged, not sorted again.
    void TakeRest(std::int32_t slot, std::int32_t have, std::int32_t earlier, std::int32_t from);
    // The record header at file position `position` as a walk judges it:
    // its fields, its data at position + 16, and a sector count of 0 when
    // the file ends before its 16 bytes do (a walk ends there as at a
    // record stating 0 sectors). `alone` reads a header not already in the
    // window by itself rather than moving the window for it. `entry`
    // receives the place's entry in the table, -1 when it is not kept.
    RecordHeader HeaderAt(std::int64_t position, bool alone, std::int32_t* entry);
    void ForgetPlaces();
    TrackList tracks_[kTrackSlots];
    std::int32_t recordsUsed_;
    std::int32_t idsUsed_;
    RecordHeader records_[kTrackSlots * kMaxTrackRecords];
    // For each list, its records' IDs in order (a list of its own, also for
    // a list that shares another's records): the packed ID (C, H, R, N
    // from the high byte down) in the upper 32 bits, the record's index in
    // the list in the lower, so that a binary search finds the first record
    // in storage order that has an ID. A lookup then costs the same in a
    // track of 1,024 records as in one of nine.
    std::uint64_t byId_[kTrackSlots * kMaxTrackRecords];

    // Every record header read, by its place in the file, for as long as
    // the image is open: whatever walk reaches a place (of any slot, of
    // any disk) takes the header from here, so that each is read and
    // judged once. Walks that meet after different starts, the same slot
    // of many disks carried by their data lengths into one shared run of
    // records past the disks, cost one read of that run, not one per
    // walk; a walk that meets a walked place reads nothing more from
    // there on. What a walk does with a record (where it ends, by its
    // index or by kMaxTrackRecords) stays the walk's own.
    //
    // An open-addressing table keyed by the place (the record's data
    // position less 16); kept to three quarters full, so that a look-up
    // that finds nothing probes a few entries. Once that full, headers
    // not in it are read again each time a walk reaches them, as without
    // the table: a walk is bounded all the same. Which entries hold a
    // header is a bitmap, so that a new image clears 8 KiB, not the
    // 1.5 MB of the table.
    static constexpr std::int32_t kPlaceBits = 16;
    static constexpr std::int32_t kPlaces = 1 << kPlaceBits;
    static constexpr std::int32_t kPlacesKept = kPlaces / 4 * 3;
    RecordHeader places_[kPlaces];
    std::uint64_t placeTaken_[kPlaces / 64];
    std::int32_t placesUsed_;

    // Which list of the selected disk holds each kept place, for lists
    // whose walks ended by position (the end of the file or a record
    // stating 0 sectors): a walk that reaches such a place goes on as that
    // list did, so it takes the rest from there (TakeRest) rather than
    // visiting every record again. The same slot of many disks carried
    // into one run past them, each disk's 163 walks meeting at its start,
    // then cost one walk of the run a disk and a copy for each other.
    // An entry speaks for the selection whose number it holds; a new
    // selection takes a new number, so none is cleared. Places not kept
    // (the table full) are walked as ever.
    std::uint32_t placeSelection_[kPlaces];
    std::int16_t placeSlot_[kPlaces];
    std::int16_t placeIndex_[kPlaces];
    std::uint32_t selection_;
};

}  // namespace d88

#endif

#include "d88image.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>

#include "platform/input_file.h"

namespace d88 {

namespace {

std::uint32_t PackedId(const SectorId& id) {
    return static_cast<std::uint32_t>(id.c) << 24 | static_cast<std::uint32_t>(id.h) << 16 |
           static_cast<std::uint32_t>(id.r) << 8 | id.n;
}

// Disk offsets are 32-bit signed file offsets: a disk header is never looked
// for past this.
constexpr std::int64_t kMaxDiskOffset = INT32_MAX;

// Track-table entries of 2^31 and above are treated as absent: as signed
// offsets they would point before the disk.
constexpr std::uint32_t kMaxTrackEntry = INT32_MAX;

}  // namespace

D88Image::D88Image()
    : file_(nullptr),
      memory_(nullptr),
      memorySize_(0),
      currentDisk_(-1),
      diskCount_(0),
      firstSector_(1),
      lastSector_(16),
      diskOffsets_(),
      diskSize_(0),
      diskOffset_(0),
      trackTable_(),
      mediaType_(-1),
      writeProtect_(-1),
      diskName_(),
      fileSize_(0),
      unpositionable_(false),
      firstDisk_(0),
      tableStart_(0),
      disksPast_(-1),
      windowStart_(0),
      windowLength_(0),
      tableEnd_(TableEnd::FileEnd),
      tableEndOffset_(0),
      tracks_(),
      recordsUsed_(0),
      idsUsed_(0),
      placeTaken_(),
      placesUsed_(0),
      selection_(1) {
    // The window, the two record stores and the table of places (about
    // 9 MB) are left as they are: each byte is written before it is read
    // (windowLength_, recordsUsed_, idsUsed_ and placeTaken_ say what holds
    // data; a place's selection number is written when it is taken), and
    // clearing them
    // here would touch every page of them at every start, which cost more
    // than extracting a small image.
}

D88Image::~D88Image() { Close(); }

void D88Image::ClearSelection() {
    diskOffset_ = -1;
    currentDisk_ = -1;
    mediaType_ = -1;
    writeProtect_ = -1;
    diskSize_ = 0;
    std::memset(diskName_, 0, sizeof diskName_);
    std::memset(trackTable_, 0, sizeof trackTable_);
    std::memset(tracks_, 0, sizeof tracks_);
    recordsUsed_ = 0;
    idsUsed_ = 0;
    // The lists go: no place may lead to them any more.
    if (++selection_ == 0) {
        std::memset(placeSelection_, 0, sizeof placeSelection_);
        selection_ = 1;
    }
}

bool D88Image::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    memory_ = nullptr;
    memorySize_ = 0;
    windowLength_ = 0;
    fileSize_ = 0;
    diskCount_ = 0;
    firstDisk_ = 0;
    tableStart_ = 0;
    disksPast_ = -1;
    tableEnd_ = TableEnd::FileEnd;
    tableEndOffset_ = 0;
    // Nothing of a closed image may serve a later read: the selection and
    // the headers read go with the file.
    ClearSelection();
    ForgetPlaces();
    return true;
}

bool D88Image::SeekTo(std::int64_t position) {
    if (position < 0) return false;
    if (position <= LONG_MAX) return std::fseek(file_, static_cast<long>(position), SEEK_SET) == 0;
    // fseek takes a long, which is 32 bits wide on some platforms; positions
    // here reach past 2^31 (a disk offset plus a track offset), so the seek
    // goes in steps that each fit.
    if (std::fseek(file_, LONG_MAX, SEEK_SET) != 0) return false;
    position -= LONG_MAX;
    while (position > 0) {
        const std::int64_t step = position < LONG_MAX ? position : LONG_MAX;
        if (std::fseek(file_, static_cast<long>(step), SEEK_CUR) != 0) return false;
        position -= step;
    }
    return true;
}

std::int32_t D88Image::ReadAt(std::int64_t position, std::uint8_t* dest, std::int32_t length) {
    if (position < 0 || length <= 0) return 0;
    if (memory_ != nullptr) {
        if (static_cast<std::uint64_t>(position) >= memorySize_) return 0;
        const std::uint64_t left = memorySize_ - static_cast<std::uint64_t>(position);
        const std::int32_t got =
            left < static_cast<std::uint64_t>(length) ? static_cast<std::int32_t>(left) : length;
        std::memcpy(dest, memory_ + position, static_cast<std::size_t>(got));
        return got;
    }
    if (file_ == nullptr || !SeekTo(position)) return 0;
    return static_cast<std::int32_t>(std::fread(dest, 1, static_cast<std::size_t>(length), file_));
}

void D88Image::FillWindow(std::int64_t position, std::int64_t size) {
    // An image in memory is read where it lies: a window would only copy
    // it once more (up to 256 KiB a filling).
    if (memory_ != nullptr) return;
    const std::int64_t fill = size < kFillSize ? kFillSize : size > kWindowSize ? kWindowSize : size;
    windowStart_ = position;
    windowLength_ = ReadAt(position, window_, static_cast<std::int32_t>(fill));
}

std::int32_t D88Image::ReadThroughWindow(std::int64_t position, std::uint8_t* dest,
                                         std::int32_t length, std::int64_t ahead) {
    if (memory_ != nullptr) return ReadAt(position, dest, length);
    const bool inside = position >= windowStart_ &&
                        position - windowStart_ + length <= windowLength_;
    if (!inside) FillWindow(position, ahead > length ? ahead : length);
    const std::int64_t available = windowStart_ + windowLength_ - position;
    const std::int32_t got = available < length ? static_cast<std::int32_t>(available) : length;
    if (got <= 0) return 0;
    std::memcpy(dest, window_ + (position - windowStart_), static_cast<std::size_t>(got));
    return got;
}

bool D88Image::Open(const char* path) {
    if (path == nullptr) return Close();
    // A second Open replaces the first image entirely.
    Close();
    unpositionable_ = false;
    const platform::Status opened = platform::OpenForReading(path, &file_);
    if (!opened.ok()) {
        // The reader tells why through its flag and errno, as the C
        // library's own open does.
        unpositionable_ = opened.kind() == platform::Status::Kind::Unpositionable;
        errno = unpositionable_ ? ESPIPE : opened.error() != 0 ? opened.error() : EINVAL;
        return false;
    }
    // Reads go through the reader's own window, or straight into the
    // caller's buffer: a stream buffer would only copy them once more.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    // Disks, tracks and sectors are reached by position, in any order. A
    // pipe or a terminal cannot be positioned: read from the front, such an
    // image would look empty. It is refused instead.
    if (std::fseek(file_, 0, SEEK_END) != 0) {
        Close();
        unpositionable_ = true;
        return false;
    }
    const long end = std::ftell(file_);
    fileSize_ = end > 0 ? end : 0;
    if (!FindDisks()) {
        // A path that opens but cannot be read at all, a directory on POSIX
        // systems, is no image: reported as a failed open rather than as an
        // image without disks.
        Close();
        return false;
    }
    return true;
}

bool D88Image::OpenMemory(const std::uint8_t* data, std::size_t size) {
    Close();
    unpositionable_ = false;
    if (data == nullptr) return false;
    memory_ = data;
    memorySize_ = size;
    fileSize_ = static_cast<std::int64_t>(size);
    FindDisks();
    return true;
}

bool D88Image::FindDisks(std::int64_t start) {
    std::int64_t offset = start;
    std::uint8_t header[kDiskHeaderSize];
    diskCount_ = 0;
    tableEnd_ = TableEnd::FileEnd;
    for (;;) {
        tableEndOffset_ = offset;
        if (ReadAt(offset, header, kDiskHeaderSize) != kDiskHeaderSize) {
            if (diskCount_ == 0 && file_ != nullptr && std::ferror(file_)) return false;
            break;
        }
        if (diskCount_ == kMaxDisks) {
            // The table holds 64 disks; a 65th header is there all the same.
            // It is not read, but the caller can say so.
            tableEnd_ = TableEnd::MaxDisks;
            break;
        }
        diskOffsets_[diskCount_] = offset;
        diskCount_++;
        const std::uint32_t size = ReadLe32(header + kDiskSizeOffset);
        // A size below one header would find the next header inside this
        // one (a size of 0 would find this disk again and again): the disk
        // counts, but nothing after it can be located.
        if (size < static_cast<std::uint32_t>(kDiskHeaderSize)) {
            tableEnd_ = TableEnd::SmallSize;
            tableEndOffset_ = offset + kDiskHeaderSize;
            break;
        }
        if (offset + size > kMaxDiskOffset) {
            tableEnd_ = TableEnd::OffsetLimit;
            tableEndOffset_ = offset + size;
            break;
        }
        offset += size;
    }
    return true;
}

std::int32_t D88Image::DisksPastTable() {
    if (tableEnd_ != TableEnd::MaxDisks) return 0;
    if (disksPast_ >= 0) return disksPast_;
    // The same walk as FindDisks', counting only: a header each, no more
    // than the file holds (2^31 bytes at most, a few million headers).
    std::int32_t count = 0;
    std::int64_t offset = tableEndOffset_;
    std::uint8_t header[kDiskHeaderSize];
    while (ReadThroughWindow(offset, header, kDiskHeaderSize) == kDiskHeaderSize) {
        count++;
        const std::uint32_t size = ReadLe32(header + kDiskSizeOffset);
        if (size < static_cast<std::uint32_t>(kDiskHeaderSize) || offset + size > kMaxDiskOffset) break;
        offset += size;
    }
    disksPast_ = count;
    return count;
}

bool D88Image::NextTable() {
    if (!IsOpen() || tableEnd_ != TableEnd::MaxDisks) return false;
    return TableFrom(tableEndOffset_, firstDisk_ + kMaxDisks);
}

bool D88Image::TableFrom(std::int64_t offset, std::int32_t firstNumber) {
    if (!IsOpen() || offset < 0 || offset >= fileSize_) return false;
    ClearSelection();
    firstDisk_ = firstNumber;
    tableStart_ = offset;
    disksPast_ = -1;
    FindDisks(offset);
    return true;
}

SizeFieldShortfall D88Image::TracksPastSizeField() {
    SizeFieldShortfall out;
    if (currentDisk_ < 0) return out;
    for (std::int32_t slot = 0; slot < kTrackSlots; slot++) {
        const std::uint32_t entry = trackTable_[slot];
        // (An entry equal to the size field is read as inside the disk, but
        // its records lie wholly past the field.)
        if (entry < diskSize_ || entry > kMaxTrackEntry) continue;
        // An offset met before has been walked: its track counts once.
        bool seen = false;
        for (std::int32_t other = 0; other < slot && !seen; other++) seen = trackTable_[other] == entry;
        if (seen) continue;
        std::int64_t position = diskOffset_ + entry;
        std::uint8_t header[kSectorHeaderSize];
        if (ReadThroughWindow(position, header, kSectorHeaderSize) != kSectorHeaderSize) continue;
        const std::uint8_t c = header[kRecordCOffset];
        const std::uint8_t h = header[kRecordHOffset];
        const bool ownPlace = (c == slot / 2 && h == slot % 2) || (c == slot && h == 0);
        const std::uint16_t count = ReadLe16(header + kRecordCountOffset);
        if (!ownPlace || count == 0) continue;
        // The end of the track's records, as a walk over them finds it (at
        // most kMaxTrackRecords of them, never past the file's end).
        for (std::int32_t i = 0; i < count && i < kMaxTrackRecords; i++) {
            // Through the window: a crafted table of many entries into one
            // long track costs a copy a header, not a system call.
            if (ReadThroughWindow(position, header, kSectorHeaderSize) != kSectorHeaderSize) break;
            const std::int64_t end = position + kSectorHeaderSize + ReadLe16(header + kRecordLengthOffset);
            position = end < fileSize_ ? end : fileSize_;
        }
        const std::int64_t needed = position - diskOffset_;
        if (out.slots == 0) out.firstSlot = slot;
        out.lastSlot = slot;
        out.slots++;
        if (needed > out.needed) out.needed = needed;
    }
    return out;
}

bool D88Image::Identity(platform::FileIdentity* out) const {
    // Bytes in memory are no file of the file system.
    return file_ != nullptr && platform::StreamIdentity(file_, out);
}

std::int64_t D88Image::DiskOffset(std::int32_t index) const {
    if (index < 0 || index >= diskCount_) return -1;
    return diskOffsets_[index];
}

std::uint32_t D88Image::TrackEntry(std::int32_t slot) const {
    if (slot < 0 || slot >= kTrackSlots) return 0;
    return trackTable_[slot];
}

bool D88Image::SelectDisk(std::int32_t index) {
    if (!IsOpen()) return false;
    ClearSelection();
    if (index < 0 || index >= diskCount_) return false;

    std::uint8_t header[kDiskHeaderSize];
    if (ReadAt(diskOffsets_[index], header, kDiskHeaderSize) != kDiskHeaderSize) return false;
    diskOffset_ = diskOffsets_[index];
    for (std::int32_t slot = 0; slot < kTrackSlots; slot++) {
        trackTable_[slot] = ReadLe32(header + kTrackTableOffset + 4 * slot);
    }
    mediaType_ = header[kMediaTypeOffset];
    writeProtect_ = header[kWriteProtectOffset];
    diskSize_ = ReadLe32(header + kDiskSizeOffset);
    for (std::int32_t i = 0; i < kDiskNameSize; i++) {
        const std::uint8_t byte = header[kDiskNameOffset + i];
        if (byte == 0) break;
        diskName_[i] = static_cast<char>(byte);
    }
    currentDisk_ = index;
    return true;
}

void D88Image::SetSectorRange(std::int32_t first, std::int32_t last) {
    firstSector_ = first;
    lastSector_ = last;
}

bool D88Image::LoadTrack(std::int32_t slot) {
    if (!IsOpen() || currentDisk_ < 0) return false;
    if (slot < 0 || slot >= kTrackSlots) return false;
    const std::uint32_t entry = trackTable_[slot];
    // An entry equal to the disk size still counts as inside the disk.
    if (entry == 0 || entry > kMaxTrackEntry || entry > diskSize_) return false;
    if (tracks_[slot].loaded) return true;
    // Another slot of the same offset has the list already.
    for (std::int32_t other = 0; other < kTrackSlots; other++) {
        if (tracks_[other].loaded && trackTable_[other] == entry) {
            tracks_[slot] = tracks_[other];
            return true;
        }
    }
    BuildTrack(slot, entry);
    return true;
}

bool D88Image::ListHolding(std::int64_t position, std::int32_t* earlier, std::int32_t* from) const {
    for (std::int32_t other = 0; other < kTrackSlots; other++) {
        const TrackList& list = tracks_[other];
        if (!list.loaded || !list.endedByPosition || list.count == 0) continue;
        // A walk's records lie in ascending order of position.
        const RecordHeader* first = records_ + list.start;
        const RecordHeader* last = first + list.count;
        const RecordHeader* at = std::lower_bound(
            first, last, position + kSectorHeaderSize,
            [](const RecordHeader& record, std::int64_t data) { return record.dataPosition < data; });
        if (at == last || at->dataPosition != position + kSectorHeaderSize) continue;
        *earlier = other;
        *from = static_cast<std::int32_t>(at - first);
        return true;
    }
    return false;
}

void D88Image::ForgetPlaces() {
    if (placesUsed_ == 0) return;
    std::memset(placeTaken_, 0, sizeof placeTaken_);
    placesUsed_ = 0;
}

RecordHeader D88Image::HeaderAt(std::int64_t position, bool alone, std::int32_t* kept) {
    const std::int64_t data = position + kSectorHeaderSize;
    // Fibonacci hashing: the top bits of the place times 2^64 / phi spread
    // places that lie a fixed stride apart over the whole table.
    auto entry = static_cast<std::uint32_t>((static_cast<std::uint64_t>(position) * std::uint64_t{0x9E3779B97F4A7C15u}) >>
                                            (64 - kPlaceBits));
    const auto taken = [this](std::uint32_t at) { return (placeTaken_[at / 64] >> (at % 64) & 1u) != 0; };
    for (; taken(entry); entry = (entry + 1) & (kPlaces - 1)) {
        if (places_[entry].dataPosition == data) {
            *kept = static_cast<std::int32_t>(entry);
            return places_[entry];
        }
    }
    *kept = -1;
    std::uint8_t header[kSectorHeaderSize];
    const bool inWindow = position >= windowStart_ &&
                          position - windowStart_ + kSectorHeaderSize <= windowLength_;
    const std::int32_t got = !inWindow && alone ? ReadAt(position, header, kSectorHeaderSize)
                                                : ReadThroughWindow(position, header, kSectorHeaderSize);
    RecordHeader record{};
    record.dataPosition = data;
    if (got == kSectorHeaderSize) {
        record.id = SectorId{header[kRecordCOffset], header[kRecordHOffset], header[kRecordROffset],
                             header[kRecordNOffset]};
        record.sectorCount = ReadLe16(header + kRecordCountOffset);
        record.density = header[kRecordDensityOffset];
        record.deleted = header[kRecordDeletedOffset];
        record.status = header[kRecordStatusOffset];
        record.dataLength = ReadLe16(header + kRecordLengthOffset);
    }
    if (placesUsed_ < kPlacesKept) {
        // `entry` is the free entry the look-up stopped at.
        places_[entry] = record;
        placeTaken_[entry / 64] |= std::uint64_t{1} << (entry % 64);
        placeSelection_[entry] = 0;
        placesUsed_++;
        *kept = static_cast<std::int32_t>(entry);
    }
    return record;
}

void D88Image::TakeRest(std::int32_t slot, std::int32_t have, std::int32_t earlier, std::int32_t from) {
    TrackList& list = tracks_[slot];
    const TrackList base = tracks_[earlier];
    const RecordHeader* rest = records_ + base.start;
    // The same walk from there, but for a record whose index in it is now
    // its own sector count - 1 (the walk ends after that one) or
    // kMaxTrackRecords (a record is there, one of the earlier list's, that
    // the track says belongs to it: the walk is cut).
    std::int32_t taken = 0;
    list.endedByPosition = true;
    for (std::int32_t k = from; k < base.count; k++) {
        const std::int32_t i = have + taken;
        if (i == kMaxTrackRecords) {
            list.cutAtBound = true;
            list.endedByPosition = false;
            break;
        }
        taken++;
        if (i == rest[k].sectorCount - 1) {
            list.endedByPosition = false;
            break;
        }
    }
    if (have == 0) {
        // Nothing of its own: the list is a run of the earlier one's records.
        list.start = base.start + from;
    } else {
        std::memcpy(records_ + recordsUsed_, rest + from, static_cast<std::size_t>(taken) * sizeof *rest);
        recordsUsed_ += taken;
    }
    list.count = have + taken;
    // This walk's own records' IDs, sorted, merged with the earlier list's
    // sorted IDs of the records taken, renumbered: an ID and index pair is
    // unique, and the own records come first, so equal IDs stay in storage
    // order.
    std::uint64_t own[kMaxTrackRecords];
    for (std::int32_t j = 0; j < have; j++) {
        own[j] = static_cast<std::uint64_t>(PackedId(records_[list.start + j].id)) << 32 |
                 static_cast<std::uint32_t>(j);
    }
    std::sort(own, own + have);
    std::uint64_t* ids = byId_ + list.idStart;
    std::int32_t written = 0;
    std::int32_t next = 0;
    for (std::int32_t j = 0; j < base.count; j++) {
        const std::uint64_t id = byId_[base.idStart + j];
        const auto index = static_cast<std::int32_t>(id & 0xFFFFFFFFu);
        if (index < from || index >= from + taken) continue;
        const std::uint64_t renumbered =
            (id & ~std::uint64_t{0xFFFFFFFFu}) | static_cast<std::uint32_t>(index - from + have);
        while (next < have && own[next] < renumbered) ids[written++] = own[next++];
        ids[written++] = renumbered;
    }
    while (next < have) ids[written++] = own[next++];
    idsUsed_ += written;
}

void D88Image::BuildTrack(std::int32_t slot, std::uint32_t entry) {
    std::int64_t position = diskOffset_ + entry;
    TrackList& list = tracks_[slot];
    list.loaded = true;
    list.cutAtBound = false;
    list.endedByPosition = false;
    list.start = recordsUsed_;
    list.count = 0;
    list.idStart = idsUsed_;
    // The walk reads each header and then, as files are read, the data
    // between them: started with the window near its end, it would move
    // the window on in mid-track and back again for the data. A track of
    // up to half a filling is walked and read within one.
    if (position < windowStart_ || position + kFillSize / 2 > windowStart_ + windowLength_) {
        FillWindow(position);
    }
    // Records far apart (a crafted data length of 64 KiB, say) would make
    // each header's read move the window, 64 KiB for 16 bytes: past a long
    // record, a header outside the window is read alone.
    std::uint16_t lastLength = 0;
    // The table entries of the places this walk read itself, to say that
    // they lead to this list when it ends by position.
    std::int32_t entries[kMaxTrackRecords];
    std::int32_t own = 0;
    bool taken = false;
    // The walk ends at a record stating 0 sectors (not listed), after the
    // record whose index is its own sector count - 1, or where the file ends.
    // Each record may state a different count; the one just read decides.
    for (std::int32_t i = 0;; i++) {
        std::int32_t kept = -1;
        const RecordHeader header = HeaderAt(position, lastLength > kFarRecord, &kept);
        if (i < kMaxTrackRecords) {
            // A place of a list that ended by position: the walk goes on as
            // that list did. A place kept in the table says so itself; one
            // the full table could not keep is looked for at the walk's
            // start among the lists (a table whose slots each start one
            // record further into one long track then costs one walk of
            // it, not one per slot).
            std::int32_t earlier = -1;
            std::int32_t from = 0;
            if (kept >= 0 && placeSelection_[kept] == selection_) {
                earlier = placeSlot_[kept];
                from = placeIndex_[kept];
            } else if (kept < 0 && i == 0) {
                ListHolding(position, &earlier, &from);
            }
            if (earlier >= 0) {
                TakeRest(slot, i, earlier, from);
                taken = true;
                break;
            }
        }
        if (header.sectorCount == 0) {
            list.endedByPosition = true;
            break;
        }
        if (i == kMaxTrackRecords) {
            // A record is there that the track says belongs to it.
            list.cutAtBound = true;
            break;
        }
        // Distinct offsets are at most 164, each list at most 1,024 long.
        records_[recordsUsed_++] = header;
        entries[i] = kept;
        own = i + 1;
        list.count = own;
        if (i == header.sectorCount - 1) break;
        position = header.dataPosition + header.dataLength;
        lastLength = header.dataLength;
    }
    if (list.endedByPosition) {
        for (std::int32_t i = 0; i < own; i++) {
            const std::int32_t kept = entries[i];
            if (kept < 0 || placeSelection_[kept] == selection_) continue;
            placeSelection_[kept] = selection_;
            placeSlot_[kept] = static_cast<std::int16_t>(slot);
            placeIndex_[kept] = static_cast<std::int16_t>(i);
        }
    }
    if (taken) return;
    std::uint64_t* ids = byId_ + list.idStart;
    idsUsed_ += list.count;
    for (std::int32_t i = 0; i < list.count; i++) {
        ids[i] = static_cast<std::uint64_t>(PackedId(records_[list.start + i].id)) << 32 |
                 static_cast<std::uint32_t>(i);
    }
    std::sort(ids, ids + list.count);
}

bool D88Image::TrackCutAtBound(std::int32_t slot) {
    return LoadTrack(slot) && tracks_[slot].cutAtBound;
}

std::int32_t D88Image::ReadSector(std::int32_t slot, std::int32_t c,
                                  std::int32_t h, std::int32_t r,
                                  std::int32_t n, std::uint8_t* dest,
                                  std::int32_t room) {
    return ReadSectorAhead(slot, c, h, r, n, dest, room, 0);
}

std::int32_t D88Image::ReadSectorAhead(std::int32_t slot, std::int32_t c, std::int32_t h,
                                       std::int32_t r, std::int32_t n, std::uint8_t* dest,
                                       std::int32_t room, std::int64_t ahead,
                                       const RecordHeader** record) {
    if (record != nullptr) *record = nullptr;
    if (room < 0 || !LoadTrack(slot)) return 0;
    // An ID byte holds 0 to 255: another value matches no record.
    for (const std::int32_t part : {c, h, r, n}) {
        if (part < 0 || part > 255) return 0;
    }
    const TrackList& list = tracks_[slot];
    const std::uint32_t wanted =
        PackedId(SectorId{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(h),
                          static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(n)});
    const std::uint64_t* ids = byId_ + list.idStart;
    const std::uint64_t* found =
        std::lower_bound(ids, ids + list.count, static_cast<std::uint64_t>(wanted) << 32);
    if (found != ids + list.count && (*found >> 32) == wanted) {
        const auto index = static_cast<std::int32_t>(*found & 0xFFFFFFFFu);
        const RecordHeader& stored = records_[list.start + index];
        if (record != nullptr) *record = &stored;
        const std::int32_t want = stored.dataLength < room ? stored.dataLength : room;
        // A record cut short by the end of the file yields what arrived.
        // A record whose data runs far past what is wanted puts the next
        // one out of the window's reach: its bytes are read alone, not a
        // window's worth of them.
        if (stored.dataLength - want > kFarRecord) return ReadAt(stored.dataPosition, dest, want);
        if (want <= kWindowSize) return ReadThroughWindow(stored.dataPosition, dest, want, ahead);
        return ReadAt(stored.dataPosition, dest, want);
    }
    return 0;
}

std::int32_t D88Image::ReadSectors(std::int32_t slot, std::int32_t c,
                                   std::int32_t h, std::int32_t r,
                                   std::int32_t n, std::uint8_t* dest,
                                   std::int32_t length, std::int32_t* partial) {
    if (partial != nullptr) *partial = 0;
    if (n < 0 || n > kMaxSizeCode || length < 0) return 0;
    const std::int32_t unit = 128 << n;
    std::int32_t total = 0;
    while (total < length) {
        const std::int32_t piece = length - total < unit ? length - total : unit;
        // The rest of the run, its record headers counted, is what the
        // window should hold when it has to move.
        const std::int64_t left = length - total;
        const std::int64_t ahead = left + (left / unit + 1) * kSectorHeaderSize;
        const std::int32_t got = ReadSectorAhead(slot, c, h, r, n, dest + total, piece, ahead);
        if (got < piece) {
            if (partial != nullptr) *partial = got;
            break;
        }
        total += piece;
        NextInRun(&slot, &c, &h, &r);
    }
    return total;
}

void D88Image::NextInRun(std::int32_t* slot, std::int32_t* c, std::int32_t* h,
                         std::int32_t* r) const {
    // Past a sector found, c, h and r are byte values and slot a valid
    // slot; past a missing one they may be anything a run of at most
    // INT32_MAX / 128 sectors reaches from there, far from overflowing.
    if (*r == lastSector_) {
        ++*slot;
        if (*h == 0) {
            *h = 1;
        } else {
            *h = 0;
            ++*c;
        }
        *r = firstSector_;
    } else {
        ++*r;
    }
}

std::int32_t D88Image::ReadSectorsEach(std::int32_t slot, std::int32_t c, std::int32_t h,
                                       std::int32_t r, std::int32_t n, std::uint8_t* dest,
                                       std::int32_t length, PieceRead* pieces,
                                       std::int32_t room) {
    if (n < 0 || n > kMaxSizeCode || length < 0 || room < 0) return 0;
    const std::int32_t unit = 128 << n;
    std::int32_t count = 0;
    for (std::int32_t total = 0; total < length && count < room; total += unit) {
        const std::int32_t piece = length - total < unit ? length - total : unit;
        const std::int64_t left = length - total;
        const std::int64_t ahead = left + (left / unit + 1) * kSectorHeaderSize;
        const RecordHeader* record = nullptr;
        const std::int32_t got = ReadSectorAhead(slot, c, h, r, n, dest + total, piece, ahead, &record);
        pieces[count++] = PieceRead{total, piece, got, record != nullptr,
                                    record != nullptr ? record->deleted : std::uint8_t{0},
                                    record != nullptr ? record->status : std::uint8_t{0}};
        if (length - total <= unit) break;
        NextInRun(&slot, &c, &h, &r);
    }
    return count;
}

std::int32_t D88Image::ReadSectorIds(std::int32_t slot, std::uint8_t* out,
                                     std::int32_t room) {
    if (room < 0 || !LoadTrack(slot)) return 0;
    const TrackList& list = tracks_[slot];
    std::int32_t written = 0;
    for (std::int32_t i = 0; i < list.count && room - written >= 4; i++) {
        const SectorId& id = records_[list.start + i].id;
        out[written + 0] = id.c;
        out[written + 1] = id.h;
        out[written + 2] = id.r;
        out[written + 3] = id.n;
        written += 4;
    }
    return written;
}

std::int32_t D88Image::ReadRecordHeaders(std::int32_t slot, RecordHeader* out,
                                         std::int32_t room) {
    if (room < 0 || !LoadTrack(slot)) return 0;
    const TrackList& list = tracks_[slot];
    const std::int32_t count = list.count < room ? list.count : room;
    for (std::int32_t i = 0; i < count; i++) out[i] = records_[list.start + i];
    return count;
}

}  // namespace d88

/*
 * Tells a Report what each disk of a D88 image holds and what is damaged. Inspect may first digest
 * the image and each disk (HashStored, DataSha1); then, for each disk, it gathers the header
 * facts, finds the geometry most tracks share, reports size-field problems, checks every readable
 * track with CheckTrack, passes on the directory verdict, lists tracks and, given a layout, reads
 * the directory entry by entry. Every anomaly goes through a Finder, which counts it; a track's
 * record faults are first grouped by TrackFindings. Records, SortedIds, DirectoryBuffer and
 * FileBuffer are shared by all these functions, so their contents last only until the next read
 * into them.
 */
#include "inspect.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diskfs/shift_jis.h"
#include "walk/file_bytes.h"

namespace inspect {

namespace {

using d88::RecordHeader;

// One track's record headers. CheckTrack, DataSha1, NotD88Reason and both passes of Inspect refill
// it, and Inspect hands it to report.Track.
RecordHeader Records[d88::kMaxTrackRecords];
// The IDs of Records packed by Packed and sorted, so that repeated IDs lie side by side.
std::uint32_t SortedIds[d88::kMaxTrackRecords];
// The directory area, filled either by ReadDirectoryArea or by SalvageDirectory.
std::uint8_t DirectoryBuffer[diskfs::kDirectorySize];
// The largest file an entry can describe: 255 sectors of 512 bytes.
std::uint8_t FileBuffer[255 * diskfs::kSectorSize];

// Size codes above 7 (16 KiB sectors) do not occur on floppy disks; they are
// reported as they are but not turned into a length.
constexpr std::int32_t kMaxRealSizeCode = 7;

// Passes each anomaly to the report and adds up its count. That sum is what Inspect returns, so a
// group of 40 wrong-ID records adds 40, not 1.
class Finder {
public:
    explicit Finder(Report& report) : report_(report) {}

    std::int32_t count() const { return count_; }

    // One anomaly, told as it is found.
    void operator()(AnomalyKind kind, std::int32_t slot, std::int32_t sector, const char* format,
                    ...) {
        Anomaly anomaly = Start(kind, slot, sector);
        std::va_list args;
        va_start(args, format);
        // The text is cut to the size of anomaly.text.
        std::vsnprintf(anomaly.text, sizeof anomaly.text, format, args);
        va_end(args);
        Tell(anomaly);
    }

    // The slot gives the cylinder as slot / 2 and the head as slot % 2, so slot 5 is C2 H1. Slot
    // -1, used for disk-wide findings, gives -1 for both.
    static Anomaly Start(AnomalyKind kind, std::int32_t slot, std::int32_t sector) {
        Anomaly anomaly{};
        anomaly.kind = kind;
        anomaly.slot = slot;
        anomaly.cylinder = slot >= 0 ? slot / 2 : -1;
        anomaly.head = slot >= 0 ? slot % 2 : -1;
        anomaly.sector = sector;
        anomaly.count = 1;
        return anomaly;
    }

    void Tell(const Anomaly& anomaly) {
        report_.Found(anomaly);
        count_ += anomaly.count;
    }

private:
    Report& report_;
    std::int32_t count_ = 0;
};

// The anomalies of the records of one track, gathered by kind and told
// once per kind when the track is done, in the order each kind first
// appeared: one occurrence as it is, more as one line that counts them.
class TrackFindings {
public:
    TrackFindings(Finder& find, std::int32_t slot, std::int32_t commonCode)
        : find_(find), slot_(slot), commonCode_(commonCode) {}

    // A track of hundreds of records of one kind of fault adds each of
    // them: only a group's first record is put in words, so the others
    // cost a count, not a call through a variable argument list.
    template <typename... Args>
    void Add(AnomalyKind kind, const d88::SectorId& id, const char* format, Args... args) {
        // The search is linear over the groups opened so far; at most one group is opened per
        // kind.
        Group* group = nullptr;
        for (std::int32_t i = 0; i < used_ && group == nullptr; i++) {
            if (groups_[i].first.kind == kind) group = &groups_[i];
        }
        // Only the first record of a kind formats its text, in Open; later records of that kind
        // only add their ID and a count.
        if (group == nullptr) group = Open(kind, id, format, args...);
        // IDs past the first kShownIds are counted but not kept.
        if (group->count < kShownIds) group->ids[group->count] = id;
        group->count++;
    }

    void Tell() {
        for (std::int32_t i = 0; i < used_; i++) {
            const Group& group = groups_[i];
            // A single occurrence keeps its own words and the sector (R) of its record.
            if (group.count == 1) {
                find_.Tell(group.first);
                continue;
            }
            // A group spans several records, so its sector is -1. Its IDs are capped at kShownIds,
            // and its text comes from GroupText.
            Anomaly anomaly = Finder::Start(group.first.kind, slot_, -1);
            anomaly.count = group.count;
            anomaly.idCount = group.count < kShownIds ? group.count : kShownIds;
            for (std::int32_t k = 0; k < anomaly.idCount; k++) anomaly.ids[k] = group.ids[k];
            GroupText(anomaly);
            find_.Tell(anomaly);
        }
        // Clearing the groups means a second Tell reports nothing twice.
        used_ = 0;
    }

private:
    struct Group {
        Anomaly first;
        std::int32_t count;
        d88::SectorId ids[kShownIds];
    };

    // A new group, its first record's words made of `format`.
    Group* Open(AnomalyKind kind, const d88::SectorId& id, const char* format, ...) {
        // groups_ holds 16 groups. CheckTrack adds seven kinds, and Add opens a group only for a
        // kind not yet seen, so the array is never outrun.
        Group* group = &groups_[used_++];
        group->first = Finder::Start(kind, slot_, id.r);
        group->first.idCount = 1;
        group->first.ids[0] = id;
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(group->first.text, sizeof group->first.text, format, args);
        va_end(args);
        // The count starts at zero because Add increments it right after Open returns, so the
        // first record gives a count of 1.
        group->count = 0;
        return group;
    }

    // What the records of a group have in common, said of them all.
    void GroupText(Anomaly& a) const {
        const std::size_t size = sizeof a.text;
        switch (a.kind) {
            case AnomalyKind::WrongId:
                std::snprintf(a.text, size, "have IDs whose C/H differ from the slot's C%d H%d",
                              a.cylinder, a.head);
                break;
            case AnomalyKind::SizeCode:
                std::snprintf(a.text, size, "have a size code other than the %d most sectors have",
                              commonCode_);
                break;
            case AnomalyKind::ShortData:
                std::snprintf(a.text, size, "hold fewer bytes than their size code says");
                break;
            case AnomalyKind::CutByFile:
                std::snprintf(a.text, size, "are cut by the end of the file");
                break;
            case AnomalyKind::Status:
                std::snprintf(a.text, size, "have a non-zero controller status");
                break;
            case AnomalyKind::Deleted:
                std::snprintf(a.text, size, "carry the deleted-data mark");
                break;
            case AnomalyKind::DuplicateId:
                std::snprintf(a.text, size, "repeat the ID of an earlier record; the first is used");
                break;
            // Any kind that CheckTrack does not group falls back to its name.
            default:
                std::snprintf(a.text, size, "%s", AnomalyName(a.kind));
                break;
        }
    }

    Finder& find_;
    std::int32_t slot_;
    std::int32_t commonCode_;
    // One group per kind a record can have.
    Group groups_[16];
    std::int32_t used_ = 0;
};

// Whether a slot's track can be looked at; when it cannot and `find` is
// given, the reason is reported.
bool TrackReadable(const d88::D88Image& image, std::int32_t slot, std::int64_t diskOffset,
                   Finder* find) {
    const std::uint32_t entry = image.TrackEntry(slot);
    // A zero entry means the slot has no track. It is not readable, and nothing is reported.
    if (entry == 0) return false;
    // An entry above 0x7FFFFFFF or past the disk's size field is refused. The check against the
    // file comes second, so each slot reports one reason.
    if (entry > 0x7FFFFFFFu || entry > image.DiskSize()) {
        if (find != nullptr) {
            (*find)(AnomalyKind::TrackPastDisk, slot, -1,
                    "track table entry %u lies past the disk (size field %u)", entry,
                    image.DiskSize());
        }
        return false;
    }
    // There must be room for at least one sector header between the track's start and the end of
    // the file; for example, an entry of 0x1000 on a disk at offset 0 needs the file to reach
    // 0x1000 + kSectorHeaderSize bytes.
    if (diskOffset + entry + d88::kSectorHeaderSize > image.FileSize()) {
        if (find != nullptr) {
            (*find)(AnomalyKind::TrackPastFile, slot, -1,
                    "track table entry %u lies past the end of the file", entry);
        }
        return false;
    }
    return true;
}

// Returns the index with the largest count. Ties go to the lowest index, because only a strictly
// larger count replaces the best: counts {0, 0, 3, 3} give 2, and all zeros give -1.
std::int32_t MostCommon(const std::int32_t* counts, std::int32_t size) {
    std::int32_t best = 0;
    for (std::int32_t i = 1; i < size; i++) {
        if (counts[i] > counts[best]) best = i;
    }
    return counts[best] > 0 ? best : -1;
}

// C, H, R and N fill the bytes from high to low. Equal IDs therefore pack equal, and a sort orders
// them by C, then H, then R, then N.
std::uint32_t Packed(const d88::SectorId& id) {
    return static_cast<std::uint32_t>(id.c) << 24 | static_cast<std::uint32_t>(id.h) << 16 |
           static_cast<std::uint32_t>(id.r) << 8 | id.n;
}

void CheckTrack(d88::D88Image& image, std::int32_t slot, const DiskFacts& facts,
                std::int32_t commonCode, Finder& find) {
    // At most kMaxTrackRecords headers are read; when the track states more, TrackCutAtBound tells
    // so below.
    const std::int32_t count = image.ReadRecordHeaders(slot, Records, d88::kMaxTrackRecords);
    if (count == 0) {
        find(AnomalyKind::EmptyTrack, slot, -1, "no sector record can be read");
        return;
    }
    if (image.TrackCutAtBound(slot)) {
        find(AnomalyKind::TooManyRecords, slot, -1,
             "the track states more than %d records; the rest are not read", count);
    }
    const std::int32_t c = slot / 2;
    const std::int32_t h = slot % 2;
    // Only the first record that disagrees with record 1 is reported, numbered from 1.
    for (std::int32_t i = 1; i < count; i++) {
        if (Records[i].sectorCount != Records[0].sectorCount) {
            find(AnomalyKind::CountsDisagree, slot, -1,
                 "records disagree on the sector count (%u in the first, %u in record %d)",
                 Records[0].sectorCount, Records[i].sectorCount, i + 1);
            break;
        }
    }
    TrackFindings track(find, slot, commonCode);
    for (std::int32_t i = 0; i < count; i++) {
        const RecordHeader& rec = Records[i];
        // Slot 3, for example, expects C1 H1; a record with any other C or H is grouped as
        // WrongId.
        if (rec.id.c != c || rec.id.h != h) {
            track.Add(AnomalyKind::WrongId, rec.id, "has the ID C%u H%u; the slot implies C%d H%d",
                      rec.id.c, rec.id.h, c, h);
        }
        // The size-code check is skipped when no record on the disk has a code of 7 or below
        // (commonCode is -1).
        if (commonCode >= 0 && rec.id.n != commonCode) {
            track.Add(AnomalyKind::SizeCode, rec.id, "has size code %u; most sectors have %d",
                      rec.id.n, commonCode);
        }
        // The expected length is 128 << N: code 1 means 256 bytes and code 2 means 512.
        if (rec.id.n <= kMaxRealSizeCode && rec.dataLength < (128 << rec.id.n)) {
            track.Add(AnomalyKind::ShortData, rec.id, "holds %u of %d bytes", rec.dataLength,
                      128 << rec.id.n);
        }
        const std::int64_t end = rec.dataPosition + rec.dataLength;
        if (end > image.FileSize()) {
            // Present counts the bytes from the record's data to the end of the file, or 0 when
            // the data starts at or past that end.
            const std::int64_t present =
                image.FileSize() > rec.dataPosition ? image.FileSize() - rec.dataPosition : 0;
            track.Add(AnomalyKind::CutByFile, rec.id,
                      "is cut by the end of the file: %lld of %u bytes present",
                      static_cast<long long>(present), rec.dataLength);
        }
        if (rec.status != 0) {
            track.Add(AnomalyKind::Status, rec.id, "has controller status 0x%02X (%s)",
                      rec.status, d88::StatusMeaning(rec.status));
        }
        if (rec.deleted != 0) {
            track.Add(AnomalyKind::Deleted, rec.id, "carries the deleted-data mark (0x%02X)",
                      rec.deleted);
        }
    }
    // Sorting the packed IDs puts repeats side by side. Each run longer than one is reported once:
    // sorted IDs A A A B give one DuplicateId for A, which appears 3 times.
    for (std::int32_t i = 0; i < count; i++) SortedIds[i] = Packed(Records[i].id);
    std::sort(SortedIds, SortedIds + count);
    for (std::int32_t i = 0; i < count;) {
        std::int32_t same = 1;
        while (i + same < count && SortedIds[i + same] == SortedIds[i]) same++;
        if (same > 1) {
            const std::uint32_t id = SortedIds[i];
            const d88::SectorId sector{static_cast<std::uint8_t>(id >> 24),
                                       static_cast<std::uint8_t>(id >> 16),
                                       static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id)};
            track.Add(AnomalyKind::DuplicateId, sector,
                      "appears %d times with the ID %u/%u/%u/%u; the first is used", same,
                      sector.c, sector.h, sector.r, sector.n);
        }
        i += same;
    }
    // The grouped record faults are told before the per-sector missing lines.
    track.Tell();
    // At most nine lines a track: told one by one.
    if (facts.sectorsPerTrack == diskfs::kSectorsPerTrack) {
        // Only on a disk whose common sectors-per-track equals diskfs::kSectorsPerTrack is each R
        // from 1 up to that count looked for among the records. Each R not found is reported with
        // its number as the sector.
        for (std::int32_t r = 1; r <= diskfs::kSectorsPerTrack; r++) {
            bool present = false;
            for (std::int32_t i = 0; i < count && !present; i++) present = Records[i].id.r == r;
            if (!present) find(AnomalyKind::MissingSector, slot, r, "missing");
        }
    }
}

void JudgeDirectory(d88::D88Image& image, Report& report) {
    // The directory-layout verdict for the selected disk, passed to the report as it stands.
    report.Fit(collect::JudgeDisk(image, true));
}

// `fileDigester`, when given, digests each file written (and starts over).
void ReadDirectory(d88::D88Image& image, const diskfs::DirectoryLayout& layout,
                   const Options& options, Digester* fileDigester, Report& report) {
    // One DigestSet reused for every entry. line.hashes points at it, so each entry's digests hold
    // only until the next entry is digested.
    DigestSet fileHashes;
    static walk::DirectoryRead salvaged;
    std::int32_t got = 0;
    std::int32_t scanned = 0;
    // With salvage, got sums the bytes of the pieces that were found, yet the whole area is
    // scanned. Without salvage, only the bytes read are scanned.
    if (options.salvage) {
        walk::SalvageDirectory(image, DirectoryBuffer, &salvaged);
        for (std::int32_t i = 0; i < salvaged.pieceCount; i++) got += salvaged.pieces[i].got;
        scanned = diskfs::kDirectorySize;
    } else {
        got = diskfs::ReadDirectoryArea(image, DirectoryBuffer);
        scanned = got;
    }
    // Only entries lying wholly within the scanned bytes are counted.
    const std::int32_t entries = diskfs::EntriesWithin(layout, scanned);
    report.BeginDirectory(layout.entrySize, got, entries);
    // The file names given out on this disk, for keepBoth.
    std::set<std::string> taken;
    // Names are compared by their FileNameKey, so two names that give the same key count as the
    // same file.
    auto key = [&options](const char* name) {
        char text[diskfs::kFileNameKeySize];
        diskfs::FileNameKey(name, options.windowsNames, text);
        return std::string(text);
    };
    diskfs::ForEachEntry(layout, DirectoryBuffer, scanned, [&](std::int32_t i, diskfs::EntryKind kind,
                                                                const diskfs::DirectoryEntry& entry) {
        // An entry inside a lost piece of the salvaged directory is left out of the report
        // altogether.
        if (options.salvage && salvaged.Lost(layout, i)) return;
        // Every entry starts as skipped with no bytes; only Extract entries change that.
        DirectoryLine line{i, &entry, Prediction::Skipped, 0, diskfs::NameResult::Same, nullptr,
                           nullptr};
        char fileName[diskfs::kFileNameSize] = {};
        char kept[diskfs::kKeptNameSize] = {};
        if (kind == diskfs::EntryKind::Extract) {
            // FileBuffer gets the bytes the extractor (or salvage) writes.
            if (options.salvage) {
                static walk::Salvage salvage;
                walk::SalvageRun(image, entry.slot, entry.cylinder, entry.head, entry.sector,
                                 diskfs::kSectorSizeCode, FileBuffer, entry.size, &salvage);
                line.bytesRead = salvage.bytesRead;
                // Missing when no sector was found, Salvaged when some damage remains, otherwise
                // Ok.
                line.prediction = !salvage.anyFound  ? Prediction::Missing
                                  : salvage.Damaged() ? Prediction::Salvaged
                                                      : Prediction::Ok;
                // With nothing found, one missing run covers the whole file; a file of size 0 gets
                // no run.
                if (!salvage.anyFound) {
                    // Nothing found: one missing run over the whole file.
                    salvage.runCount = entry.size > 0 ? 1 : 0;
                    salvage.runs[0] = {0, entry.size, walk::DamageKind::Missing, 0};
                }
                line.salvage = &salvage;
            } else {
                // As the extractors write it.
                line.bytesRead = walk::ReadFileBytes(image, entry.slot, entry.cylinder, entry.head,
                                                     entry.sector, diskfs::kSectorSizeCode,
                                                     FileBuffer, entry.size)
                                     .whole;
                // Missing when no byte was read, Short when fewer than the entry's size were read,
                // otherwise Ok.
                line.prediction = line.bytesRead == 0           ? Prediction::Missing
                                  : line.bytesRead < entry.size ? Prediction::Short
                                                                : Prediction::Ok;
            }
            // A missing file gets no digests; any other file is digested over entry.size bytes of
            // FileBuffer.
            if (fileDigester != nullptr && line.prediction != Prediction::Missing) {
                fileDigester->Update(FileBuffer, static_cast<std::size_t>(entry.size));
                fileHashes = fileDigester->Finish();
                line.hashes = &fileHashes;
            }
            // The naming result is decided for every Extract entry, but a file name is given only
            // to files that are not missing and not refused.
            line.naming = diskfs::MakeFileName(entry.name, options.windowsNames, fileName);
            if (line.prediction != Prediction::Missing &&
                line.naming != diskfs::NameResult::Refused) {
                line.fileName = fileName;
                // With keepBoth, a name whose key is already taken on this disk is replaced by a
                // KeptName candidate whose key is not, and the naming becomes Changed.
                if (options.keepBoth && taken.count(key(fileName)) != 0) {
                    diskfs::KeptName(
                        fileName,
                        [&](const char* candidate) { return taken.count(key(candidate)) != 0; },
                        kept);
                    line.fileName = kept;
                    line.naming = diskfs::NameResult::Changed;
                }
                // The final name is recorded so that later entries with the same key are renamed
                // in turn.
                taken.insert(key(line.fileName));
            }
        }
        report.Entry(line);
    });
}

}  // namespace

// The end starts at the disk header's size. Each non-zero entry below it pulls it down to that
// entry, but never below the current slot's own 4 bytes (start + 4). The loop stops at the first
// slot whose 4 bytes begin at or past the end. If an entry points at byte 0x200, for example, no
// slot whose table bytes start at 0x200 or later is counted.
std::int32_t TableSlots(const d88::D88Image& image) {
    // The table ends at the lowest entry met among the slots before that
    // end; the entries past it are the first track's bytes, not offsets.
    std::uint32_t end = d88::kDiskHeaderSize;
    std::int32_t slot = 0;
    for (; slot < d88::kTrackSlots; slot++) {
        const auto start = static_cast<std::uint32_t>(d88::kTrackTableOffset + 4 * slot);
        if (start >= end) break;
        const std::uint32_t entry = image.TrackEntry(slot);
        if (entry != 0 && entry < end) end = entry > start + 4 ? entry : start + 4;
    }
    return slot;
}

namespace {

// The whole file and each disk's bytes as stored, in one pass: each chunk
// read goes to the image's digests and to those of every disk it covers.
struct StoredHashes {
    DigestSet file;
    std::vector<DigestSet> disks;
    // For an image in memory: range 0 the image, range i + 1 disk i, taken
    // from here when disk i is reported (computed meanwhile, or then).
    std::unique_ptr<RangeDigests> pending;
};

// Each disk's range runs from its offset to its offset plus the size field, and it is cut at the
// end of the file. Digests are then either handed to rangeDigests, for an image in memory, or
// computed in one pass over the file.
StoredHashes HashStored(d88::D88Image& image, const Options& options, DigestKinds kinds) {
    const std::int32_t disks = image.DiskCount();
    std::vector<std::int64_t> begin(static_cast<std::size_t>(disks));
    std::vector<std::int64_t> end(static_cast<std::size_t>(disks));
    for (std::int32_t disk = 0; disk < disks; disk++) {
        image.SelectDisk(disk);
        const auto i = static_cast<std::size_t>(disk);
        begin[i] = image.DiskOffset(disk);
        // Cutting at the file's end means a size field larger than the file digests only the bytes
        // present.
        end[i] = std::min<std::int64_t>(begin[i] + image.DiskSize(), image.FileSize());
    }
    StoredHashes hashes;
    if (const std::uint8_t* bytes = image.MemoryBytes();
        bytes != nullptr && options.rangeDigests != nullptr) {
        // In memory: the image and each disk digested where they lie, the
        // program free to do them side by side, and the disks' while the
        // walk goes on.
        std::vector<ByteRange> ranges;
        ranges.push_back({bytes, static_cast<std::size_t>(image.FileSize())});
        for (std::size_t i = 0; i < begin.size(); i++) {
            ranges.push_back({bytes + begin[i], static_cast<std::size_t>(end[i] - begin[i])});
        }
        // The file's digests are taken at once. Each disk's is taken later, in Inspect, by Get(i +
        // 1); until then stored.disks holds empty sets.
        hashes.pending = options.rangeDigests(std::move(ranges), kinds);
        hashes.file = hashes.pending->Get(0);
        hashes.disks.resize(begin.size());
        return hashes;
    }
    std::vector<std::unique_ptr<Digester>> diskDigests;
    for (std::int32_t disk = 0; disk < disks; disk++) diskDigests.push_back(options.digests(kinds));
    const std::unique_ptr<Digester> fileDigest = options.digests(kinds);
    // The file is read in 1 MiB chunks. Each chunk goes to the image's digester, and its overlap
    // with each disk goes to that disk's digester: a chunk covering 0 to 1048576, with a disk from
    // 500000 to 2000000, gives bytes 500000 to 1048576 to that disk.
    static std::uint8_t chunk[1 << 20];
    for (std::int64_t at = 0; at < image.FileSize();) {
        const std::int32_t got = image.ReadBytes(at, chunk, static_cast<std::int32_t>(sizeof chunk));
        // The first failed or empty read ends the pass; the digests then cover only the bytes read
        // so far.
        if (got <= 0) break;
        fileDigest->Update(chunk, static_cast<std::size_t>(got));
        for (std::size_t i = 0; i < diskDigests.size(); i++) {
            const std::int64_t from = std::max(at, begin[i]);
            const std::int64_t to = std::min(at + got, end[i]);
            if (from < to) {
                diskDigests[i]->Update(chunk + (from - at), static_cast<std::size_t>(to - from));
            }
        }
        at += got;
    }
    hashes.file = fileDigest->Finish();
    for (auto& digest : diskDigests) hashes.disks.push_back(digest->Finish());
    return hashes;
}

// SHA-1 over the selected disk's sector records, which two dumps of one
// disk share whatever their headers say: for each slot before the table's
// end whose entry lies within the disk and the file, the records the walk
// visits, in stored order (stopping where a header would pass the disk's
// end), each as C, H, R, N, its data length (2 bytes, little-endian) and
// the data bytes present.
//
// Each record is hashed once, by where it lies, whatever slot reaches it:
// a crafted table whose slots point into one track (at one record or each
// a record further on) costs one pass over that track, not one per slot.
// Real disks never share records between slots, so they hash as if every
// slot counted.
std::string DataSha1(d88::D88Image& image, std::int64_t diskOffset, Digester* digest) {
    const std::int64_t diskEnd = diskOffset + image.DiskSize();
    const std::int32_t slots = TableSlots(image);
    static std::uint8_t data[65536];
    // The data positions already hashed, so a record that several slots reach is hashed only once.
    std::unordered_set<std::int64_t> hashed;
    for (std::int32_t slot = 0; slot < slots; slot++) {
        const std::uint32_t entry = image.TrackEntry(slot);
        // Skipped slots: those with no track, with an entry past the size field, or whose track
        // would start at or past the end of the file.
        if (entry == 0 || entry > image.DiskSize() || diskOffset + entry >= image.FileSize()) {
            continue;
        }
        const std::int32_t count = image.ReadRecordHeaders(slot, Records, d88::kMaxTrackRecords);
        for (std::int32_t i = 0; i < count; i++) {
            const RecordHeader& rec = Records[i];
            // A slot's records stop at the first one whose data starts past the disk's end.
            if (rec.dataPosition > diskEnd) break;
            if (!hashed.insert(rec.dataPosition).second) continue;
            // The data length goes in as two bytes, low byte first: a length of 256 gives 0x00
            // then 0x01.
            const std::uint8_t head[6] = {rec.id.c, rec.id.h, rec.id.r, rec.id.n,
                                          static_cast<std::uint8_t>(rec.dataLength & 0xFF),
                                          static_cast<std::uint8_t>(rec.dataLength >> 8)};
            digest->Update(head, sizeof head);
            if (const std::uint8_t* bytes = image.MemoryBytes()) {
                // In memory: the data present hashed where it lies.
                const std::int64_t left =
                    rec.dataPosition >= 0 ? image.FileSize() - rec.dataPosition : 0;
                const std::int64_t got = left < rec.dataLength ? left : rec.dataLength;
                if (got > 0) digest->Update(bytes + rec.dataPosition, static_cast<std::size_t>(got));
                continue;
            }
            // Read from the file, only the bytes ReadBytes returns are hashed.
            const std::int32_t got = image.ReadBytes(rec.dataPosition, data, rec.dataLength);
            if (got > 0) digest->Update(data, static_cast<std::size_t>(got));
        }
    }
    // Finish starts the digester over, so the one dataDigester serves every disk in turn.
    return digest->Finish().sha1;
}

}  // namespace

// The checks run in order, and the first that fails gives the reason; null means the file looks
// like a D88 image. The reason buffer is static and is overwritten by each call. Disk 0 is left
// selected.
const char* NotD88Reason(d88::D88Image& image) {
    static char reason[160];
    if (image.DiskCount() == 0) return "shorter than one disk header (688 bytes)";
    image.SelectDisk(0);
    const std::uint32_t size = image.DiskSize();
    const std::int32_t media = image.MediaType();
    if (size < static_cast<std::uint32_t>(d88::kDiskHeaderSize)) {
        std::snprintf(reason, sizeof reason, "the first disk's size field (%u) is below 688", size);
        return reason;
    }
    if (size > image.FileSize()) {
        std::snprintf(reason, sizeof reason,
                      "the first disk's size field (%u) is larger than the file (%lld bytes)", size,
                      static_cast<long long>(image.FileSize()));
        return reason;
    }
    // Only these five media byte values are accepted.
    if (media != 0x00 && media != 0x10 && media != 0x20 && media != 0x30 && media != 0x40) {
        std::snprintf(reason, sizeof reason,
                      "the media byte 0x%02X is none of a D88 disk's (0x00, 0x10, 0x20, 0x30, 0x40)",
                      static_cast<unsigned>(media));
        return reason;
    }
    const std::int32_t slots = TableSlots(image);
    for (std::int32_t slot = 0; slot < slots; slot++) {
        // A single readable record header in any slot before the table's end is enough.
        if (image.ReadRecordHeaders(slot, Records, 1) > 0) return nullptr;
    }
    return "no track slot leads to a readable sector record";
}

// These names also serve as the text of groups that GroupText has no words for; any value outside
// these cases gives "unknown".
const char* AnomalyName(AnomalyKind kind) {
    switch (kind) {
        case AnomalyKind::DiskSize: return "disk-size";
        case AnomalyKind::TrackPastDisk: return "track-past-disk";
        case AnomalyKind::TrackPastFile: return "track-past-file";
        case AnomalyKind::EmptyTrack: return "empty-track";
        case AnomalyKind::CountsDisagree: return "sector-counts-disagree";
        case AnomalyKind::WrongId: return "wrong-id";
        case AnomalyKind::SizeCode: return "size-code";
        case AnomalyKind::DuplicateId: return "duplicate-id";
        case AnomalyKind::MissingSector: return "missing-sector";
        case AnomalyKind::ShortData: return "short-data";
        case AnomalyKind::CutByFile: return "cut-by-file";
        case AnomalyKind::Status: return "status";
        case AnomalyKind::Deleted: return "deleted-data";
        case AnomalyKind::TooManyRecords: return "too-many-records";
        case AnomalyKind::TooManyDisks: return "too-many-disks";
    }
    return "unknown";
}

// Digests come first, because BeginImage takes the file's digests. The anomalies of all disks are
// then counted through one Finder, and their total is returned.
std::int32_t Inspect(d88::D88Image& image, const char* path, const Options& options,
                     Report& report) {
    StoredHashes stored;
    // The report decides which digest kinds are computed.
    const DigestKinds kinds = report.DigestsShown();
    std::unique_ptr<Digester> fileDigester;
    std::unique_ptr<Digester> dataDigester;
    if (options.digests != nullptr) {
        stored = HashStored(image, options, kinds);
        // One digester for every file and one for every disk's data_sha1,
        // each starting over when finished.
        if (options.directory != nullptr || options.diskDirectories != nullptr) {
            fileDigester = options.digests(kinds);
        }
        // data_sha1 needs SHA-1 alone.
        if (options.dataSha1) dataDigester = options.digests(kDigestSha1);
    }
    if (const char* reason = NotD88Reason(image)) report.NotD88(reason);
    report.BeginImage(path, image.FileSize(), options.digests != nullptr ? &stored.file : nullptr);
    Finder find(report);
    for (std::int32_t disk = 0; disk < image.DiskCount(); disk++) {
        DiskFacts facts{};
        std::string dataSha1;
        facts.index = disk;
        facts.offset = image.DiskOffset(disk);
        image.SelectDisk(disk);
        facts.name = image.DiskName();
        facts.media = image.MediaType();
        facts.writeProtect = image.WriteProtect();
        facts.sizeField = image.DiskSize();
        const std::int64_t inFile = image.FileSize() - facts.offset;
        // Bytes present are the lesser of what the file holds from the disk's offset and what the
        // size field says.
        facts.bytesPresent = inFile < facts.sizeField ? inFile : facts.sizeField;
        if (options.digests != nullptr) {
            const auto i = static_cast<std::size_t>(disk);
            // The disk's range digests sit at index i + 1, after the image's at index 0.
            if (stored.pending != nullptr) stored.disks[i] = stored.pending->Get(i + 1);
            facts.hashes = &stored.disks[i];
            if (options.dataSha1) {
                dataSha1 = DataSha1(image, facts.offset, dataDigester.get());
                facts.dataSha1 = &dataSha1;
            }
        }
        // Entries past the table's end are header bytes, not track slots.
        const std::int32_t slots = TableSlots(image);

        // First pass: the geometry most tracks share.
        std::int32_t perTrack[d88::kMaxTrackRecords + 1] = {};
        std::int32_t sizeCodes[kMaxRealSizeCode + 1] = {};
        // A first pass counts every slot with a non-zero entry as a track, even an unreadable one.
        // For readable tracks it keeps a histogram of record counts and of size codes up to 7: 77
        // tracks of 16 records and 3 of 26 give 16 sectors per track.
        for (std::int32_t slot = 0; slot < slots; slot++) {
            if (image.TrackEntry(slot) != 0) facts.tracks++;
            if (!TrackReadable(image, slot, facts.offset, nullptr)) continue;
            const std::int32_t count =
                image.ReadRecordHeaders(slot, Records, d88::kMaxTrackRecords);
            if (count > 0) perTrack[count]++;
            for (std::int32_t i = 0; i < count; i++) {
                if (Records[i].id.n <= kMaxRealSizeCode) sizeCodes[Records[i].id.n]++;
            }
        }
        const std::int32_t commonCount = MostCommon(perTrack, d88::kMaxTrackRecords + 1);
        const std::int32_t commonCode = MostCommon(sizeCodes, kMaxRealSizeCode + 1);
        // Code 1 gives 256-byte sectors and code 3 gives 1024; when no code was seen, sectors per
        // track and sector size are both 0.
        facts.sectorsPerTrack = commonCount > 0 ? commonCount : 0;
        facts.sectorSize = commonCode >= 0 ? 128 << commonCode : 0;
        report.BeginDisk(facts);

        const d88::SizeFieldShortfall shortfall = image.TracksPastSizeField();
        // At most one DiskSize anomaly is raised per disk: first a field below a header's size,
        // then a file too short for the field, then tracks lying past the field.
        if (facts.sizeField < static_cast<std::uint32_t>(d88::kDiskHeaderSize)) {
            find(AnomalyKind::DiskSize, -1, -1,
                 "the size field %u is smaller than a disk header; no later disk can be found",
                 facts.sizeField);
        } else if (facts.bytesPresent < facts.sizeField) {
            find(AnomalyKind::DiskSize, -1, -1,
                 "the size field says %u bytes, the file holds %lld of them", facts.sizeField,
                 static_cast<long long>(facts.bytesPresent));
        } else if (shortfall.slots > 0) {
            // Entries past the size field that lead to their own slot's
            // records tell that the field, not the entries, is wrong.
            find(AnomalyKind::DiskSize, -1, -1,
                 "the size field %u is too small by %lld bytes: the tracks of slots %d to %d lie past it",
                 facts.sizeField, static_cast<long long>(shortfall.needed - facts.sizeField),
                 static_cast<int>(shortfall.firstSlot), static_cast<int>(shortfall.lastSlot));
        }
        // The second pass reports why each unreadable slot cannot be read, and checks every
        // readable one.
        for (std::int32_t slot = 0; slot < slots; slot++) {
            if (TrackReadable(image, slot, facts.offset, &find)) {
                CheckTrack(image, slot, facts, commonCode, find);
            }
        }
        // This is reported only on the last disk that can be read, when the disk table ended
        // because the limit was reached.
        if (disk == d88::kMaxDisks - 1 && image.TableEndReason() == d88::TableEnd::MaxDisks) {
            find(AnomalyKind::TooManyDisks, -1, -1,
                 "the image holds more than %d disks; the %dth (offset %lld) and later are not read",
                 d88::kMaxDisks, d88::kMaxDisks + 1,
                 static_cast<long long>(image.TableEndOffset()));
        }
        // The directory verdict is given for every disk, whatever the options.
        JudgeDirectory(image, report);
        if (options.tracks) {
            report.BeginTracks();
            for (std::int32_t slot = 0; slot < slots; slot++) {
                if (!TrackReadable(image, slot, facts.offset, nullptr)) continue;
                // Records is read again for each slot and handed to the report as it stands.
                report.Track(slot, Records, image.ReadRecordHeaders(slot, Records, d88::kMaxTrackRecords));
            }
        }
        const diskfs::DirectoryLayout* directory = options.directory;
        if (options.diskDirectories != nullptr) {
            // Per-disk layouts take the place of the single one; disks past diskDirectoryCount get
            // no directory reading.
            directory = disk < options.diskDirectoryCount ? options.diskDirectories[disk] : nullptr;
        }
        if (directory != nullptr) ReadDirectory(image, *directory, options, fileDigester.get(), report);
        report.EndDisk();
    }
    // The total of all disks' anomalies, each group counted by its size.
    return find.count();
}

}  // namespace inspect

// What d88info finds in an image: each disk's facts, each anomaly, each
// track's sector IDs and, on request, the directory read with the
// extractors' own rules. Findings go to a Report as they are made; nothing
// is stored, so the program needs no memory beyond fixed buffers.
#ifndef INSPECT_INSPECT_H
#define INSPECT_INSPECT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d88/d88image.h"
#include "diskfs/directory.h"
#include "collect/fit.h"
#include "walk/extractor.h"
#include "walk/salvage.h"
#include "diskfs/file_name.h"
#include "platform/system.h"

namespace inspect {

using collect::FitFacts;
using collect::FitName;
using collect::LayoutEvidence;

// Digests of some bytes, in lower-case hexadecimal (CRC32 as 8 digits).
struct DigestSet {
    std::string crc32;
    std::string md5;
    std::string sha1;
    std::string sha256;
};

// Which digests are wanted, one bit each: a report computes only those it
// shows (the text report shows CRC32 and SHA-1 alone).
using DigestKinds = unsigned;
constexpr DigestKinds kDigestCrc32 = 1u;
constexpr DigestKinds kDigestMd5 = 2u;
constexpr DigestKinds kDigestSha1 = 4u;
constexpr DigestKinds kDigestSha256 = 8u;
constexpr DigestKinds kAllDigests = kDigestCrc32 | kDigestMd5 | kDigestSha1 | kDigestSha256;

// Computes digests of the bytes fed to it. Made by the program, from a
// maintained library: the inspection itself holds no digest code.
class Digester {
public:
    virtual ~Digester() = default;
    virtual void Update(const std::uint8_t* data, std::size_t size) = 0;
    // The digests it was made for, of the bytes fed since it was made or
    // last finished (the others left empty); it then starts over, so that
    // one digester serves every file of an image.
    virtual DigestSet Finish() = 0;
};
using DigesterMaker = std::unique_ptr<Digester> (*)(DigestKinds kinds);

// Bytes that lie in memory: the whole image, or one disk as stored.
struct ByteRange {
    const std::uint8_t* data;
    std::size_t size;
};
// The digests of some ranges, which the program may be computing on other
// threads while the inspection goes on: Get gives those of range `index`,
// waiting for them (or computing them) when they are not there yet. The
// ranges' bytes must stay in place while it lives.
class RangeDigests {
public:
    virtual ~RangeDigests() = default;
    virtual DigestSet Get(std::size_t index) = 0;
};
// Starts on the digests `kinds` of each range.
using RangeDigester = std::unique_ptr<RangeDigests> (*)(std::vector<ByteRange> ranges,
                                                       DigestKinds kinds);

struct DiskFacts {
    std::int32_t index;
    std::int64_t offset;
    const char* name;
    std::int32_t media;
    std::int32_t writeProtect;
    std::uint32_t sizeField;
    std::int64_t bytesPresent;  // of the size field's bytes, those in the file
    std::int32_t tracks;        // track slots whose table entry is not 0
    std::int32_t sectorsPerTrack;  // the count most tracks share; 0 if none
    std::int32_t sectorSize;       // the sector size most records share
    // With hashes: the disk's bytes as stored (from its header to its size
    // field, those present), and data_sha1, over its sector records alone.
    const DigestSet* hashes;
    const std::string* dataSha1;
};

enum class AnomalyKind {
    DiskSize,        // size field below a header, or past the end of the file
    TrackPastDisk,   // track-table entry past the disk's size field
    TrackPastFile,   // track-table entry past the end of the file
    EmptyTrack,      // no record can be read at the entry
    CountsDisagree,  // records of one track state different sector counts
    WrongId,         // C or H differ from what the slot implies
    SizeCode,        // N differs from the size code most sectors have
    DuplicateId,     // one ID on several records of a track
    MissingSector,   // a sector 1-9 missing from a track of a 9-sector disk
    ShortData,       // data shorter than the size code says
    CutByFile,       // data cut by the end of the file
    Status,          // non-zero controller status
    Deleted,         // deleted-data mark
    TooManyRecords,  // the walk stopped at its bound
    TooManyDisks,    // a 65th disk is there; it and later ones are not read
};

const char* AnomalyName(AnomalyKind kind);

// Anomalies of one kind on one track are told once: `count` occurrences,
// the IDs of the first three records concerned, and a text that speaks of
// them all. A crafted image whose slots all point at one long track would
// otherwise give millions of lines.
constexpr std::int32_t kShownIds = 3;

struct Anomaly {
    AnomalyKind kind;
    std::int32_t slot;  // -1 for the disk as a whole
    std::int32_t cylinder;
    std::int32_t head;
    std::int32_t sector;  // -1 when no single sector is meant
    std::int32_t count;   // occurrences this line stands for, 1 or more
    std::int32_t idCount;  // IDs in `ids`, at most kShownIds
    d88::SectorId ids[kShownIds];
    char text[160];
};

// What the extractor writes of an entry; Salvaged (with --salvage only):
// what salvage writes of a damaged file, every sector that is there.
enum class Prediction { Ok, Short, Missing, Skipped, Salvaged };

struct DirectoryLine {
    std::int32_t index;
    const diskfs::DirectoryEntry* entry;
    Prediction prediction;
    std::int32_t bytesRead;
    diskfs::NameResult naming;
    const char* fileName;  // what the extractor writes, when it writes
    // With hashes, for an entry with data: of the bytes the extractor
    // writes (zeros where sectors are missing).
    const DigestSet* hashes;
    // With salvage, for an entry not skipped: its damage (none for a whole
    // file; over the whole file for one of which nothing was found).
    const walk::Salvage* salvage = nullptr;
};

class Report {
public:
    virtual ~Report() = default;
    // Called first, for a file that does not look like a D88 image.
    virtual void NotD88(const char* reason) { static_cast<void>(reason); }
    // The digests the report shows; only those are computed.
    virtual DigestKinds DigestsShown() const { return kAllDigests; }
    // `hashes`: of the whole image file, or null.
    virtual void BeginImage(const char* path, std::int64_t fileSize, const DigestSet* hashes) = 0;
    virtual void BeginDisk(const DiskFacts& facts) = 0;
    virtual void Found(const Anomaly& anomaly) = 0;
    virtual void BeginTracks() = 0;
    virtual void Track(std::int32_t slot, const d88::RecordHeader* records, std::int32_t count) = 0;
    virtual void Fit(const FitFacts& fit) = 0;
    virtual void BeginDirectory(std::int32_t entrySize, std::int32_t bytesRead,
                                std::int32_t entries) = 0;
    virtual void Entry(const DirectoryLine& line) = 0;
    virtual void EndDisk() = 0;
    virtual void EndImage(std::int32_t anomalies) = 0;
};

struct Options {
    bool tracks = false;
    const diskfs::DirectoryLayout* directory = nullptr;
    // When set, disk i's directory is read with diskDirectories[i] (none
    // when that is null or i is not below diskDirectoryCount) in place of
    // `directory`: an image whose disks fit different programs.
    const diskfs::DirectoryLayout* const* diskDirectories = nullptr;
    std::int32_t diskDirectoryCount = 0;
    bool windowsNames = platform::kWindowsNames;
    // When set, hashes of the image, each disk and (with a directory) each
    // file are computed with what it makes.
    DigesterMaker digests = nullptr;
    // With `digests`, for an image in memory (D88Image::MemoryBytes): the
    // image's and the disks' digests computed by this, over the bytes where
    // they lie, when set.
    RangeDigester rangeDigests = nullptr;
    // With `digests`: each disk's data_sha1 too (the DAT needs none).
    bool dataSha1 = true;
    // With a directory: each file read as salvage reads it (every sector
    // that is there), its damage mapped; hashes are of those bytes. The
    // directory is read so too: the entries in its sectors that are there,
    // those that lie in missing bytes passed over (as d88ext --salvage).
    bool salvage = false;
    // Each entry's file named as d88ext names it: an entry whose file name
    // an earlier entry of its disk took is kept as "NAME (2)", ... (the
    // extractors let the later replace the earlier).
    bool keepBoth = false;
};

// Walks every disk of the open `image` and reports on it, starting with
// BeginImage(path, ...); returns the number of anomalies found.
std::int32_t Inspect(d88::D88Image& image, const char* path, const Options& options,
                     Report& report);

// Why the open image does not look like a D88 image, or null when it does:
// it does when the first disk's size field is at least 688 and at most the
// file's size, its media byte is one a D88 disk has (0x00, 0x10, 0x20,
// 0x30, 0x40), and some track slot leads to a readable sector record. A PNG,
// a text file or zeros are then called out instead of read as empty disks.
const char* NotD88Reason(d88::D88Image& image);

// The track slots a disk's table has room for: those before the lowest
// non-zero entry (among the slots before it), which is where the table and
// the header end. A 688-byte header gives all 164; one of 672 bytes, which
// some tools write, 160.
std::int32_t TableSlots(const d88::D88Image& image);

}  // namespace inspect

#endif

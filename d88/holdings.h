// What each output a disk converts to can hold, in one table: for each
// thing a D88 disk may carry that another form may not, whether the output
// keeps it, refuses it (nothing written without --lossy, its places said) or
// says it (written, with one line). Every conversion asks here; a new
// output is one more column, a new thing one more row.
#ifndef D88_HOLDINGS_H
#define D88_HOLDINGS_H

#include <cstdint>

namespace d88 {

// What a disk may carry.
enum class Feature : std::int32_t {
    Density,            // a record's density byte (FM 0x40, or 0x01 high in some tools)
    DeletedMark,        // a deleted-data mark
    Status,             // a controller status other than 0 (CRC errors, no mark, ...)
    IdNotPlace,         // C or H other than the track's place
    DuplicateId,        // a second record of one ID
    Numbering,          // sector numbers other than 1..S
    MixedTrack,         // sizes or counts that differ within a track or from the disk's
    ShortRecord,        // fewer bytes than its size code says
    LongRecord,         // more bytes than its size code says
    MissingSector,      // a sector 1..S a track lacks
    MissingTrack,       // a track slot empty between tracks
    TrackPastGeometry,  // cylinders past the count of the disk's kind
    DiskPast64,         // disks after the 64th of a file
    SizeField,          // a size field too small for the disk's own tracks
};
constexpr std::int32_t kFeatures = 14;

// Where a disk goes.
enum class Output : std::int32_t {
    Raw,        // a raw sector image
    Fdi,        // FDI: a raw image behind a 4,096-byte header
    OneDisk,    // a D88 of disks taken as they are (--disk, --split, --join, --fix)
    Merged,     // a D88 made of several dumps (--merge)
};
constexpr std::int32_t kOutputs = 4;

enum class Holding : std::int32_t {
    Kept,     // the output holds it as it is
    Refused,  // not written (its places said); --lossy writes it and says them
    Said,     // written, with a line saying it
};

// The table's row of one feature, and its words in the programs' lines.
struct FeatureRow {
    Feature feature;
    const char* name;
    Holding holding[kOutputs];
};

// Every row, in the order of Feature.
const FeatureRow* FeatureTable();

Holding HoldingOf(Feature feature, Output output);
const char* FeatureName(Feature feature);
const char* OutputName(Output output);

}  // namespace d88

#endif

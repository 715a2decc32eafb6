// HFE v1, the form HxC and FlashFloppy (Gotek) floppy emulators play: the
// cells of each track as a drive's head would meet them, so an HFE holds
// what a raw image cannot (FM tracks, deleted marks, CRC errors, any
// numbering, sizes and order of sectors), and not the D88 disk name.
//
// Layout, little-endian, in 512-byte blocks:
//
//   0x00  8  "HXCPICFE"            0x12  2  track list offset, in blocks
//   0x08  1  revision (0)          0x14  1  write allowed (0xFF yes, 0x00 no)
//   0x09  1  cylinders             0x15  1  step (0xFF single, 0x00 double)
//   0x0A  1  sides (1 or 2)        0x16  1  cylinder 0 side 0: 0x00 its own
//   0x0B  1  encoding (0x00 MFM,                encoding follows, 0xFF none
//            0x02 FM)              0x17  1  cylinder 0 side 0 encoding
//   0x0C  2  bit rate, kbit/s      0x18  1  cylinder 0 side 1: as 0x16
//   0x0E  2  rpm                   0x19  1  cylinder 0 side 1 encoding
//   0x10  1  interface mode        the rest of the block 0xFF
//   0x11  1  unused (1)
//
// Track list: per cylinder, its first block (2 bytes) and its length in
// bytes, both sides together (2 bytes). A cylinder's blocks hold side 0 in
// bytes 0-255 of each block and side 1 in bytes 256-511. Each byte is 8
// cells, the first in bit 0; a 1 cell is a flux transition. MFM: a clock
// cell then a data cell per bit. FM: each FM cell (clock, data alternating)
// as two cells, the first the transition. A side holds one turn: bit rate x
// 2 cells a second, so 12,500 bytes at 250 kbit/s and 300 rpm.
//
// Track layout written (IBM): gap 4a, sync, index mark, gap 1, then per
// sector an ID field (sync, 0xFE, C, H, R, N, CRC), gap 2, a data field
// (sync, 0xFB or 0xF8 deleted, 128 << N bytes, CRC), gap 3; gap bytes to
// the end of the turn. MFM sync is 12 x 0x00 then three 0xA1 with a clock
// cell missing (cells 0x4489); FM sync is 6 x 0x00 and a mark with clock
// 0xC7. The CRC is CRC-16-CCITT (0x1021, from 0xFFFF) over the mark (with
// the three 0xA1 in MFM) and the field, stored high byte first.
#ifndef D88_HFE_H
#define D88_HFE_H

#include <cstdint>
#include <string>
#include <vector>

#include "d88image.h"

namespace d88 {

constexpr std::int32_t kHfeBlock = 512;
constexpr std::uint8_t kHfeMfm = 0x00;
constexpr std::uint8_t kHfeFm = 0x02;

// What the caller asks of the HFE; 0 takes the disk's own.
struct HfeOptions {
    std::int32_t rpm = 0;       // 300 or 360
    std::int32_t rateKbps = 0;  // bit rate of the MFM cells
    bool doubleStep = false;    // a 40-cylinder disk in an 80-track drive
    bool lossy = false;         // write what refuses, cut, and say it
    bool planOnly = false;      // only the losses and the header's choices: no bytes
};

// Each thing of a D88 disk an HFE cannot hold as it is. Everything else
// (C, H, R, N as recorded, record order, duplicate IDs, mixed sizes, FM
// cylinder 0, deleted marks, CRC errors of ID and data, an ID without
// data) is kept.
enum class HfeFeature {
    DiskName,        // said: the HFE has no field for it
    ShortRecord,     // said: data shorter than 128 << N, padded with 0x00
    LongRecord,      // refused: bytes past 128 << N, which no read reaches
    NoAddressMark,   // refused: status 0xE0, nothing on a track says it
    OtherStatus,     // said: a status other than 0x00/0x10/0xA0/0xB0/0xF0
    DataOfNoData,    // said: bytes of a record whose status says no data mark
    MixedTrack,      // refused: FM and MFM records in one track (track's majority used)
    EncodingUnsaid,  // refused: a track whose encoding the header cannot say (off cylinder 0)
    PastTurn,        // refused: the sectors need more than a turn
    LostByCut,       // said (with --lossy): a sector cut off at the end of the turn
    MediaByte,       // said: a media byte other than the one the HFE reads back as
    WriteProtectByte,  // said: a write-protect byte other than 0x00 and 0x10 (HFE: allowed or not)
    DensityByte,     // said: a density byte other than 0x00 and 0x40 (0x01 high in some tools)
    CountField,      // said: a sector count field that is not the track's count of records
    MarkAndStatus,   // said: a deleted-mark byte and status that one data mark cannot both say
};

enum class Handling { Kept, Said, Refused };

// How an HFE output handles each feature: said, or refused unless lossy.
Handling HfeHandling(HfeFeature feature);

// Where a feature was met: cylinder and side, the record's ID when the
// feature is a record's, and a number of bytes (missing, extra, over the
// turn).
struct HfePlace {
    std::int32_t cylinder = 0;
    std::int32_t side = 0;
    bool hasId = false;
    SectorId id{};
    std::int64_t bytes = 0;
    std::int32_t value = -1;     // a byte-valued feature's byte in the disk (media)
    std::int32_t readBack = -1;  // and the byte the HFE is read back as
};

struct HfeLoss {
    HfeFeature feature;
    std::int32_t count = 0;
    std::vector<HfePlace> places;  // the first kHfePlacesKept
};
constexpr std::size_t kHfePlacesKept = 8;

// The words a program says a loss in: "KIND: COUNT place(s): PLACE, ...".
std::string HfeLossText(const HfeLoss& loss);

struct HfeWritten {
    std::vector<std::uint8_t> bytes;  // empty when refused
    std::vector<HfeLoss> losses;
    bool refused = false;  // a Refused feature met without lossy
    std::int32_t cylinders = 0;
    std::int32_t sides = 0;
    std::int32_t rateKbps = 0;
    std::int32_t rpm = 0;
    std::int32_t trackBytes = 0;  // of one side
    std::uint8_t encoding = kHfeMfm;
};

// Why a disk has no HFE at all (not a loss: nothing to write).
enum class HfeEncodeError { None, NoTrack, BadRate };

// Lays the selected disk of `image` as HFE.
HfeEncodeError EncodeHfe(D88Image& image, const HfeOptions& options, HfeWritten* out);

// Why an HFE file is refused.
enum class HfeReadError {
    None,
    CutShort,         // shorter than its header
    Signature,        // not "HXCPICFE"
    Version3,         // "HXCHFEV3": opcodes in the cells, not read
    ZeroCylinders,
    Sides,            // not 1 or 2
    TooManyTracks,    // more cylinders x sides than a D88's 164 slots
    TrackListPastEnd,
    TrackPastFile,    // a track's blocks reach past the file's end
    TrackTooLong,     // longer than any turn at the header's bit rate
    BitRate,          // a bit rate no drive turns at (below 100 or above 1000 kbit/s)
    TrackOverlaps,    // a track's blocks on the header, the track list or another track
};
std::string HfeReadErrorText(HfeReadError error);

struct HfeRead {
    std::vector<std::uint8_t> disk;  // one D88 disk
    std::int32_t cylinders = 0;
    std::int32_t sides = 0;
    std::int32_t rateKbps = 0;
    std::int32_t sectors = 0;
    std::int32_t badCrc = 0;  // sectors whose ID or data CRC is wrong
    std::int32_t badCylinder = 0;  // the track a track error names
};

// Reads an HFE file of `size` bytes into one D88 disk named `name`: a
// record per sector found, in the order met from the index.
HfeReadError DecodeHfe(const std::uint8_t* data, std::size_t size,
                       const std::uint8_t (&name)[kDiskNameSize + 1], HfeRead* out);

}  // namespace d88

#endif

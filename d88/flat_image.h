// Flat images: raw sector images and FDI, the forms floppy emulators and
// disk writers take.
//
// A raw image has no header: cylinder by cylinder, head by head, sectors 1
// to S, each sector's bytes. Only its size tells its geometry, and only for
// some sizes (several geometries share 327,680, 368,640 and 655,360 bytes).
//
// FDI: a 4,096-byte header, then a raw image. The header is eight 32-bit
// little-endian fields, then zeros:
//
//   0x00  0            0x10  sector size
//   0x04  type         0x14  sectors per track
//   0x08  header size  0x18  heads
//   0x0C  data size    0x1C  cylinders
//
// Type: 0x90 2HD 1.2 MB, 0x30 2HD 1.44 MB, 0x10 2DD, 0x50 2D (readers
// mostly ignore it; 0 for other geometries).
//
// A flat image holds a sector's bytes and nothing else: not its status
// from the dump (a CRC error), nor a deleted-data mark, nor a second record
// of one ID, nor sector numbers other than 1..S, nor C and H other than
// the track's place, nor tracks of another size, count or density. A disk
// that has any of these is flattened only with its losses listed, so that
// the program can refuse it or say each.
#ifndef D88_FLAT_IMAGE_H
#define D88_FLAT_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "d88image.h"
#include "holdings.h"

namespace d88 {

constexpr std::int32_t kFdiHeaderSize = 4096;
// No floppy disk lays flat in more (a 2.88 MB disk is 80 x 2 x 36 x 512):
// a disk whose tracks claim more is refused before anything is allocated.
constexpr std::int64_t kMaxFlatBytes = 16 << 20;
// What a sector holds once formatted; the filler for one with nothing.
constexpr std::uint8_t kFiller = 0xE5;

struct Geometry {
    std::int32_t cylinders = 0;
    std::int32_t heads = 0;
    std::int32_t sectors = 0;
    std::int32_t sectorSize = 0;

    std::int64_t Bytes() const {
        return static_cast<std::int64_t>(cylinders) * heads * sectors * sectorSize;
    }
    // "80x2x9x512".
    std::string Text() const;
};

// The common geometries a raw image of `bytes` bytes may have (none, one,
// or several when the size is shared).
std::vector<Geometry> GeometriesOfSize(std::int64_t bytes);

// Reads "CxHxSxBYTES"; false (with the reason) when it is not a geometry a
// D88 disk can hold: 1 to 82 cylinders of 1 or 2 heads (at most 164
// tracks), 1 to 255 sectors of 128 << N bytes (N 0 to 6).
bool ParseGeometry(const std::string& text, Geometry* out, std::string* reason);

// The media byte a disk of this geometry gets: 1D or 1DD single-sided, 2HD
// for 77 x 8 x 1024 and 80 x 15 or 18 x 512, 2DD for 80 cylinders, else 2D.
std::uint8_t MediaOfGeometry(const Geometry& geometry);

// The FDI header of a geometry, and its reading: false (with the reason)
// when the header is not FDI's or disagrees with the file's size.
void EncodeFdiHeader(const Geometry& geometry, std::uint8_t (&out)[kFdiHeaderSize]);
bool DecodeFdiHeader(const std::uint8_t* header, std::int64_t fileSize, Geometry* out,
                     std::string* reason);

// One kind of loss a flat image would suffer, with its places.
struct FlatLoss {
    Feature feature;                  // its row of the table of what outputs hold
    std::string kind;                 // "missing", "data CRC error (status 0xB0)", ...
    std::int32_t count = 0;           // sectors (or tracks) concerned
    std::vector<std::string> places;  // the first few: "slot 3 (C1 H1) sector 6"
};

// A disk laid flat.
struct FlatDisk {
    Geometry geometry;
    std::vector<std::uint8_t> bytes;  // the raw image, losses filled with 0xE5
    // Empty when the raw image holds the disk whole; the program asks the
    // table (holdings.h) which it refuses and which it says.
    std::vector<FlatLoss> losses;
    // Set when the disk's tracks are not all of one format: what was found
    // ("153 tracks of 16 x 256 MFM, 1 of 26 x 128 FM"); the majority is used.
    std::string mixedFormats;
    // Cylinders after the image's last track, filled with 0xE5 to the full
    // size of the disk's kind (first, count); count 0 when none.
    std::int32_t filledFrom = 0;
    std::int32_t filledCount = 0;
};

// A byte as the programs' lines show it: "0xB0".
std::string HexByte(std::uint8_t value);

// A loss as the programs say it: "KIND: COUNT place(s): PLACE, PLACE, ..."
// (the first few places; "..." when there are more).
std::string LossText(const FlatLoss& loss);

// Lays the selected disk of `image` flat. False (with the reason) when it
// holds no track of a size a flat image can take.
bool FlattenDisk(D88Image& image, FlatDisk* out, std::string* reason);

// The bytes of a D88 disk holding the raw image `raw` of geometry
// `geometry` (raw.size() == geometry.Bytes()): every sector a record with
// its C, H, R, N, the track's sector count, MFM, no mark, status 0; one
// table entry per cylinder for a single-sided geometry.
std::vector<std::uint8_t> BuildDiskFromFlat(const std::uint8_t* raw, const Geometry& geometry,
                                            const std::uint8_t (&name)[kDiskNameSize + 1],
                                            std::uint8_t media);

}  // namespace d88

#endif

// A file's bytes as the extractors write them, read once for every program
// that needs them (the extractors, d88info's prediction, d88cmp): the run of
// sectors from the file's first, a short sector ending the run with its own
// bytes, zeros for every byte that did not arrive, so that nothing of an
// earlier file shows in this one.
#ifndef WALK_FILE_BYTES_H
#define WALK_FILE_BYTES_H

#include <cstdint>

#include "d88/d88image.h"

namespace walk {

struct FileBytes {
    std::int32_t whole;    // bytes of whole sectors read before the first missing or short one
    std::int32_t partial;  // a short sector's bytes after them
};

// Fills `dest` with `length` bytes from sector (c, h, r, n) of `slot` on,
// as described above. Nothing arrived when whole and partial are both 0.
inline FileBytes ReadFileBytes(d88::D88Image& image, std::int32_t slot, std::int32_t c,
                               std::int32_t h, std::int32_t r, std::int32_t n, std::uint8_t* dest,
                               std::int32_t length) {
    FileBytes read{0, 0};
    if (length <= 0) return read;
    read.whole = image.ReadSectors(slot, c, h, r, n, dest, length, &read.partial);
    const std::int32_t brought = read.whole + read.partial;
    for (std::int32_t i = brought; i < length; i++) dest[i] = 0;
    return read;
}

}  // namespace walk

#endif

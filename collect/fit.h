// Which directory layout a disk fits: the verdict d88info reports, and the
// layout d88ext and the page read a disk with when left to choose. One
// rule, here, for every program.
#ifndef COLLECT_FIT_H
#define COLLECT_FIT_H

#include <cstdint>

#include "d88/d88image.h"
#include "diskfs/directory.h"
#include "walk/extractor.h"

namespace collect {

// What one directory layout makes of a disk's directory area, to tell which
// program the disk is for. Blank entries (an empty name and no sectors, as
// in a directory area filled with zero bytes) are not counted.
struct LayoutEvidence {
    std::int32_t entries;          // entries before the end, skipped ones included
    std::int32_t unreadableNames;  // empty, or with bytes that are not Shift_JIS text
    std::int32_t skipped;          // readable names beginning with COM
    std::int32_t filesFound;       // readable names whose first sector is found
    std::int32_t filesWhole;       // of those, the ones found whole
};

enum class FitVerdict { Ext8, Ext6, Either, Neither };
const char* FitName(FitVerdict verdict);

// The scoring rule. A layout's score counts the entries with a readable name
// that are either skipped or whose data is found (whole or short). A layout
// reads well when its score is above 0 and at least half of its entries
// have readable names. One layout reads well: the disk fits its program.
// Both: the higher score, `either` when they are equal. Neither: `either`
// when neither layout finds any entry (an empty directory), else `neither`.
// A directory area from which not one entry can be read fits `neither`.
FitVerdict JudgeFit(std::int32_t bytesRead, const LayoutEvidence& ext8,
                    const LayoutEvidence& ext6);

struct FitFacts {
    std::int32_t bytesRead;  // of the 2,560-byte directory area
    LayoutEvidence ext8;     // 11-byte entries
    LayoutEvidence ext6;     // 9-byte entries
    FitVerdict verdict;
};

// Reads the selected disk's directory both ways and judges which layout it
// fits. Without `wholeFiles` only each file's first sector is read, which is
// all the verdict needs (filesWhole is then 0).
FitFacts JudgeDisk(d88::D88Image& image, bool wholeFiles);

// The layout a disk is read with when the program is left to choose
// (d88ext's --layout auto, d88cmp, the web page): by the selected disk's
// verdict, 11-byte entries for d88ext8 and for either (with a warning when
// entries were found both ways), 9-byte entries for d88ext6; for neither,
// no layout and the reason, which the user is told.
walk::DiskChoice ChooseLayout(d88::D88Image& image);

}  // namespace collect

#endif

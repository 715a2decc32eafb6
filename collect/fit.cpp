#include "fit.h"

#include "diskfs/shift_jis.h"

namespace collect {

namespace {

// The directory area being judged, and a file's bytes (an entry describes
// at most 255 sectors): fixed, as everything the programs read.
std::uint8_t DirectoryBuffer[diskfs::kDirectorySize];
std::uint8_t FileBuffer[255 * diskfs::kSectorSize];

// A blank entry is unused space, not an entry: an empty name with no
// sectors (a zero-filled area), or all spaces (an area filled with spaces,
// which d88ext8 reads as an empty directory).
bool IsBlank(const diskfs::DirectoryLayout& layout, std::int32_t index,
             const diskfs::DirectoryEntry& entry) {
    if (entry.name[0] == '\0' && entry.size == 0) return true;
    const std::uint8_t* raw = DirectoryBuffer + 1 + index * layout.entrySize;
    for (std::int32_t i = 0; i < layout.entrySize; i++) {
        if (raw[i] != 0x20) return false;
    }
    return true;
}

std::int32_t Score(const LayoutEvidence& e) { return e.skipped + e.filesFound; }

bool ReadsWell(const LayoutEvidence& e) {
    return Score(e) > 0 && 2 * e.unreadableNames <= e.entries;
}

// Reads the directory area already in DirectoryBuffer (`got` bytes of it)
// with `layout`, and the files' first sectors, which is all the verdict
// needs; with `wholeFiles`, the files whole, to count those found whole.
LayoutEvidence Assess(d88::D88Image& image, const diskfs::DirectoryLayout& layout,
                      std::int32_t got, bool wholeFiles) {
    LayoutEvidence evidence{};
    diskfs::ForEachEntry(layout, DirectoryBuffer, got,
                         [&](std::int32_t index, diskfs::EntryKind kind,
                             const diskfs::DirectoryEntry& entry) {
        if (kind == diskfs::EntryKind::Extract && IsBlank(layout, index, entry)) return;
        evidence.entries++;
        if (!diskfs::DecodesWhole(entry.name)) {
            evidence.unreadableNames++;
            return;
        }
        if (kind == diskfs::EntryKind::Skip) {
            evidence.skipped++;
            return;
        }
        const std::int32_t want =
            wholeFiles || entry.size < diskfs::kSectorSize ? entry.size : diskfs::kSectorSize;
        const std::int32_t found = image.ReadSectors(entry.slot, entry.cylinder, entry.head,
                                                     entry.sector, diskfs::kSectorSizeCode,
                                                     FileBuffer, want);
        if (found > 0) evidence.filesFound++;
        if (wholeFiles && found > 0 && found == entry.size) evidence.filesWhole++;
    });
    return evidence;
}

}  // namespace

walk::DiskChoice ChooseLayout(d88::D88Image& image) {
    const FitFacts fit = JudgeDisk(image, false);
    switch (fit.verdict) {
        case FitVerdict::Ext8: return {&diskfs::Layout11, nullptr};
        case FitVerdict::Ext6: return {&diskfs::Layout9, nullptr};
        case FitVerdict::Either: {
            const bool entries = fit.ext8.entries > 0 || fit.ext6.entries > 0;
            return {&diskfs::Layout11,
                    entries ? "both layouts read alike; read with 11-byte entries (d88ext8)"
                            : nullptr};
        }
        case FitVerdict::Neither: break;
    }
    return {nullptr, "the directory fits neither layout (another file system?); skipped"};
}

FitFacts JudgeDisk(d88::D88Image& image, bool wholeFiles) {
    FitFacts fit{};
    fit.bytesRead = diskfs::ReadDirectoryArea(image, DirectoryBuffer);
    fit.ext8 = Assess(image, diskfs::Layout11, fit.bytesRead, wholeFiles);
    fit.ext6 = Assess(image, diskfs::Layout9, fit.bytesRead, wholeFiles);
    fit.verdict = JudgeFit(fit.bytesRead, fit.ext8, fit.ext6);
    return fit;
}

const char* FitName(FitVerdict verdict) {
    switch (verdict) {
        case FitVerdict::Ext8: return "d88ext8";
        case FitVerdict::Ext6: return "d88ext6";
        case FitVerdict::Either: return "either";
        case FitVerdict::Neither: return "neither";
    }
    return "neither";
}

FitVerdict JudgeFit(std::int32_t bytesRead, const LayoutEvidence& ext8,
                    const LayoutEvidence& ext6) {
    if (diskfs::EntriesWithin(diskfs::Layout9, bytesRead) == 0) return FitVerdict::Neither;
    const bool fits8 = ReadsWell(ext8);
    const bool fits6 = ReadsWell(ext6);
    if (fits8 && fits6) {
        if (Score(ext8) == Score(ext6)) return FitVerdict::Either;
        return Score(ext8) > Score(ext6) ? FitVerdict::Ext8 : FitVerdict::Ext6;
    }
    if (fits8) return FitVerdict::Ext8;
    if (fits6) return FitVerdict::Ext6;
    return ext8.entries == 0 && ext6.entries == 0 ? FitVerdict::Either : FitVerdict::Neither;
}

}  // namespace collect

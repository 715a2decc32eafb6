// d88conv's containers on fuzzed images: every disk is laid flat, laid as
// HFE and mended without a fault, and two round trips hold. A disk that lays flat with no
// loss, written back as D88 by the writer and laid flat again, gives the
// same geometry and bytes; a mended disk, mended again, needs nothing more.
// Each disk merged with itself (d88conv --merge) gives a disk the reader
// opens, holding every record of the disk's slots with their data.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "d88/d88image.h"
#include "d88/d88writer.h"
#include "d88/dumps.h"
#include "d88/flat_image.h"
#include "d88/hfe.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

d88::D88Image* g_image = nullptr;
d88::D88Image* g_again = nullptr;
d88::D88Image* g_scratch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_image = new d88::D88Image;
    g_again = new d88::D88Image;
    g_scratch = new d88::D88Image;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    d88::D88Image& image = *g_image;
    if (!image.OpenMemory(data, size)) return 0;
    for (std::int32_t disk = 0; disk < image.DiskCount(); disk++) {
        Check(image.SelectDisk(disk));
        d88::FlatDisk flat;
        std::string reason;
        if (d88::FlattenDisk(image, &flat, &reason)) {
            Check(static_cast<std::int64_t>(flat.bytes.size()) == flat.geometry.Bytes());
            if (flat.losses.empty() && flat.mixedFormats.empty()) {
                const std::uint8_t name[d88::kDiskNameSize + 1] = {};
                const std::vector<std::uint8_t> rebuilt = d88::BuildDiskFromFlat(
                    flat.bytes.data(), flat.geometry, name,
                    static_cast<std::uint8_t>(image.MediaType()));
                d88::D88Image& again = *g_again;
                Check(again.OpenMemory(rebuilt.data(), rebuilt.size()));
                Check(again.DiskCount() == 1 && again.SelectDisk(0));
                d88::FlatDisk second;
                Check(d88::FlattenDisk(again, &second, &reason));
                Check(second.losses.empty() && second.mixedFormats.empty());
                Check(second.geometry.Text() == flat.geometry.Text());
                Check(second.bytes == flat.bytes);
                again.Close();
            }
        }
        // Any disk laid as HFE with --lossy is an HFE the codec reads back.
        d88::HfeOptions lossy;
        lossy.lossy = true;
        d88::HfeWritten hfe;
        if (d88::EncodeHfe(image, lossy, &hfe) == d88::HfeEncodeError::None) {
            Check(!hfe.refused && !hfe.bytes.empty());
            const std::uint8_t noName[d88::kDiskNameSize + 1] = {};
            d88::HfeRead read;
            Check(d88::DecodeHfe(hfe.bytes.data(), hfe.bytes.size(), noName, &read) == d88::HfeReadError::None);
        }
        // The disk's bytes as stored, mended twice.
        const std::int64_t start = image.DiskOffset(disk);
        const std::int64_t end =
            disk + 1 < image.DiskCount() ? image.DiskOffset(disk + 1) : static_cast<std::int64_t>(size);
        Check(start >= 0 && end >= start);
        std::vector<std::uint8_t> bytes(data + start, data + end);
        std::vector<d88::Mend> mends;
        const bool last = disk + 1 == image.DiskCount();
        d88::MendDisk(&bytes, last, &mends);
        mends.clear();
        d88::MendDisk(&bytes, last, &mends);
        Check(mends.empty());

        std::vector<std::uint8_t> dumpBytes;
        d88::DiskDump dump;
        if (dump.Read(image, disk, &dumpBytes, *g_scratch)) {
            std::vector<std::uint8_t> merged;
            const d88::MergedDisk result = d88::MergeDisk({&dump, &dump}, &merged);
            // Slots that share a track share it merged: its records once.
            std::int64_t records = 0;
            std::set<const std::vector<d88::DumpRecord>*> tracks;
            for (std::int32_t slot = 0; slot < d88::kTrackSlots; slot++) {
                if (!tracks.insert(&dump.Slot(slot)).second) continue;
                records += static_cast<std::int64_t>(d88::MatchSlot({&dump}, slot).size());
            }
            if (result.tooLarge || result.overlapping) continue;
            Check(result.total == records);
            for (const d88::MergedSector& sector : result.sectors) {
                Check(sector.outcome != d88::MergeOutcome::Conflict);
            }
            d88::D88Image& again = *g_again;
            Check(again.OpenMemory(merged.data(), merged.size()));
            Check(again.DiskCount() >= 1 && again.SelectDisk(0));
            again.Close();
        }
    }
    image.Close();
    return 0;
}

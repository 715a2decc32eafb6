// d88conv's HFE codec on fuzzed files: a malformed file is refused, any
// other read into a D88 disk the reader opens, in bounded time and memory.
// A disk read from an HFE that writes back with no loss reads back the
// same, byte for byte; planning an HFE refuses what writing one refuses.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "d88/d88image.h"
#include "d88/hfe.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

d88::D88Image* g_image = nullptr;
d88::D88Image* g_again = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_image = new d88::D88Image;
    g_again = new d88::D88Image;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t name[d88::kDiskNameSize + 1] = {};
    d88::HfeRead read;
    if (d88::DecodeHfe(data, size, name, &read) != d88::HfeReadError::None) return 0;
    d88::D88Image& image = *g_image;
    Check(image.OpenMemory(read.disk.data(), read.disk.size()));
    Check(image.DiskCount() == 1 && image.SelectDisk(0));
    // The page's question, whether an HFE holds the disk, has d88conv's answer.
    d88::HfeOptions plan;
    plan.planOnly = true;
    d88::HfeWritten planned, full;
    if (d88::EncodeHfe(image, plan, &planned) == d88::HfeEncodeError::None) {
        Check(d88::EncodeHfe(image, d88::HfeOptions{}, &full) == d88::HfeEncodeError::None);
        Check(planned.refused == full.refused && planned.bytes.empty());
    }
    d88::HfeWritten written;
    d88::HfeOptions options;
    options.lossy = true;
    if (d88::EncodeHfe(image, options, &written) == d88::HfeEncodeError::None && read.sides == 2 &&
        written.losses.empty()) {
        d88::HfeRead again;
        Check(d88::DecodeHfe(written.bytes.data(), written.bytes.size(), name, &again) == d88::HfeReadError::None);
        Check(again.sectors == read.sectors);
        // The media byte follows the rate the disk was written at.
        again.disk[d88::kMediaTypeOffset] = read.disk[d88::kMediaTypeOffset];
        Check(again.disk == read.disk);
    }
    image.Close();
    return 0;
}

// Drives d88info's inspection on arbitrary bytes: every disk, every track,
// the track listing and the directory in both layouts, both reports.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inspect/inspect.h"
#include "inspect/report.h"
#include "scratch.h"

namespace {

std::string g_image;
std::FILE* g_null = nullptr;
d88::D88Image* g_reader = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_image = fuzzing::ScratchFile("d88fuzz-info");
    g_null = std::fopen("/dev/null", "w");
    if (g_null == nullptr) std::abort();
    g_reader = new d88::D88Image;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::WriteInput(g_image, data, size);
    if (!g_reader->Open(g_image.c_str())) std::abort();
    inspect::TextReport text(g_null, inspect::NameStyle::Utf8);
    inspect::JsonReport json(g_null);
    inspect::Options eleven;
    eleven.tracks = true;
    eleven.directory = &diskfs::Layout11;
    inspect::Options nine;
    nine.directory = &diskfs::Layout9;
    nine.windowsNames = true;
    text.EndImage(inspect::Inspect(*g_reader, "image", eleven, text));
    json.EndImage(inspect::Inspect(*g_reader, "image", nine, json));
    // Each file read as salvage reads it, sector by sector.
    inspect::Options salvage = eleven;
    salvage.salvage = true;
    json.EndImage(inspect::Inspect(*g_reader, "image", salvage, json));
    g_reader->Close();
    return 0;
}

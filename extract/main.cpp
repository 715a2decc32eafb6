// d88ext8 and d88ext6: one source, built once with each directory layout.
// D88EXT_LAYOUT (11 or 9) and D88EXT_NAME come from the build.
#include <cstdio>

#include "walk/extractor.h"
#include "diskfs/file_name.h"
#include "platform/output_file.h"
#include "platform/standard_streams.h"

#include "platform/entry_point.h"
#include "platform/system.h"

#if D88EXT_LAYOUT == 11
#define D88EXT_DIRECTORY_LAYOUT diskfs::Layout11
#elif D88EXT_LAYOUT == 9
#define D88EXT_DIRECTORY_LAYOUT diskfs::Layout9
#else
#error "D88EXT_LAYOUT must be 11 or 9"
#endif

namespace {

// The image, with the reader's buffers (megabytes): static, as the
// program allocates nothing.
d88::D88Image Image;

int Run(int argc, char** argv) {
    static const walk::ProgramConfig kConfig{D88EXT_NAME, D88EXT_DIRECTORY_LAYOUT,
                                                platform::kWindowsNames, true};
    platform::GuardStandardDescriptors();
    if (argc != 2) {
        const char* self = argc > 0 && argv[0] != nullptr ? argv[0] : D88EXT_NAME;
        std::fprintf(stderr, "Usage: %s [d88file]\n", self);
        return 1;
    }
    platform::RemovePartialFilesOnInterrupt();
    return walk::RunProgram(Image, argv[1], kConfig, stdout, stderr);
}

}  // namespace

D88_ENTRY_POINT(Run)

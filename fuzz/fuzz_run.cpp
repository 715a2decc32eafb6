// Drives a whole run on arbitrary bytes: open the image, walk every disk,
// read and scan each directory in both layouts and extract into a scratch
// folder, which is emptied after every input.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "walk/extractor.h"
#include "scratch.h"

namespace {

std::string g_image;
std::FILE* g_null = nullptr;
d88::D88Image* g_reader = nullptr;

void EmptyFolder(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) std::abort();
    while (dirent* item = readdir(dir)) {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
            unlink(item->d_name);
        }
    }
    closedir(dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = fuzzing::ScratchBase() + "/d88fuzz-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    g_image = folder + ".d88";
    fuzzing::RemoveAtExit(folder);
    fuzzing::RemoveAtExit(g_image);
    if (chdir(folder.c_str()) != 0) std::abort();
    g_reader = new d88::D88Image;
    g_null = std::fopen("/dev/null", "w");
    if (g_null == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::WriteInput(g_image, data, size);

    const walk::ProgramConfig ext8{"d88ext8", diskfs::Layout11, false, false};
    const walk::ProgramConfig ext6{"d88ext6", diskfs::Layout9, true, false};
    if (walk::RunProgram(*g_reader, g_image.c_str(), ext8, g_null, g_null) == 1) std::abort();
    if (walk::RunProgram(*g_reader, g_image.c_str(), ext6, g_null, g_null) == 1) std::abort();
    EmptyFolder(".");
    return 0;
}

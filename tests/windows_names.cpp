// The file names the Windows programs give entries, for tests that check
// another build (the web page) against them: reads one entry name per line,
// as its bytes in hexadecimal, and writes the file name the Windows rules
// make of it in the same form, or "-" when the name is refused.
#include <cstdio>
#include <cstring>

#include "diskfs/file_name.h"

int main() {
    char line[256];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        char name[diskfs::kFileNameSize] = {};
        std::size_t length = 0;
        for (const char* p = line; p[0] != '\0' && p[0] != '\n' && p[1] != '\0'; p += 2) {
            unsigned byte = 0;
            if (std::sscanf(p, "%2x", &byte) != 1 || length + 1 >= sizeof name) break;
            name[length++] = static_cast<char>(byte);
        }
        char file[diskfs::kFileNameSize];
        if (diskfs::MakeFileName(name, true, file) == diskfs::NameResult::Refused) {
            std::puts("-");
            continue;
        }
        for (const char* p = file; *p != '\0'; p++) {
            std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(*p)));
        }
        std::putchar('\n');
    }
    return 0;
}

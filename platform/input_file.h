// Reading a whole input file named by the user, refusing at once what
// cannot be read as a file: a FIFO would block the run for ever, a device
// could be endless, a folder has no bytes.
#ifndef PLATFORM_INPUT_FILE_H
#define PLATFORM_INPUT_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whether `path` (UTF-8 on Windows) opens as a regular file, without
// blocking on a FIFO; false with the reason ("No such file or directory",
// "not a file (a FIFO, a device or a folder)").
bool IsPlainFile(const std::string& path, std::string* reason);

// The whole of the regular file `path`, at most `limit` bytes; false with
// the reason.
bool ReadPlainFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>* bytes,
                   std::string* reason);

}  // namespace platform

#endif

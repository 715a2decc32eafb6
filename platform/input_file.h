// Reading a whole input file named by the user, refusing at once what
// cannot be read as a file: a FIFO would block the run for ever, a device
// could be endless, a folder has no bytes.
#ifndef PLATFORM_INPUT_FILE_H
#define PLATFORM_INPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "file_identity.h"
#include "status.h"

namespace platform {

// Opens an image for reading by position, without allocating (the
// extractors' rule). `path` is UTF-8 on Windows, whose char calls read a
// path in the system's code page and cannot name every file; a path that is
// not UTF-8 is taken as the C library takes it.
//
// Only what can be read at any position is opened: a regular file or a
// block device. Anything else (a FIFO, a terminal, a character device) is
// refused at once, as Unpositionable (in the words of kUnpositionable):
// opening a FIFO for reading would wait for a writer forever, so it is
// opened without waiting (O_NONBLOCK), looked at, and closed. A folder is
// refused as the system error EISDIR. `*file` is set on success only.
Status OpenForReading(const char* path, std::FILE** file);

// The identity of the file `file` reads; false when the system cannot tell.
bool StreamIdentity(std::FILE* file, FileIdentity* out);

// Whether `path` (UTF-8 on Windows) opens as a regular file, without
// blocking on a FIFO; a failure says why ("No such file or directory",
// "not a file (a FIFO, a device or a folder)").
Status IsPlainFile(const std::string& path);

// Whether `path` (UTF-8 on Windows) names a folder.
bool IsFolder(const std::string& path);

// The whole of the regular file `path`, at most `limit` bytes.
Status ReadPlainFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>* bytes);

// The C library's character set for names from archives: UTF-8 on POSIX
// systems and in the web page (libarchive gives no name of a member that is
// not ASCII otherwise, and Emscripten's C locale would take every byte for a
// character); Windows keeps its C locale, where libarchive gives such names
// in UTF-16.
void UseUtf8Names();

// Opens an archive by its name (UTF-8 on Windows) for reading by a library
// that takes a descriptor, refusing at once what cannot be read at any
// position, as OpenForReading does (Unpositionable, in the words of
// kUnpositionableArchive, for a FIFO or a device). `*fd` is set on success
// only.
Status OpenArchiveDescriptor(const std::string& path, int* fd);
void CloseDescriptor(int fd);

// Memory for a whole file read in at once. On Linux it is asked for in
// huge pages (2 MiB, through madvise): a 48 MB image in ordinary pages costs
// some 12,000 page faults, which take longer than reading it. Elsewhere it
// comes from the heap.
class WholeFileMemory {
public:
    WholeFileMemory() = default;
    ~WholeFileMemory() { Release(); }
    WholeFileMemory(const WholeFileMemory&) = delete;
    WholeFileMemory& operator=(const WholeFileMemory&) = delete;

    // `size` bytes (at least 1), in place of any held before; false, none
    // held, when the system gives no such memory.
    bool Allocate(std::uint64_t size);
    void Release();
    std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* data_ = nullptr;
    void* mapping_ = nullptr;  // Linux: the whole mapping, data_ within it
    std::size_t mappingSize_ = 0;
    bool heap_ = false;
};

}  // namespace platform

#endif

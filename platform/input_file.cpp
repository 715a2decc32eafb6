/*
 * Opens and reads the files the user names, refusing at once what cannot be read by position or as
 * a regular file. Each opener opens without waiting on a FIFO (O_NONBLOCK on POSIX), inspects the
 * open handle with fstat or GetFileType, and either closes it and gives a reason or hands it back.
 * IsPlainFile and ReadPlainFile share OpenPlain, while OpenForReading and OpenArchiveDescriptor
 * check images and archives on their own. WholeFileMemory holds either a Linux anonymous mapping
 * or a heap array, and Release frees whichever one Allocate took.
 */
#include "input_file.h"

#include "messages.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <new>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

namespace platform {

namespace {

constexpr char kNotAFile[] = "not a file (a FIFO, a device or a folder)";

// With a limit of 1000 the text is "larger than 1000 bytes".
Status TooLarge(std::uint64_t limit) {
    return Status::Because("larger than " + std::to_string(limit) + " bytes");
}

#ifdef _WIN32
// The file opened for reading when it is a regular file on a disk.
Status OpenPlain(const std::string& path, HANDLE* opened) {
    *opened = INVALID_HANDLE_VALUE;
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder as well, so a folder reaches the
    // attribute check below and is refused as kNotAFile.
    const HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Status::WindowsError(GetLastError());
    BY_HANDLE_FILE_INFORMATION information;
    // GetFileType sorts out pipes and character devices, and the attribute sorts out folders;
    // every refusal here gives the same text.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        return Status::Fixed(kNotAFile);
    }
    *opened = handle;
    return Status();
}
#else
// The file opened for reading when it is a regular file (O_NONBLOCK: a
// FIFO opens at once, to be refused).
Status OpenPlain(const std::string& path, int* opened) {
    *opened = -1;
    // O_NOCTTY keeps a terminal from becoming the controlling one. O_NONBLOCK is left set, since
    // only a regular file is kept.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Status::SystemError(errno);
    struct stat information;
    if (fstat(fd, &information) != 0 || !S_ISREG(information.st_mode)) {
        close(fd);
        return Status::Fixed(kNotAFile);
    }
    *opened = fd;
    return Status();
}
#endif

}  // namespace

Status OpenForReading(const char* path, std::FILE** opened) {
    *opened = nullptr;
#ifdef _WIN32
    wchar_t wide[32768];
    std::FILE* file = nullptr;
    // MB_ERR_INVALID_CHARS makes the conversion fail on bytes that are not UTF-8; such a path,
    // like one past 32768 units, goes to fopen in the code page.
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, 32768) > 0) {
        file = _wfopen(wide, L"rb");
    } else {
        file = std::fopen(path, "rb");
    }
    if (file == nullptr) return Status::SystemError(errno);
    // Pipes and consoles are no disk files, so they cannot be positioned.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        std::fclose(file);
        return Status::Unpositionable(kUnpositionable);
    }
    *opened = file;
    return Status();
#else
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here for ever.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Status::SystemError(errno);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        close(fd);
        return Status::SystemError(error);
    }
    if (S_ISDIR(info.st_mode)) {
        // A directory is no image; it is told as the system tells it.
        close(fd);
        return Status::SystemError(EISDIR);
    }
    // A block device is kept because it can be read at any position.
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        close(fd);
        return Status::Unpositionable(kUnpositionable);
    }
    // Reads then wait for their data, as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return Status::SystemError(error);
    }
    // When fdopen fails the descriptor is still ours, so it is closed here.
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        return Status::SystemError(error);
    }
    *opened = file;
    return Status();
#endif
}

bool StreamIdentity(std::FILE* file, FileIdentity* out) {
#ifdef _WIN32
    const intptr_t handle = _get_osfhandle(_fileno(file));
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == -1 ||
        !GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &information)) {
        return false;
    }
    out->volume = information.dwVolumeSerialNumber;
    // The 64-bit index is built from two halves: a high part of 0x1 and a low part of 0x2 give
    // 0x100000002.
    out->index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                 information.nFileIndexLow;
#else
    struct stat information;
    if (fstat(fileno(file), &information) != 0) return false;
    // The device and the inode number, widened to 64 bits, stand for the file's volume and index.
    out->volume = static_cast<std::uint64_t>(information.st_dev);
    out->index = static_cast<std::uint64_t>(information.st_ino);
#endif
    return true;
}

Status IsPlainFile(const std::string& path) {
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;
    Status opened = OpenPlain(path, &handle);
    // The file is opened only to check it, so it is closed at once and the Status carries any
    // reason.
    if (opened.ok()) CloseHandle(handle);
#else
    int fd = -1;
    Status opened = OpenPlain(path, &fd);
    if (opened.ok()) close(fd);
#endif
    return opened;
}

bool IsFolder(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat information;
    // stat follows links, so a link to a folder counts as a folder.
    return stat(path.c_str(), &information) == 0 && S_ISDIR(information.st_mode);
#endif
}

Status ReadPlainFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>* bytes) {
    bytes->clear();
    std::uint8_t block[65536];
#ifdef _WIN32
    HANDLE handle = INVALID_HANDLE_VALUE;
    Status opened = OpenPlain(path, &handle);
    if (!opened.ok()) return opened;
    // Room for the whole file at once: growing by copies would touch
    // every byte again, and fresh memory twice over.
    LARGE_INTEGER size;
    // Room is reserved only for a known size from 1 byte up to the limit. A larger file gets no
    // reservation and fails in the loop once it passes the limit.
    if (GetFileSizeEx(handle, &size) && size.QuadPart > 0 && static_cast<std::uint64_t>(size.QuadPart) <= limit) {
        bytes->reserve(static_cast<std::size_t>(size.QuadPart));
    }
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle, block, sizeof block, &got, nullptr)) {
            Status failed = Status::WindowsError(GetLastError());
            CloseHandle(handle);
            return failed;
        }
        if (got == 0) break;
        // The check comes before the insert, so `bytes` never grows past the limit. With a limit
        // of 100000 and 65536 bytes held, a second full block (131072) fails.
        if (bytes->size() + got > limit) {
            CloseHandle(handle);
            return TooLarge(limit);
        }
        bytes->insert(bytes->end(), block, block + got);
    }
    CloseHandle(handle);
#else
    int fd = -1;
    Status opened = OpenPlain(path, &fd);
    if (!opened.ok()) return opened;
    // Room for the whole file at once: growing by copies would touch
    // every byte again, and fresh memory twice over.
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) <= limit) {
        bytes->reserve(static_cast<std::size_t>(info.st_size));
    }
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        // A read interrupted by a signal is tried again rather than reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            return Status::SystemError(error);
        }
        if (got == 0) break;
        // The same bound as on Windows, checked before anything is copied.
        if (bytes->size() + static_cast<std::size_t>(got) > limit) {
            close(fd);
            return TooLarge(limit);
        }
        bytes->insert(bytes->end(), block, block + got);
    }
    close(fd);
#endif
    return Status();
}

void UseUtf8Names() {
#ifndef _WIN32
    // Not every system has C.UTF-8; "" falls back to the locale of the environment.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");
#endif
}

Status OpenArchiveDescriptor(const std::string& path, int* opened) {
    *opened = -1;
#ifdef _WIN32
    // By its UTF-16 name, so that any name opens whatever the code page.
    const std::wstring wide = WidePath(path);
    // A folder is refused by its attributes before it is opened, and reported as EISDIR, as on
    // POSIX.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Status::SystemError(EISDIR);
    }
    const int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return Status::SystemError(errno);
    // Pipes and consoles are refused here for the same reason as in OpenForReading.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) {
        _close(fd);
        return Status::Unpositionable(kUnpositionableArchive);
    }
#else
    // Opened without waiting, then checked.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Status::SystemError(errno);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return Status::SystemError(error);
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        close(fd);
        // A folder is told as the system error, and anything else unpositionable in the words for
        // archives.
        if (S_ISDIR(info.st_mode)) return Status::SystemError(EISDIR);
        return Status::Unpositionable(kUnpositionableArchive);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#endif
    *opened = fd;
    return Status();
}

void CloseDescriptor(int fd) {
    // A negative descriptor, such as the -1 left by a failed open, is ignored.
    if (fd < 0) return;
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

bool WholeFileMemory::Allocate(std::uint64_t size) {
    // Anything held is released first, so a failed Allocate leaves nothing held.
    Release();
    // A size over SIZE_MAX / 2 is refused; the same bound keeps the cast to size_t from
    // truncating.
    if (size == 0 || size > SIZE_MAX / 2) return false;
    const auto bytes = static_cast<std::size_t>(size);
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    // Mapped with one huge page's room to spare, so that the bytes can start
    // on a huge page's boundary (the kernel backs only aligned 2 MiB runs).
    constexpr std::size_t kHuge = std::size_t{1} << 21;
    // This test keeps bytes + kHuge from overflowing.
    if (bytes <= SIZE_MAX - kHuge) {
        void* mapping = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping != MAP_FAILED) {
            const auto start = reinterpret_cast<std::uintptr_t>(mapping);
            // The start is rounded up to the next 2 MiB boundary. For example, 0x7f0000001000
            // becomes 0x7f0000200000, an offset of 0x1FF000, which is less than kHuge, so the
            // bytes still fit inside the mapping.
            const std::uintptr_t aligned = (start + kHuge - 1) & ~static_cast<std::uintptr_t>(kHuge - 1);
            mapping_ = mapping;
            // munmap needs the mapping's own start and length, not data_, so both are kept.
            mappingSize_ = bytes + kHuge;
            data_ = static_cast<std::uint8_t*>(mapping) + (aligned - start);
            // Only a wish: without huge pages the memory serves as it is.
            madvise(data_, bytes, MADV_HUGEPAGE);
            return true;
        }
    }
#endif
    // The heap is used when the mapping fails or on other systems; with nothrow, a null pointer
    // means failure and heap_ stays false.
    data_ = new (std::nothrow) std::uint8_t[bytes];
    heap_ = data_ != nullptr;
    return heap_;
}

void WholeFileMemory::Release() {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    if (mapping_ != nullptr) munmap(mapping_, mappingSize_);
#endif
    // heap_ and mapping_ say which of the two kinds of memory data_ points into, so each kind is
    // freed by its own call.
    if (heap_) delete[] data_;
    data_ = nullptr;
    mapping_ = nullptr;
    mappingSize_ = 0;
    heap_ = false;
}

}  // namespace platform

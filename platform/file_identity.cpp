/*
 * Reads the identity of a path, makes its full form and creates folders, on two platforms. On
 * Windows, UTF-8 paths are widened for the wide-character calls, and identity comes from an open
 * handle's volume serial number and file index. Elsewhere, stat's device and inode are used and
 * paths pass through unchanged. MakeFolders turns a std::filesystem error into a Status instead of
 * letting it throw.
 */
#include "file_identity.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace platform {

Status MakeFolders(const std::string& path) {
    std::error_code error;
#ifdef _WIN32
    // u8path keeps the UTF-8 bytes from being read in the ANSI code page. A folder that already
    // exists sets no error, so it counts as success.
    std::filesystem::create_directories(std::filesystem::u8path(path), error);
#else
    std::filesystem::create_directories(std::filesystem::path(path), error);
#endif
    if (error) return Status::Because(error.message());
    return Status();
}

#ifdef _WIN32
std::wstring WidePath(const std::string& utf8) {
    // Length -1 makes the count include the terminator, which the resize below drops again.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (units <= 0) return L"";
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], units);
    wide.resize(static_cast<std::size_t>(units - 1));
    return wide;
}

namespace {

std::string Utf8(const std::wstring& wide) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return "";
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], size, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

}  // namespace

bool PathIdentity(const std::string& path, FileIdentity* out) {
    // A path that does not convert becomes an empty wide string, which CreateFileW does not open,
    // so the result is false.
    return WidePathIdentity(WidePath(path).c_str(), out);
}

bool WidePathIdentity(const wchar_t* path, FileIdentity* out) {
    // A folder opens only with backup semantics; nothing is read or written.
    const HANDLE handle = CreateFileW(path, 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    // The handle is closed whether or not its information could be read.
    CloseHandle(handle);
    if (!known) return false;
    out->volume = information.dwVolumeSerialNumber;
    // The 64-bit index is built from its two 32-bit halves.
    out->index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                 information.nFileIndexLow;
    return true;
}

std::string AsTheSystemTakesIt(const std::string& path) {
    const std::wstring wide = WidePath(path);
    // A first call with no buffer returns the size needed, terminator included.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    // A successful second call returns the length without the terminator. A length not below
    // `size` means the buffer no longer sufficed, so `path` is returned as given.
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return Utf8(full);
}

#else

bool PathIdentity(const std::string& path, FileIdentity* out) {
    struct stat information;
    // stat follows symbolic links, so a link has the identity of what it points to.
    if (stat(path.c_str(), &information) != 0) return false;
    out->volume = static_cast<std::uint64_t>(information.st_dev);
    out->index = static_cast<std::uint64_t>(information.st_ino);
    return true;
}

std::string AsTheSystemTakesIt(const std::string& path) { return path; }

#endif

}  // namespace platform

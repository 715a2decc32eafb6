// Where a path leads, as the system identifies a file or a folder (the
// device and inode on POSIX systems, the volume serial number and file
// index on Windows): two paths lead to one place when their identities
// are equal, whatever their spelling (another path, a link, a trailing
// separator, letter case on Windows).
#ifndef PLATFORM_FILE_IDENTITY_H
#define PLATFORM_FILE_IDENTITY_H

#include <cstdint>
#include <string>

#include "status.h"

namespace platform {

// Where a file lies, to tell whether two names reach the same file.
struct FileIdentity {
    std::uint64_t volume;
    std::uint64_t index;
};

// The identity of what `path` (UTF-8 on Windows, bytes elsewhere) leads to,
// following links; false when it cannot be had.
bool PathIdentity(const std::string& path, FileIdentity* out);

// `path` as the system takes it: on Windows, whose path rules drop the
// spaces and dots at the end of a name ("out " is the folder "out"), the
// full path the system makes of it; elsewhere `path` itself.
std::string AsTheSystemTakesIt(const std::string& path);

// Makes the folder `path` and its missing parents (UTF-8 on Windows).
Status MakeFolders(const std::string& path);

#ifdef _WIN32
// A UTF-8 path as the wide-character calls take it ("" when it is not
// UTF-8).
std::wstring WidePath(const std::string& utf8);

// PathIdentity for a wide path (no allocation, for the extractors).
bool WidePathIdentity(const wchar_t* path, FileIdentity* out);
#endif

}  // namespace platform

#endif

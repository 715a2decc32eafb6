// The one choice of the rules this build follows. The rules themselves
// (the names a Windows user gets, say) are available on every build; the
// web page follows the Windows ones wherever it runs.
#ifndef PLATFORM_SYSTEM_H
#define PLATFORM_SYSTEM_H

namespace platform {

// Whether files get the names Windows can hold (diskfs/file_name.h): the
// Windows build's rule; other builds keep every byte a POSIX file system
// takes.
#ifdef _WIN32
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

}  // namespace platform

#endif

/*
 * Opens a user's folder and makes new numbered folders in it for output. On POSIX systems a Folder
 * keeps an open directory descriptor, and children are made, opened and removed relative to it
 * with the *at calls. On Windows folders are addressed only by their joined path. MakeNewFolder
 * takes the first free name among "stem", "stem (2)" and so on. UseForOutput hands the result to
 * the output files, and CloseFolder releases the descriptor.
 */
#include "folders.h"

#include <cerrno>

#include "file_identity.h"
#include "output_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Enough numbers for any real collection; a name taken this many times
// over is a sign of something else at work.
constexpr int kMaxNumber = 100000;

std::string Numbered(const std::string& stem, int n) {
    // Number 1 is the bare stem: Numbered("out", 1) is "out" and Numbered("out", 3) is "out (3)".
    return n == 1 ? stem : stem + " (" + std::to_string(n) + ")";
}

std::string Join(const std::string& parent, const std::string& name) {
    if (parent.empty()) return name;
    const char last = parent.back();
    // A separator is added only when the parent lacks one: Join("a", "b") and Join("a/", "b") both
    // give "a/b".
    return last == '/' || last == '\\' ? parent + name : parent + "/" + name;
}

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) { return WidePath(utf8); }
#endif

}  // namespace

Status OpenUserFolder(const std::string& path, Folder* folder) {
    folder->path = path;
    folder->name = path;
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Status::WindowsError(GetLastError());
    // A path that exists but is not a folder is reported as ENOTDIR.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Status::SystemError(ENOTDIR);
#else
    // O_DIRECTORY makes the open fail for anything that is not a folder.
    folder->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder->fd < 0) return Status::SystemError(errno);
#endif
    return Status();
}

Status MakeNewFolder(const Folder& parent, const std::string& stem, bool numbered, Folder* made,
                     int first) {
    // An unnumbered request tries the stem alone, and a `first` below 1 starts at 1.
    if (!numbered || first < 1) first = 1;
    for (int n = first; n <= (numbered ? kMaxNumber : 1); n++) {
        const std::string name = Numbered(stem, n);
#ifdef _WIN32
        if (!CreateDirectoryW(Wide(Join(parent.path, name)).c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
                // When the name is taken, a numbered request moves on to the next number and an
                // unnumbered one fails with EEXIST.
                if (numbered) continue;
                return Status::SystemError(EEXIST);
            }
            return Status::WindowsError(error);
        }
        made->fd = -1;
#else
        if (mkdirat(parent.fd, name.c_str(), 0777) != 0) {
            if (errno == EEXIST && numbered) continue;
            return Status::SystemError(errno);
        }
        // Made just now by this run; opened without following a link, in
        // case the name was swapped for one in the meantime.
        made->fd = openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made->fd < 0) {
            const int error = errno;
            // Not left behind empty (a swapped name is no folder: untouched).
            unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR);
            return Status::SystemError(error);
        }
#endif
        made->name = name;
        made->path = Join(parent.path, name);
        // Records which number was used, for example 2 for "stem (2)".
        made->number = n;
        return Status();
    }
    // Reached only for a numbered request when every name from `first` to kMaxNumber already
    // exists.
    return Status::Because("every name from \"" + stem + "\" to \"" + Numbered(stem, kMaxNumber) +
                           "\" is taken");
}

void RemoveIfEmpty(const Folder& parent, const std::string& name) {
#ifdef _WIN32
    RemoveDirectoryW(Wide(Join(parent.path, name)).c_str());
#else
    // Removing a folder fails when it is not empty, which is what keeps a folder with contents in
    // place. Errors are ignored.
    unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR);
#endif
}

Status UseForOutput(const Folder& folder) {
#ifdef _WIN32
    return SetOutputFolder(folder.path.c_str());
#else
    return SetOutputFolderDescriptor(folder.fd);
#endif
}

void CloseFolder(Folder* folder) {
#ifndef _WIN32
    // Setting fd to -1 afterwards makes a second CloseFolder do nothing.
    if (folder->fd >= 0) close(folder->fd);
#endif
    folder->fd = -1;
}

std::filesystem::path ToPath(const std::string& text) {
#ifdef _WIN32
    // On Windows the text is UTF-8 in both directions. Elsewhere the path's bytes pass through
    // unchanged.
    return std::filesystem::u8path(text);
#else
    return std::filesystem::path(text);
#endif
}

std::string FromPath(const std::filesystem::path& path) {
#ifdef _WIN32
    return path.u8string();
#else
    return path.string();
#endif
}

}  // namespace platform

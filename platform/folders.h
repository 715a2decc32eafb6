// The folders a run writes into (d88ext's). Every image gets a folder that this run
// has just made itself; nothing already there (a folder of the user's, a
// link to one, an earlier run's folder) is ever written into or through.
//
// On POSIX systems a folder made is opened at once without following a
// link (O_DIRECTORY | O_NOFOLLOW), and everything inside it is made
// relative to that descriptor (mkdirat, the files through openat and
// linkat): a later swap of a path for a link cannot redirect a write. On
// Windows CreateDirectoryW fails on any existing name, and a folder just
// made by the run is no reparse point.
#ifndef PLATFORM_FOLDERS_H
#define PLATFORM_FOLDERS_H

#include <filesystem>
#include <string>

#include "status.h"

namespace platform {

struct Folder {
    std::string path;  // for messages, and the way to it on Windows
    std::string name;  // its name in its parent
    int fd = -1;       // POSIX: the open folder
    int number = 1;    // n of "STEM (n)" for a numbered folder (1: the stem itself)
};

// Opens the folder the user named for the output (-o), which may exist and
// may be reached through a link: that is the user's own choice.
Status OpenUserFolder(const std::string& path, Folder* folder);

// Makes a new folder in `parent` named `stem`; when `numbered` and anything
// at all has that name (a folder, a file, a link to anything), the first of
// "STEM (2)", "STEM (3)", ... that can be made, trying from "STEM (first)"
// on (a caller that knows the lower ones are taken says so, so that n
// images of one name cost n tries, not n * n / 2). Without `numbered` an
// existing name is a failure (EEXIST).
Status MakeNewFolder(const Folder& parent, const std::string& stem, bool numbered, Folder* made,
                     int first = 1);

// Removes the folder `name` in `parent` when it is empty; leaves it when not.
void RemoveIfEmpty(const Folder& parent, const std::string& name);

// Makes `folder` the one the extractors' files go to.
Status UseForOutput(const Folder& folder);

void CloseFolder(Folder* folder);

// Paths as the programs keep them (UTF-8 on Windows, bytes elsewhere) and
// as the file system library takes them.
std::filesystem::path ToPath(const std::string& text);
std::string FromPath(const std::filesystem::path& path);

}  // namespace platform

#endif

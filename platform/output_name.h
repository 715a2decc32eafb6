// Every file any program writes is named and placed here.
//
// A name has an origin. A user's argument is text the system gave (on
// Windows UTF-8, from the wide command line); an entry's name is bytes from
// a disk or an archive, read by their own rules (code page 932). One
// function turns each into the name the system stores (WindowsName), and
// the same function gives the key two names are compared by (NameKey): two
// names are one file when their keys are equal, as the system compares
// names (on Windows letter case aside). One place (PlaceOutput) refuses what
// must never be written: a name in the Windows folder, a device name, an
// input, an earlier output of the same run, and an existing file unless
// --force says to replace it.
#ifndef PLATFORM_OUTPUT_NAME_H
#define PLATFORM_OUTPUT_NAME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_identity.h"
#include "status.h"

namespace platform {

enum class NameOrigin : std::uint8_t {
    Argument,  // a user's argument: UTF-8 on Windows, bytes elsewhere
    Entry,     // bytes from a disk or an archive
};

// Whether Windows takes `name` (UTF-8, or code page 932 bytes, whose ASCII
// is the same) for a device: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9,
// CONIN$, CONOUT$ in any letter case, alone or before a "." (spaces before
// the dot aside); COM and LPT with a superscript 1 to 3 too.
bool IsWindowsDevice(const char* name);

#ifdef _WIN32
// The Windows name of `name`, zero-ended in `out` (`room` units). An
// argument is UTF-8. Entry bytes are read character by character: a code
// page 932 character as itself, a byte that starts none as its character
// in code page 1252 (whatever the system's code page, so that one image
// gives one set of names on every Windows); a character Windows refuses in
// a name (< > : " \ | ? * / and controls) becomes "_". False when the name
// does not fit or an argument is not UTF-8.
bool WindowsName(const char* name, NameOrigin origin, wchar_t* out, std::size_t room);
#endif

// The key names of `origin` are compared by: equal keys are one file.
// On Windows, the Windows name with letter case folded as Windows folds it
// (UTF-8); elsewhere the bytes themselves. Names of up to 31 bytes.
constexpr std::size_t kNameKeySize = 96;
void NameKey(const char* name, NameOrigin origin, char (&key)[kNameKeySize]);

// An output file the user named (-o, OUT, a folder for --split with a
// name made in it), placed: where it is written and how it is compared.
struct OutputPlace {
    std::string given;   // the path as given, for messages
    std::string folder;  // the folder it goes to ("" the working folder)
    std::string name;    // its name in that folder
    std::string key;     // equal keys: one file on this system
};

// Why PlaceOutput refused, for the program's message.
enum class Refusal : std::uint8_t {
    None,
    NamesFolder,    // the path ends in a separator
    Device,         // a device name on Windows
    BadName,        // a character Windows does not take in a name, or not text
    WindowsFolder,  // in the Windows folder (Status words: the folder)
    Input,          // an input of the run
    EarlierOutput,  // one file with an earlier output (Status words: its path)
    Exists,         // exists, and --force was not given
};

// Places the output `path` (an argument) of this run. Refused, with nothing
// written, when it is one of the files above; `inputs` are the files the
// run reads. Each output placed is remembered, so that a later one that is
// the same file is refused. `refusal` says which refusal; the Status gives
// its words.
Status PlaceOutput(const std::string& path, bool force, const std::vector<FileIdentity>& inputs,
                   OutputPlace* place, Refusal* refusal);

#ifdef _WIN32
// The path the wide calls are given for `path` (full, with "\\"): as it is
// up to MAX_PATH - 1 units; longer, a full path in the "\\?\" form (a UNC
// path as "\\?\UNC\..."), which the system takes whatever its length.
// False when it cannot be made in `room` units.
bool LongPathForm(const wchar_t* full, wchar_t* out, std::size_t room);
#endif

// The same rule on every system, for its unit test: `full` is a full
// Windows path of UTF-16 units; `out` gets what LongPathForm gives.
std::u16string LongPathFormOf(const std::u16string& full);

}  // namespace platform

#endif

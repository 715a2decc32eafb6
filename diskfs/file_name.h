// Turning an entry's name, which comes from an image of unknown origin, into
// the name of a file in the working directory.
//
// Everywhere: an empty name, "." and ".." are refused, and every "/"
// becomes "_", so that no name reaches outside the working directory; then
// a leading "." becomes "_", so that no name makes a hidden file. All other
// bytes, 0x80 and above included (Shift_JIS kana), are kept.
//
// With the Windows rules besides: < > : " \ | ? * and bytes 0x01-0x1F
// become "_" where they stand as characters; a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9,
// CONIN$, CONOUT$, in any letter case, alone or before a ".") gets a "_" in
// front; a trailing "." becomes "_". Windows reads a name as code page 932
// (Shift_JIS), in which many characters end in 0x5C or 0x7C (ソ is 83 5C,
// 表 95 5C, ポ 83 7C): in a name that reads as code page 932 throughout,
// the second byte of a two-byte character is part of it, never "\" or "|",
// and is kept. A name that does not (a lead byte without its second byte)
// has every byte taken alone.
#ifndef DISKFS_FILE_NAME_H
#define DISKFS_FILE_NAME_H

#include <cstddef>
#include <cstdio>

namespace diskfs {

// An entry name of at most 8 bytes, with a "_" in front: 9 bytes and a zero.
constexpr std::size_t kFileNameSize = 16;

enum class NameResult {
    Same,     // written under the entry's own name
    Changed,  // written under another name, which the user is told
    Refused,  // not written
};

NameResult MakeFileName(const char* entryName, bool windowsRules,
                        char (&out)[kFileNameSize]);

// The Windows rules, for names of any length (d88ext's folder names): a
// byte Windows refuses in a name (< > : " \ | ? * and 0x01-0x1F). Which
// names are devices: platform::IsWindowsDevice (platform/output_name.h).
bool IsWindowsForbidden(unsigned char byte);

// Two entries of one disk that give one file name: the extractors let the
// later replace the earlier; d88ext and the page keep both, the later as
// "NAME (2)", "NAME (3)", ..., the first number whose name no earlier file
// of the disk has. Which names are one name: FileNameKey (shift_jis.h).
// The size of a file name with " (N)" after it, N up to 6 digits.
constexpr std::size_t kKeptNameSize = kFileNameSize + 9;

// Writes into `out` the name the file of `name` is kept under when an
// earlier file of its disk has that name; `taken(candidate)` tells whether
// an earlier file has `candidate`.
template <typename Taken>
void KeptName(const char* name, Taken taken, char (&out)[kKeptNameSize]) {
    for (int n = 2; n < 1000000; n++) {
        std::snprintf(out, sizeof out, "%s (%d)", name, n);
        if (!taken(static_cast<const char*>(out))) return;
    }
}

}  // namespace diskfs

#endif

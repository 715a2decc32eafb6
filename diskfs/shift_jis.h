// Names on these disks are Shift_JIS (code page 932): ASCII, half-width
// kana in 0xA1-0xDF, and two-byte characters whose first byte is 0x81-0x9F
// or 0xE0-0xFC. Here a name is split into its characters and each is
// decoded to UTF-8 by the platform's own converter (iconv's CP932 on POSIX
// systems, MultiByteToWideChar(932) on Windows). Control bytes and bytes
// that do not decode are never guessed: they stay single bytes, marked as
// not decoded, for the caller to show as \xNN.
#ifndef DISKFS_SHIFT_JIS_H
#define DISKFS_SHIFT_JIS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/output_name.h"

namespace diskfs {

struct NameUnit {
    const char* bytes;    // within the name
    std::int32_t length;  // 1 or 2
    bool decoded;
    char utf8[8];         // the character, zero-terminated, when decoded
    std::int32_t columns;  // display columns: 1 for a single byte, 2 for two
};

// The longest name split is a disk name: 16 bytes, so at most 16 units.
constexpr std::int32_t kMaxNameUnits = 16;

// Splits the zero-terminated `name` (at most kMaxNameUnits bytes looked at)
// into `out`; returns the number of units.
std::int32_t SplitShiftJis(const char* name, NameUnit (&out)[kMaxNameUnits]);

// False when the platform's converter cannot be had: then only ASCII
// decodes, and every other byte is left undecoded.
bool ConverterAvailable();

// True when `name` is not empty and every byte of it decodes.
bool DecodesWhole(const char* name);

// The length of the well-formed UTF-8 sequence at `p`, of which `left`
// bytes may be looked at; 0 when none starts there. Overlong forms,
// surrogates, values past U+10FFFF and the noncharacters U+FFFE and U+FFFF
// (which XML does not allow) are not well formed.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t left);

// A name of unknown encoding (an image path, an archive member's stored
// name) as UTF-8 text: as it is when it is well-formed UTF-8 throughout,
// else read as code page 932, each byte that does not decode as U+FFFD.
std::string NameAsUtf8(const std::string& name);

// `name` read as code page 932 alone (LHA archives' names): each character
// as UTF-8, a control byte as itself. False when some byte does not decode
// (or no converter can be had for a byte that is not ASCII).
bool Cp932AsUtf8(const std::string& name, std::string* text);

// What makes two file names one file: the bytes themselves; with the
// Windows rules, the characters as Windows reads them (code page 932, so
// that ≒ written as 81 E0 or as 87 90 is one character) with letter case
// aside, as Windows compares names: ASCII, full-width Latin (Ａ ａ), Greek,
// Cyrillic and small Roman numerals. Names of up to kKeptNameSize bytes.
// On Windows itself the key is platform::NameKey's, made from the name the
// file is written under.
constexpr std::size_t kFileNameKeySize = platform::kNameKeySize;
void FileNameKey(const char* name, bool windowsRules, char (&key)[kFileNameKeySize]);

// `text` (UTF-8) written in code page 932, each character as the first
// code that reads back as it (the JIS form before NEC's and IBM's copies).
// False when `text` is not UTF-8 or some character has no code page 932
// form (control characters have none here).
bool Utf8AsCp932(const std::string& text, std::string* bytes);

// Whether `text` is well-formed UTF-8 throughout.
bool WellFormedUtf8(const std::string& text);

// An archive member's name as stored, where the archive library took each
// "\\" for a DOS path separator and made it "/": in a code page 932 name
// that splits the characters whose second byte is 0x5C (ソ 83 5C, 表 95 5C,
// 能 94 5C). A "/" where a second byte stands cannot be a separator: each
// is put back as "\\". With `always` unset, only for a name that is not
// UTF-8 and that then reads as code page 932 throughout (an LHA name is
// code page 932 whatever: set).
std::string RestoreShiftJisBackslashes(const std::string& name, bool always);

}  // namespace diskfs

#endif

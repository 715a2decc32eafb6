#include "file_name.h"

#include <cstring>

#include "platform/output_name.h"

namespace diskfs {

namespace {

// Code page 932: a lead byte, then a second byte in 0x40-0x7E or 0x80-0xFC.
bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsSecondByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Whether every lead byte of `name` has its second byte: the name then
// splits into code page 932 characters as Windows splits it.
bool SplitsIntoCharacters(const char* name, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        if (!IsLeadByte(static_cast<unsigned char>(name[i]))) continue;
        if (i + 1 >= length || !IsSecondByte(static_cast<unsigned char>(name[i + 1]))) return false;
        i++;
    }
    return true;
}

}  // namespace

bool IsWindowsForbidden(unsigned char byte) {
    return (byte >= 0x01 && byte <= 0x1F) || std::strchr("<>:\"\\|?*", byte) != nullptr;
}

NameResult MakeFileName(const char* entryName, bool windowsRules,
                        char (&out)[kFileNameSize]) {
    std::memset(out, 0, sizeof out);
    const std::size_t length = std::strlen(entryName);
    if (length == 0 || length > kFileNameSize - 2 || std::strcmp(entryName, ".") == 0 ||
        std::strcmp(entryName, "..") == 0) {
        return NameResult::Refused;
    }
    std::size_t at = 0;
    if (windowsRules && platform::IsWindowsDevice(entryName)) out[at++] = '_';
    const bool characters = windowsRules && SplitsIntoCharacters(entryName, length);
    for (std::size_t i = 0; i < length; i++) {
        const auto byte = static_cast<unsigned char>(entryName[i]);
        if (characters && IsLeadByte(byte)) {
            // A two-byte character, kept whole (its lead byte is no ASCII).
            out[at++] = entryName[i++];
            out[at++] = entryName[i];
            continue;
        }
        const bool replace = byte == '/' || (windowsRules && IsWindowsForbidden(byte));
        out[at++] = replace ? '_' : entryName[i];
    }
    // A leading dot would make a hidden file, and an image extracted in a
    // home folder must not plant ".profile" or ".bashrc".
    if (out[0] == '.') out[0] = '_';
    // Windows drops a trailing dot, which would make "A." the file "A".
    if (windowsRules && out[at - 1] == '.') out[at - 1] = '_';
    return std::strcmp(out, entryName) == 0 ? NameResult::Same : NameResult::Changed;
}

}  // namespace diskfs

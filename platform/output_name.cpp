#include "output_name.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>

#include "messages.h"
#include "output_file.h"
#include "standard_streams.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#endif

namespace platform {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The long form of a full path (see LongPathForm), for any code unit.
template <typename Char>
bool LongForm(const Char* full, Char* out, std::size_t room) {
    // Paths up to MAX_PATH - 1 units (260 with the terminating zero) reach
    // the system as they are, on every Windows; longer ones only in the
    // "\\?\" form, which the system takes as it is: no "/" then.
    constexpr std::size_t kMaxPath = 260;
    std::size_t length = 0;
    while (full[length] != 0) length++;
    const bool verbatim = length >= 4 && full[0] == '\\' && full[1] == '\\' &&
                          (full[2] == '?' || full[2] == '.') && full[3] == '\\';
    const bool unc = !verbatim && length >= 2 && (full[0] == '\\' || full[0] == '/') &&
                     (full[1] == '\\' || full[1] == '/');
    const char* prefix = length < kMaxPath || verbatim ? "" : unc ? "\\\\?\\UNC" : "\\\\?\\";
    const std::size_t skip = unc && prefix[0] != '\0' ? 1 : 0;  // "\\server" keeps one "\"
    const std::size_t prefixLength = std::strlen(prefix);
    if (prefixLength + length - skip + 1 > room) return false;
    std::size_t at = 0;
    for (; at < prefixLength; at++) out[at] = static_cast<Char>(prefix[at]);
    for (std::size_t i = skip; i < length; i++) {
        const Char c = full[i];
        out[at++] = prefixLength > 0 && c == '/' ? static_cast<Char>('\\') : c;
    }
    out[at] = 0;
    return true;
}

}  // namespace

bool IsWindowsDevice(const char* name) {
    static const char* const kDevices[] = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",  "COM3",    "COM4",
        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1",  "LPT2",    "LPT3",
        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",  "CONIN$",  "CONOUT$"};
    std::size_t stem = 0;
    while (name[stem] != '\0' && name[stem] != '.') stem++;
    // Windows drops spaces at the end of the part before the dot: "AUX .d88"
    // is AUX.
    while (stem > 0 && name[stem - 1] == ' ') stem--;
    for (const char* device : kDevices) {
        if (std::strlen(device) != stem) continue;
        std::size_t i = 0;
        while (i < stem && Upper(name[i]) == device[i]) i++;
        if (i == stem) return true;
    }
    // COM and LPT with a superscript 1, 2 or 3 (U+00B9, U+00B2, U+00B3, in
    // UTF-8: the names of files found in folders and of arguments).
    if (stem == 5 && static_cast<unsigned char>(name[3]) == 0xC2) {
        const auto digit = static_cast<unsigned char>(name[4]);
        const bool superscript = digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
        const bool com = Upper(name[0]) == 'C' && Upper(name[1]) == 'O' && Upper(name[2]) == 'M';
        const bool lpt = Upper(name[0]) == 'L' && Upper(name[1]) == 'P' && Upper(name[2]) == 'T';
        return superscript && (com || lpt);
    }
    return false;
}

std::u16string LongPathFormOf(const std::u16string& full) {
    std::u16string out(full.size() + 16, u'\0');
    if (!LongForm(full.c_str(), &out[0], out.size())) return std::u16string();
    out.resize(std::char_traits<char16_t>::length(out.c_str()));
    return out;
}

namespace {

// The outputs placed in this run.
struct Placed {
    std::string key;
    std::string given;
    bool known;  // it existed, with this identity
    FileIdentity identity;
};
std::vector<Placed>& PlacedOutputs() {
    static std::vector<Placed> placed;
    return placed;
}

// The checks every system makes, once the name is known: an input, an
// earlier output, an existing file.
Status CheckPlace(const std::string& full, bool force, const std::vector<FileIdentity>& inputs,
                  OutputPlace* place, Refusal* refusal) {
    FileIdentity identity{};
    const bool exists = PathIdentity(full, &identity);
    if (exists) {
        for (const auto& input : inputs) {
            if (input.volume == identity.volume && input.index == identity.index) {
                *refusal = Refusal::Input;
                return Status::Protected();
            }
        }
    }
    for (const Placed& earlier : PlacedOutputs()) {
        const bool sameFile = exists && earlier.known && earlier.identity.volume == identity.volume &&
                              earlier.identity.index == identity.index;
        if (earlier.key == place->key || sameFile) {
            *refusal = Refusal::EarlierOutput;
            return Status::Because(Printable(earlier.given));
        }
    }
    if (exists && !force) {
        *refusal = Refusal::Exists;
        return Status::SystemError(EEXIST);
    }
    PlacedOutputs().push_back({place->key, place->given, exists, identity});
    return Status();
}

}  // namespace

#ifdef _WIN32

namespace {

bool IsForbiddenCharacter(wchar_t c) { return c < 0x20 || std::wcschr(L"<>:\"\\|?*/", c) != nullptr; }

bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Entry bytes, a character at a time: code page 932 where the bytes make
// one, else code page 1252 for the one byte.
bool EntryAsWide(const char* name, wchar_t* out, std::size_t room) {
    std::size_t at = 0;
    for (std::size_t i = 0; name[i] != '\0';) {
        if (at + 2 >= room) return false;
        const int pair = IsLeadByte(static_cast<unsigned char>(name[i])) && name[i + 1] != '\0' ? 2 : 1;
        int units = pair == 2 ? MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, name + i, 2, out + at, 2) : 0;
        int used = pair;
        if (units <= 0) {
            used = 1;
            units = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, name + i, 1, out + at, 2);
            // A lead byte alone is no character of code page 932.
            if (units <= 0 || IsLeadByte(static_cast<unsigned char>(name[i]))) {
                units = MultiByteToWideChar(1252, 0, name + i, 1, out + at, 2);
            }
        }
        if (units <= 0) return false;
        at += static_cast<std::size_t>(units);
        i += static_cast<std::size_t>(used);
    }
    out[at] = L'\0';
    return true;
}

// `wide` with letter case folded as Windows compares names, as UTF-8.
void FoldedUtf8(const wchar_t* wide, char* key, std::size_t size) {
    wchar_t folded[512];
    const int length = static_cast<int>(std::wcslen(wide));
    int units = length == 0 ? 0
                            : LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide, length, folded,
                                            static_cast<int>(sizeof folded / sizeof folded[0]) - 1, nullptr,
                                            nullptr, 0);
    if (units <= 0 && length > 0) {
        // Too long to fold here (never a file name): compared as it is.
        units = WideCharToMultiByte(CP_UTF8, 0, wide, length, key, static_cast<int>(size) - 1, nullptr, nullptr);
        key[units > 0 ? units : 0] = '\0';
        return;
    }
    folded[units] = L'\0';
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, folded, units, key, static_cast<int>(size) - 1,
                                          nullptr, nullptr);
    key[bytes > 0 ? bytes : 0] = '\0';
}

std::string Utf8Of(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return std::string();
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], size, nullptr, nullptr);
    utf8.pop_back();
    return utf8;
}

// Full paths for PlaceOutput.
wchar_t Full[32768];
wchar_t Final[32768];

}  // namespace

bool WindowsName(const char* name, NameOrigin origin, wchar_t* out, std::size_t room) {
    const int size = static_cast<int>(room);
    if (origin == NameOrigin::Argument) {
        if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out, size) <= 0) return false;
    } else if (!EntryAsWide(name, out, room)) {
        return false;
    }
    // The name rules were applied to an entry's bytes; they are applied
    // again to the characters, so that no decoding brings back a "\" or
    // another character Windows takes for part of a path.
    for (wchar_t* c = out; *c != L'\0'; c++) {
        if (IsForbiddenCharacter(*c)) *c = L'_';
    }
    return true;
}

void NameKey(const char* name, NameOrigin origin, char (&key)[kNameKeySize]) {
    wchar_t wide[kNameKeySize];
    if (!WindowsName(name, origin, wide, kNameKeySize)) {
        // Not a name that can be written: its bytes, so that it meets no other.
        std::snprintf(key, sizeof key, "%s", name);
        return;
    }
    FoldedUtf8(wide, key, sizeof key);
}

bool LongPathForm(const wchar_t* full, wchar_t* out, std::size_t room) { return LongForm(full, out, room); }

Status PlaceOutput(const std::string& path, bool force, const std::vector<FileIdentity>& inputs,
                   OutputPlace* place, Refusal* refusal) {
    *refusal = Refusal::None;
    *place = OutputPlace{};
    place->given = path;
    const std::wstring wide = WidePath(path);
    if (wide.empty()) {
        *refusal = Refusal::BadName;
        return Status::SystemError(EINVAL);
    }
    // The last name as typed: after the last separator, or after the
    // drive of a drive-relative path ("C:x.d88" is x.d88 in drive C's
    // working folder).
    std::size_t cut = wide.find_last_of(L"\\/");
    if (cut == std::wstring::npos && wide.size() >= 2 && wide[1] == L':') cut = 1;
    const std::wstring last = cut == std::wstring::npos ? wide : wide.substr(cut + 1);
    if (last.empty() || last == L"." || last == L"..") {
        *refusal = Refusal::NamesFolder;
        return Status::Fixed("names a folder, not a file");
    }
    for (const wchar_t c : last) {
        if (IsForbiddenCharacter(c)) {
            *refusal = Refusal::BadName;
            return Status::Fixed("cannot be written on Windows: a character Windows does not take in a name");
        }
    }
    if (IsWindowsDevice(Utf8Of(last.c_str()).c_str())) {
        *refusal = Refusal::Device;
        return Status::Fixed(kDeviceOutput);
    }
    const DWORD length = GetFullPathNameW(wide.c_str(), 32768, Full, nullptr);
    if (length == 0 || length >= 32768) {
        *refusal = Refusal::BadName;
        return Status::WindowsError(GetLastError(), "cannot make its full path");
    }
    if (std::wcsncmp(Full, L"\\\\.\\", 4) == 0) {
        *refusal = Refusal::Device;
        return Status::Fixed(kDeviceOutput);
    }
    // Its folder and its name, as the system takes them (spaces and dots at
    // the end of the name dropped).
    wchar_t* separator = std::wcsrchr(Full, L'\\');
    if (separator == nullptr || separator[1] == L'\0') {
        *refusal = Refusal::NamesFolder;
        return Status::Fixed("names a folder, not a file");
    }
    place->name = Utf8Of(separator + 1);
    const bool root = separator > Full && separator[-1] == L':';
    const wchar_t kept = separator[root ? 1 : 0];
    separator[root ? 1 : 0] = L'\0';
    place->folder = Utf8Of(Full);
    separator[root ? 1 : 0] = kept;
    char shown[1024];
    if (InWindowsFolder(place->folder.c_str(), shown)) {
        *refusal = Refusal::WindowsFolder;
        return Status::Because(Printable(shown));
    }
    // Compared by the folder's own path (links and short names resolved,
    // where it exists) and the name, letter case aside.
    std::wstring compared = WidePath(place->folder);
    const HANDLE folder = CreateFileW(compared.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
        const DWORD finalLength = GetFinalPathNameByHandleW(folder, Final, 32768, FILE_NAME_NORMALIZED);
        if (finalLength > 0 && finalLength < 32768) compared = Final;
        CloseHandle(folder);
    }
    if (compared.empty() || compared.back() != L'\\') compared += L'\\';
    compared += separator + 1;
    std::vector<char> key(compared.size() * 3 + 1);
    FoldedUtf8(compared.c_str(), key.data(), key.size());
    place->key = key.data();
    return CheckPlace(Utf8Of(Full), force, inputs, place, refusal);
}

#else

void NameKey(const char* name, NameOrigin, char (&key)[kNameKeySize]) {
    std::size_t used = 0;
    while (name[used] != '\0' && used + 1 < sizeof key) {
        key[used] = name[used];
        used++;
    }
    key[used] = '\0';
}

Status PlaceOutput(const std::string& path, bool force, const std::vector<FileIdentity>& inputs,
                   OutputPlace* place, Refusal* refusal) {
    *refusal = Refusal::None;
    *place = OutputPlace{};
    place->given = path;
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos) {
        place->folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
        place->name = path.substr(slash + 1);
    } else {
        place->name = path;
    }
    // Compared by the folder's own path (links resolved) and the name.
    char resolved[PATH_MAX];
    const char* folder = place->folder.empty() ? "." : place->folder.c_str();
    place->key = (realpath(folder, resolved) != nullptr ? std::string(resolved) : place->folder) + "/" + place->name;
    // A link whose target is missing is a name that exists all the same:
    // --force alone replaces it (the link itself, never its target).
    struct stat link {};
    if (!force && !place->name.empty() && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        *refusal = Refusal::Exists;
        return Status::SystemError(EEXIST);
    }
    const Status checked = CheckPlace(path, force, inputs, place, refusal);
    if (!checked.ok()) return checked;
    if (place->name.empty()) {
        PlacedOutputs().pop_back();
        *refusal = Refusal::NamesFolder;
        return Status::Fixed("names a folder, not a file");
    }
    return checked;
}

#endif

}  // namespace platform

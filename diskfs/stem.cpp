/*
 * Sorts names into image, archive and flat-image kinds by a case-blind ending match, and builds
 * the folder and file names made from an image's path. DiskFileName chains BaseName and Stem, and
 * Stem cleans the name with the same byte rules as entry file names. StemSet remembers every name
 * it has handed out, so one set must serve all the folders of one output folder for the " (N)"
 * suffixes to stay unique.
 */
#include "stem.h"

#include <cstdio>
#include <initializer_list>

#include "file_name.h"
#include "platform/output_name.h"

namespace diskfs {

namespace {

// Only ASCII letters are lowered. The name must be strictly longer than the ending, so a bare
// ".d88" matches nothing.
bool EndsWithAny(const std::string& name, std::initializer_list<const char*> endings) {
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* ending : endings) {
        const std::string e = ending;
        if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsImageName(const std::string& name) {
    return EndsWithAny(name, {".d88", ".d77", ".d68", ".d98", ".88d"});
}

bool IsArchiveName(const std::string& name) {
    return EndsWithAny(name, {".zip", ".7z", ".lzh", ".lha", ".rar", ".tar", ".tgz", ".tar.gz",
                              ".tbz2", ".tar.bz2", ".txz", ".tar.xz"});
}

bool IsRawImageName(const std::string& name) {
    return EndsWithAny(name, {".img", ".ima", ".dsk", ".hdm", ".xdf", ".2d", ".2dd", ".2hd", ".tfd"});
}

bool IsFdiName(const std::string& name) { return EndsWithAny(name, {".fdi"}); }

bool IsHfeName(const std::string& name) { return EndsWithAny(name, {".hfe"}); }

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string DiskFileName(const std::string& imagePath, int disk, const std::string& extension,
                         bool windowsRules) {
    return Stem(BaseName(imagePath, windowsRules), windowsRules) + "-disk" + std::to_string(disk) +
           "." + extension;
}

std::string BaseName(const std::string& path, bool windowsRules) {
    // With no separator the whole path is returned; a path ending in a separator gives an empty
    // name.
    const std::size_t slash = path.find_last_of(windowsRules ? "/\\" : "/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Stem(const std::string& fileName, bool windowsRules) {
    std::size_t dot = fileName.rfind('.');
    // A compressed tar is named for both steps: "set.tar.gz" gives "set".
    if (dot != std::string::npos && dot >= 4) {
        std::string tail = fileName.substr(dot);
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        std::string before = fileName.substr(dot - 4, 4);
        for (char& c : before) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if ((tail == ".gz" || tail == ".bz2" || tail == ".xz") && before == ".tar") {
            dot -= 4;
        }
    }
    std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    for (char& c : stem) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || (windowsRules && diskfs::IsWindowsForbidden(byte))) c = '_';
    }
    if (!stem.empty() && stem[0] == '.') stem[0] = '_';
    if (windowsRules && !stem.empty()) {
        if (platform::IsWindowsDevice(stem.c_str())) stem.insert(0, "_");
        // Windows drops the spaces and dots at a name's end: "foo " would
        // be the folder "foo", which the run did not make.
        if (stem.back() == '.' || stem.back() == ' ') stem.back() = '_';
    }
    // An empty stem comes from an empty name or one that is only an ending, such as ".tar.gz",
    // where the dot moves to 0.
    return stem.empty() ? "_" : stem;
}

std::string StemSet::Key(const std::string& name) const {
    // Only ASCII letters are folded, to upper case.
    if (!foldCase_) return name;
    std::string key = name;
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return key;
}

std::string StemSet::Take(const std::string& stem) {
    std::string name = stem;
    // If "disk" and "disk (2)" are already used, the loop stops at "disk (3)". Each candidate is
    // looked up through Key, so with folding "DISK (2)" also counts as used.
    for (int n = 2; used_.count(Key(name)) != 0; n++) name = stem + " (" + std::to_string(n) + ")";
    used_.insert(Key(name));
    return name;
}

}  // namespace diskfs

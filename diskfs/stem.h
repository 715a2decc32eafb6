// The names of images and archives, and the folder names d88ext makes of them.
#ifndef DISKFS_STEM_H
#define DISKFS_STEM_H

#include <set>
#include <string>

namespace diskfs {

// Names with these endings are images or archives (any letter case):
// .d88 .d77 .d68 .d98 .88d; .zip .7z .lzh .lha .rar .tar .tgz .tar.gz
// .tbz2 .tar.bz2 .txz .tar.xz.
bool IsImageName(const std::string& name);
bool IsArchiveName(const std::string& name);

// Names of flat images (any letter case): raw sector images .img .ima .dsk
// .hdm .xdf .2d .2dd .2hd .tfd, and FDI images .fdi.
bool IsRawImageName(const std::string& name);
bool IsFdiName(const std::string& name);
// HFE images, the cells of each track, for HxC and Gotek emulators: .hfe.
bool IsHfeName(const std::string& name);

// The folder name made of a file name (no folders in it): the name up to
// its last "." (the whole name when it has none; before ".tar" for a
// ".tar.gz", ".tar.bz2" or ".tar.xz"), with "/" made "_", and,
// with the Windows rules, each of < > : " \ | ? * and bytes 0x01-0x1F; then
// a leading "." made "_"; with the Windows rules, a device name gets a "_"
// in front and a trailing "." or space becomes "_"; "_" when nothing is left. These
// are the name rules of the extractors' files, for names of any length.
std::string Stem(const std::string& fileName, bool windowsRules);

// The name of one disk of an image written as a file of its own (by
// d88conv --split, by the page): STEM-diskN.EXTENSION, STEM the image's
// folder name (Stem of its base name).
std::string DiskFileName(const std::string& imagePath, int disk, const std::string& extension,
                         bool windowsRules);

// UTF-8 text as a JSON string: in double quotes, the quote and the
// backslash escaped, control characters (C0 and DEL) as \u00XX.
std::string JsonString(const std::string& text);

// The base name of a path: what follows its last "/" (or "\" on Windows).
std::string BaseName(const std::string& path, bool windowsRules);

// Folder names given out in one folder: the first of a stem keeps it, later
// ones get " (2)", " (3)", ... so that no two images share a folder. With
// the Windows rules, names that differ in letter case alone are the same.
class StemSet {
public:
    explicit StemSet(bool foldCase) : foldCase_(foldCase) {}
    std::string Take(const std::string& stem);

private:
    std::string Key(const std::string& name) const;
    bool foldCase_;
    std::set<std::string> used_;
};

}  // namespace diskfs

#endif

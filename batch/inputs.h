// What d88ext is given to read, made into a list of images before any is
// extracted: image files, folders searched for images and archives, and
// the images inside archives; each with the name its folder is made from.
#ifndef BATCH_INPUTS_H
#define BATCH_INPUTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace batch {

struct Job {
    std::string display;  // PATH as given or found, or ARCHIVE/MEMBER, printable
    std::string path;     // the image file, or the archive that holds it
    bool inArchive = false;
    std::size_t memberPosition = 0;  // the member's place in the archive, from 1
    std::string stem;     // its folder's name, before any number is added
    int archive = -1;     // for a member, its archive in Collection::archives
    // Why the member is not read, when it was refused while the archive was
    // listed (a link to nothing, a size past the limit): it is told of and
    // counted in its place in the list, as an image that could not be read.
    std::string refused;
};

// An archive that holds images: its folder, in the output folder, holds
// one folder per image.
struct ArchiveInfo {
    std::string stem;
};

struct Collection {
    std::vector<Job> jobs;
    std::vector<ArchiveInfo> archives;
    std::string messages;  // lines for standard error, given before any image is read
    int imagesNotRead = 0;    // images and members that could not be read
    int archivesNotRead = 0;  // archives that could not be opened or read to their end
    int foldersNotSearched = 0;
};

// The list of images. A folder searched passes over `outputFolder` (the
// same folder, however reached), so that a run never reads what a run
// wrote there.
Collection Collect(const std::vector<std::string>& arguments, const std::string& outputFolder,
                   bool windowsRules);

}  // namespace batch

#endif

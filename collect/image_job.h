// One image's job, as d88ext does it for each image of a collection and the
// page for each image given to it: the image opened (from its file or from
// memory), each disk read with the layout chosen for it, the disks of an
// image of several each into a folder of their own (so that no disk's file
// replaces another's), and the line that sums it up.
#ifndef COLLECT_IMAGE_JOB_H
#define COLLECT_IMAGE_JOB_H

#include <cstdint>
#include <string>
#include <vector>

#include "d88/d88image.h"
#include "platform/status.h"
#include "walk/extractor.h"

namespace collect {

// How a disk is read: with the layout its directory fits (d88ext's
// --layout auto, the page's default), with a fixed one, or not at all (the
// page, when the user says so).
enum class LayoutChoice { Auto, Fixed11, Fixed9, Skip };

// The folders of the disks of an image of several, made by the host: d88ext
// makes diskN in the image's folder, the page /out/diskN in its memory.
class DiskFolders {
public:
    virtual ~DiskFolders() = default;
    // Called for every disk, before anything of it is read or said.
    virtual void Begin(std::int32_t disk) { static_cast<void>(disk); }
    // Makes disk `disk`'s folder and the output folder; `path` gets the
    // folder's path as a failure's message prints it.
    virtual platform::Status Enter(std::int32_t disk, std::string* path) = 0;
    // The disk is done: its folder is closed, and removed when no file went
    // into it (a disk without files leaves no empty folder).
    virtual void Leave() = 0;
};

// What became of a disk, as the summary line says it.
enum class DiskKind { Ext8, Ext6, Skipped, NotRead };
const char* DiskKindName(DiskKind kind);

struct ImageRead {
    walk::WalkResult walk{};
    std::vector<DiskKind> kinds;  // one per disk walked
    int disksNotRead = 0;         // disks whose folder could not be made
};

// Opens the image, from `bytes` when not null (an archive's member; an
// empty one is an image of no bytes), else from `path`. A failure's reason
// is worded as the line of a collection says it: "cannot be read: REASON",
// the refusal of what is no file (Unpositionable), or "not a D88 image:
// fewer than 688 bytes".
platform::Status OpenImage(d88::D88Image& image, const std::string& path,
                           const std::vector<std::uint8_t>* bytes);

// Walks the open image: disk N with layouts[N] (disks past the list with
// `others`); for an image of several disks, each disk read into the folder
// `folders` makes for it. The output folder of a one-disk image is the
// host's to set.
ImageRead ReadImage(d88::D88Image& image, const walk::WalkSettings& settings,
                    const std::vector<LayoutChoice>& layouts, LayoutChoice others,
                    DiskFolders& folders);

// "COUNT ONE" or "COUNT MANY"; `grouped`: the count's digits in groups of
// three, as the page shows numbers ("14,848").
std::string Plural(int count, const char* one, const char* many, bool grouped = false);

// The disks' kinds as the summary says them: each, in order, up to four
// disks; past four, how many of each kind ("62 d88ext8, 2 skipped").
std::string DiskKinds(const std::vector<DiskKind>& kinds);

// The image's summary line, without its line end: "DISPLAY: 2 disks
// (d88ext8, d88ext6), 5 files written, 0 warnings", with " -> FOLDER" after
// the name when `renamed` (its folder where that is not the image's stem)
// is not empty; `grouped` as for Plural.
std::string SummaryLine(const std::string& display, const std::string& renamed,
                        const ImageRead& read, bool grouped = false);

// The line of an image that was not read, without its line end.
std::string NotReadLine(const std::string& display);

// What a run could not do, as its last line counts it.
struct Losses {
    int foldersNotSearched = 0;
    int archivesNotRead = 0;
    int imagesNotRead = 0;
    int disksNotRead = 0;
    int filesNotWritten = 0;
    int imagesWithDisksLeftOut = 0;  // images holding disks past the 64th
    bool outputFailed = false;       // standard output (said on its own line too)
    bool noImage = false;            // nothing given was an image (status 1)
};

// d88ext's last line, which explains status 2, without its line end:
// "d88ext: 2 images could not be read, 1 file could not be written", or
// "d88ext: no image to read" when nothing given was an image; empty when
// nothing was lost.
std::string LossLine(const Losses& losses);

}  // namespace collect

#endif

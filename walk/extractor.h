// The extractors' run: open the image, walk its disks, list and extract
// each disk's directory entries into the working directory.
//
// Standard output carries exactly the listing and skip lines. Standard error
// carries the usage and open-failure messages and one warning line per
// problem met on the way, each starting with the program's name.
//
// The walk of one image is also offered on its own, for d88ext, which reads
// many images, chooses each disk's layout and folder, and gathers each
// image's lines to print them in order.
#ifndef WALK_EXTRACTOR_H
#define WALK_EXTRACTOR_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "d88/d88image.h"
#include "diskfs/directory.h"
#include "platform/standard_streams.h"

namespace walk {

// Each file is read whole into a fixed buffer before it is written; it is
// larger than the biggest file an entry can describe (255 * 512 bytes).
constexpr std::int32_t kTransferBufferSize = 737280;

// Where the lines of a walk go.
class TextSink {
public:
    virtual ~TextSink() = default;
    void Print(const char* format, ...) D88_PRINTF_FORMAT;
    virtual void PrintList(const char* format, std::va_list args) = 0;
    // Lines printed so far reach their destination: warnings follow every
    // listing line printed before them, also when both go to one file.
    virtual void Flush() {}
};

// A stream of the C library; the first failure to write to it is noted in
// `check`, when one is given.
class FileSink : public TextSink {
public:
    FileSink(std::FILE* stream, platform::OutputCheck* check) : stream_(stream), check_(check) {}
    void PrintList(const char* format, std::va_list args) override;
    void Flush() override;

private:
    std::FILE* stream_;
    platform::OutputCheck* check_;
};

// What to do with a disk: read its directory with `layout`, or skip it
// (null), giving `warning` first when it is not null.
struct DiskChoice {
    const diskfs::DirectoryLayout* layout;
    const char* warning;
};

class DiskPolicy {
public:
    virtual ~DiskPolicy() = default;
    // Called for each disk once it is selected, before its directory is
    // read; may make the folder the disk's files go to the output folder.
    virtual DiskChoice ChooseDisk(d88::D88Image& image, std::int32_t disk) = 0;
};

struct WalkSettings {
    const char* prefix;  // starts every warning line: "d88ext8", "d88ext: PATH"
    bool windowsNames;
    TextSink* listing;   // null: no listing
    TextSink* warnings;
    // Names in listing lines are shown with control bytes as "?" when the
    // listing goes to a terminal, so that an image cannot send it escape
    // sequences; elsewhere they are the bytes read.
    bool terminal;
    // When set, the listing of each disk read starts with the line
    // "== HEADING disk N (PROGRAM)".
    const char* heading;
    // Each file read sector by sector (see salvage.h), its damage said in
    // one line: d88ext --salvage. The extractors stop at the first gap.
    bool salvage = false;
    // When set, also receives the listing with names as a terminal shows
    // them (control bytes as "?"): the page shows that one, and offers the
    // listing itself, bytes as read, for download.
    TextSink* shownListing = nullptr;
    // Two entries that give one file name: when set, both are kept, the
    // later as "NAME (2)" (d88ext and the page, where each disk of several
    // has a folder of its own and names are kept apart per disk); when not,
    // the later replaces the earlier (the extractors, whose disks all write
    // into one folder), as these programs always have. Said either way.
    bool keepBoth = false;
};

struct WalkResult {
    std::int32_t disks;
    std::int32_t filesWritten;
    std::int32_t warnings;
    // Entries with data that did not become a file. (An entry whose
    // sectors are all missing, or whose first sector is, is damage: warned
    // of, not counted here.)
    std::int32_t notWritten;
    // A 65th disk is there and was not read.
    bool disksLeftOut;
};

// Walks every disk of the open `image` in file order, as the programs do.
WalkResult WalkImage(d88::D88Image& image, const WalkSettings& settings, DiskPolicy& policy);

struct ProgramConfig {
    const char* name;  // starts every warning line
    diskfs::DirectoryLayout layout;
    bool windowsNames;
    // Whether the run closes `out` at its end, to learn of a late write
    // error: the programs do (their standard output), callers that go on
    // using the stream do not.
    bool closeOutput;
};

// The extractors' run on the image at `path`, opened with `image` (the
// program's own, a static: the reader's buffers are megabytes, and the
// extractors allocate nothing). Returns the exit status: 1 when the image
// cannot be opened or positioned; 2 when the walk finished but something
// was lost: an entry with data that could not be written as a file (a last
// line counts them), disks past the 64th, or standard output that could
// not be written; otherwise 0, warnings about the image or not. The listing
// goes to `out`, messages to `err`: standard output and standard error for
// the programs.
int RunProgram(d88::D88Image& image, const char* path, const ProgramConfig& config,
               std::FILE* out, std::FILE* err);

}  // namespace walk

#endif

// One image's job as d88ext runs it: the image (a file, or an archive's
// member whose bytes the run read) extracted into the folder the run made
// for it, and what became of it, as lines and counts. It runs in a worker
// (see workers.h), so a fault on a hostile image ends that worker only.
#ifndef BATCH_JOB_H
#define BATCH_JOB_H

#include <cstdint>
#include <string>
#include <vector>

#include "collect/image_job.h"
#include "platform/folders.h"
#include "inputs.h"

namespace batch {

using collect::LayoutChoice;
using platform::CloseFolder;
using platform::Folder;
using platform::MakeNewFolder;
using platform::RemoveIfEmpty;
using platform::UseForOutput;

struct RunOptions {
    LayoutChoice layout = LayoutChoice::Auto;
    int jobs = 1;
    bool verbose = false;
    bool listingToTerminal = false;  // control bytes in listed names as "?"
    bool progress = false;           // a progress line on standard error
    bool salvage = false;            // every readable sector of a damaged file
};

// What became of one image: its lines, and the counts the last line and
// the exit status need.
struct Outcome {
    std::string out;  // the listing (with -v) and the summary line
    std::string err;  // its warnings
    int filesWritten = 0;
    int notWritten = 0;
    int disksNotRead = 0;
    bool notRead = false;
    bool disksLeftOut = false;  // the image holds more than 64 disks
};

// What a worker is given for one image: the job, the folder the run made
// for it, that folder's name when it is not the image's stem, how to read,
// and a member's bytes (empty for an image file).
struct WorkerJob {
    Job job;
    Folder folder;
    std::string renamed;
    RunOptions options;
    std::vector<std::uint8_t> member;
};

// The image extracted, its lines and counts.
Outcome ExtractOne(const WorkerJob& work);

// An image that was not read, with the reason its warning gives.
Outcome NotRead(const Job& job, const std::string& reason);

}  // namespace batch

#endif

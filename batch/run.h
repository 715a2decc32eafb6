// Extracting the images of a list, one at a time or several at once, and
// telling what became of each, in the order of the list.
#ifndef BATCH_RUN_H
#define BATCH_RUN_H

#include <string>
#include <vector>

#include "collect/image_job.h"
#include "folders.h"
#include "inputs.h"

namespace batch {

using collect::LayoutChoice;

struct RunOptions {
    LayoutChoice layout = LayoutChoice::Auto;
    int jobs = 1;
    bool jobsGiven = false;          // -j was given: as many workers as it says
    bool verbose = false;
    bool listingToTerminal = false;  // control bytes in listed names as "?"
    bool progress = false;           // a progress line on standard error
    bool salvage = false;            // every readable sector of a damaged file
};

struct RunTotals {
    int imagesRead = 0;
    int notRead = 0;
    int filesWritten = 0;
    int notWritten = 0;
    int disksNotRead = 0;  // disks whose folder could not be made
    int disksLeftOut = 0;  // images with disks past the 64th, which are not read
    int outputError = 0;  // errno value when standard output failed
};

// Extracts every job into a folder made for it in `output`, printing each
// image's lines together and its summary line in the order of the jobs.
RunTotals RunJobs(const Collection& collection, const Folder& output, const RunOptions& options);

#ifdef _WIN32
// On Windows, where there is no fork, RunJobs starts the program itself as
// a worker with this one argument (not shown in --help); RunWorker then
// extracts the one job its standard input gives, and returns the status.
constexpr char kWorkerOption[] = "--be-a-worker";
int RunWorker();
#endif

}  // namespace batch

#endif

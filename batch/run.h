// Extracting the images of a list, several at once, and telling what became
// of each, in the order of the list.
#ifndef BATCH_RUN_H
#define BATCH_RUN_H

#include "dispatch.h"
#include "platform/folders.h"
#include "inputs.h"
#include "job.h"

namespace batch {

// Extracts every job into a folder made for it in `output`, printing each
// image's lines together and its summary line in the order of the jobs.
RunTotals RunJobs(const Collection& collection, const Folder& output, const RunOptions& options);

}  // namespace batch

#endif

/*
 * Runs every job of the collection through a Dispatch in at least one worker, and returns the
 * totals.
 */
#include "run.h"

#include "workers.h"

namespace batch {

RunTotals RunJobs(const Collection& collection, const Folder& output, const RunOptions& options) {
    Dispatch dispatch(collection, output, options);
    RunInWorkers(dispatch, options.jobs < 1 ? 1 : options.jobs);
    return dispatch.Finish();
}

}  // namespace batch

// What the run does for every image, wherever the image is extracted: the
// jobs handed out in the order of the list (each one's member read and
// folder made first, so that folder numbers never depend on which worker
// finishes first), and the results printed in the order of the list,
// whatever order they come back in, with the progress line. It knows
// nothing of processes: workers.h runs the jobs it hands out.
#ifndef BATCH_DISPATCH_H
#define BATCH_DISPATCH_H

#include <cstddef>
#include <memory>

#include "job.h"
#include "platform/status.h"

namespace batch {

struct RunTotals {
    int imagesRead = 0;
    int notRead = 0;
    int filesWritten = 0;
    int notWritten = 0;
    int disksNotRead = 0;  // disks whose folder could not be made
    int disksLeftOut = 0;  // images with disks past the 64th, which are not read
    platform::Status output;  // standard output's failure, if it failed
};

class Dispatch {
public:
    Dispatch(const Collection& collection, const Folder& output, const RunOptions& options);
    ~Dispatch();
    Dispatch(const Dispatch&) = delete;
    Dispatch& operator=(const Dispatch&) = delete;

    // Every job's result has been printed.
    bool Finished() const;

    // The next job that can be started, its member's bytes read and its
    // folder made, into `work`: its index, or false when none is left. A job
    // that cannot get so far has its result at once.
    bool Next(std::size_t* index, WorkerJob* work);

    const Job& JobAt(std::size_t index) const;

    // A job's result; its folder is closed, and removed when nothing was
    // read into it.
    void Done(std::size_t index, Folder* folder, Outcome outcome);

    // Prints the results that are next in the list, and the progress line
    // when it is due.
    void Flush();

    // The totals, once every result is in.
    RunTotals Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace batch

#endif

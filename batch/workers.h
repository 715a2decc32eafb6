// Where the images are extracted. One model on every system: each image is
// extracted in a worker process, never in the run itself, however many run
// at once (-j): the reader's buffers and the output state are then each
// worker's own, and a fault on a hostile image ends only its worker (the
// image "ended abnormally", the run goes on with the others). The run's own
// process lists the inputs, reads the archives' members, makes the folders
// and prints the results (dispatch.h), none of which reads an image.
//
// workers_posix.cpp: a worker is forked for each image and sends its result
// back through a pipe; an interruption of the run is passed on to them.
// workers_windows.cpp: Windows has no fork, so the program starts itself as
// a worker (IsWorkerCall) and keeps it for job after job (starting a process
// costs far more there than a small image's work); jobs go down the
// worker's standard input and results come back on its standard output,
// and a job object ends the workers when the run ends, however it ends.
// Both send the same frames (framing.h).
#ifndef BATCH_WORKERS_H
#define BATCH_WORKERS_H

#include "dispatch.h"

namespace batch {

// Runs every job `dispatch` hands out, at most `jobs` at once, and gives
// each result back to it.
void RunInWorkers(Dispatch& dispatch, int jobs);

// Whether the program was started as a worker by a run (Windows); then
// RunWorker serves the run's jobs and gives the program's status.
bool IsWorkerCall(int argc, char** argv);
int RunWorker();

}  // namespace batch

#endif

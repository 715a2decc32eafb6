// What goes between the run and its workers through a pipe: a job on its
// way to a worker (Windows, whose workers are started, not forked), and a
// worker's result on its way back (both systems).
//
// A frame is a fixed sequence of fields, each "LENGTH\n" (decimal digits)
// followed by exactly LENGTH bytes; numbers travel as decimal text. One
// parser reads every frame, whole or as it arrives: it says whether the
// bytes so far hold the whole frame, too few of it, or something no frame
// can be (a length that is no number or larger than any field can be, a
// number that is not one).
#ifndef BATCH_FRAMING_H
#define BATCH_FRAMING_H

#include <cstddef>
#include <string>

#include "job.h"

namespace batch {

enum class FrameState { Whole, Short, Bad };

std::string FrameOutcome(const Outcome& outcome);
// Reads a result from the front of `bytes`: Whole with `*used` (the frame's
// length) when it is there whole.
FrameState UnframeOutcome(const std::string& bytes, Outcome* outcome, std::size_t* used);

std::string FrameJob(const WorkerJob& work);
FrameState UnframeJob(const std::string& bytes, WorkerJob* work, std::size_t* used);

}  // namespace batch

#endif

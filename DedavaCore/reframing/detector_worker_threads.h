// The names of the worker threads OpenCV keeps for the detectors' parallel
// loops (its task scheduler's pool). A thread starts with the name of the
// thread that started it, and the pool starts its workers from whichever
// thread first needs them: one started from a detector's thread would carry
// the detectors' name for its whole life. So the pool's workers are all
// started before a detector takes that name, and each takes a name of its
// own as it first comes to work in OpenCV's loops, wherever it was started.
#pragma once

namespace dedava::ReframeAnalyzer {

// The name of each of the pool's workers (at most 15 bytes, as Linux keeps a
// thread's name).
inline constexpr const char* poolWorkerThreadName = "opencv-worker";

// Starts every worker the pool may run OpenCV's loops on, from the calling
// thread and under its name, unless they have all come to work already (the
// first call, and again once the pool has been ended or resized); each
// takes poolWorkerThreadName. Waits at most a tenth of a second for them;
// the next call goes on where this one stopped, until five have run out
// of time, after which it gives up. Returns at once when the loops run on
// their caller's thread alone (one core, or the workers ended).
// A detector's thread calls it before it takes the detectors' name.
void startPoolWorkers();

}  // namespace dedava::ReframeAnalyzer

// FFTW's planner is one per process and not thread-safe: every FFTW plan of
// the program, of either precision, is made and destroyed under this one
// lock. Executing a made plan needs no lock.
#pragma once

#include <mutex>

namespace dedava {

std::mutex& fftPlannerLock();

}  // namespace dedava

/*
 * The first call constructs the mutex, even during another file's static initialisation.
 */
#include "foundation/fft_planner_lock.h"

namespace dedava {

std::mutex& fftPlannerLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace dedava

// The memory audio-source matching may use: the subsystem's share of the
// machine, and the estimate of one feature build from which the matcher sizes
// how many builds run at once.
#pragma once

#include "audiosync/audio_onset_correlator.h"

#include <cstdint>

namespace dedava {

struct AudioSyncMemoryBudget {
  AudioSyncMemoryBudget() = delete;

  // An eighth of physical memory, kept within 1 GiB…8 GiB; measured once.
  static std::int64_t subsystemBytes();
  static std::int64_t subsystemBytes(std::int64_t physicalMemoryBytes);

  // Peak bytes of one feature build of a recording of `duration` seconds
  // (none, zero or not finite: the decode window alone). Saturates at the
  // largest 64-bit value instead of overflowing.
  static std::int64_t peakBuildBytes(double duration, const AudioOnsetCorrelator::Config& config);
};

}  // namespace dedava

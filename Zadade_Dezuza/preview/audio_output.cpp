/*
 * Keeps scheduled sound in a list instead of playing it, and takes back what a flush says was not
 * yet heard.
 */
#include "preview/audio_output.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza::preview {

void SilentAudioOutput::schedule(const float* samples, std::size_t frames, Clock::time_point when) {
  std::lock_guard lock(mutex_);
  blocks_.push_back({when, std::vector<float>(samples, samples + frames * channels)});
}

void SilentAudioOutput::flush(Clock::time_point from) {
  std::lock_guard lock(mutex_);
  for (auto& block : blocks_) {
    if (block.when >= from) {
      block.samples.clear();
      continue;
    }
    auto heard = std::chrono::duration<double>(from - block.when).count();
    // Keeps the frames that start before `from`, rounding up: a block begun 10 ms earlier keeps
    // 480 frames, one begun 10.01 ms earlier keeps 481, as frame 480 had already started.
    auto keptFrames = static_cast<std::size_t>(std::ceil(heard * sampleRate));
    if (keptFrames * channels < block.samples.size()) block.samples.resize(keptFrames * channels);
  }
  std::erase_if(blocks_, [](const Block& block) { return block.samples.empty(); });
}

std::vector<SilentAudioOutput::Block> SilentAudioOutput::played() const {
  std::lock_guard lock(mutex_);
  return blocks_;
}

void SilentAudioOutput::forget() {
  std::lock_guard lock(mutex_);
  blocks_.clear();
}

}  // namespace dedava::dezuza::preview

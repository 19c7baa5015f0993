// Where the preview engine's sound goes. The engine schedules interleaved
// stereo float samples at 48 kHz, each block with the time on the main
// executor's clock at which its first sample is to be heard, and flushes
// what is not yet heard when play stops or jumps. The silent output plays
// nothing at the clock's pace and keeps what it "played" with its times, for
// tests; the sound card's output lives in qt/.
#pragma once

#include "async/executor.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

namespace dedava::dezuza::preview {

class AudioOutput {
 public:
  using Clock = MainExecutor::SteadyClock;
  static constexpr int sampleRate = 48000;
  static constexpr int channels = 2;

  virtual ~AudioOutput() = default;
  // How far ahead of the clock the engine schedules sound.
  virtual Clock::duration leadTime() const = 0;
  // Whether sound can be heard at all (a sound card without a sound server
  // can't); when not, the engine schedules nothing and plays on its clock.
  virtual bool isAvailable() const = 0;
  // `frames` stereo frames (2 × frames floats) whose first is heard at `when`.
  virtual void schedule(const float* samples, std::size_t frames, Clock::time_point when) = 0;
  // Drops every scheduled sample that is to be heard at or after `from`.
  virtual void flush(Clock::time_point from) = 0;
};

class SilentAudioOutput final : public AudioOutput {
 public:
  struct Block {
    Clock::time_point when;
    std::vector<float> samples;  // interleaved stereo
  };

  Clock::duration leadTime() const override { return std::chrono::milliseconds(40); }
  bool isAvailable() const override { return true; }
  void schedule(const float* samples, std::size_t frames, Clock::time_point when) override;
  void flush(Clock::time_point from) override;

  // What was played (scheduled and never flushed), in schedule order.
  std::vector<Block> played() const;
  void forget();

 private:
  mutable std::mutex mutex_;
  std::vector<Block> blocks_;
};

}  // namespace dedava::dezuza::preview

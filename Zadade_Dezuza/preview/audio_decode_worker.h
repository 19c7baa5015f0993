// The sound side of the preview engine: one thread that decodes a sound
// track into 48 kHz stereo float on the picture's timeline, ahead of the
// player. The timeline maps picture time p to the track's time
// offset + ratio × p and is heard only for p in [first, last] (a camera's
// production audio); a plain file maps p to itself. Play faster or slower
// than 1× keeps the pitch (libavfilter's Rubber Band filter). A generation starts at a
// picture time and hands out its samples contiguously: sample n is heard at
// picture time start + n × tempo / 48000.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dedava::dezuza::preview {

struct AudioTimeline {
  std::filesystem::path file;
  int streamIndex = 0;
  double offsetSeconds = 0;
  double ratio = 1;  // track seconds per picture second
  double firstSeconds = 0;
  double lastSeconds = std::numeric_limits<double>::infinity();
  bool operator==(const AudioTimeline&) const = default;
};

class AudioDecodeWorker {
 public:
  explicit AudioDecodeWorker(AudioTimeline timeline);
  ~AudioDecodeWorker();
  AudioDecodeWorker(const AudioDecodeWorker&) = delete;
  AudioDecodeWorker& operator=(const AudioDecodeWorker&) = delete;

  const AudioTimeline& timeline() const { return timeline_; }

  // Drops what was decoded and starts from the picture time at the tempo
  // (0.5 to 4; 1 plays as recorded).
  void restart(double pictureSeconds, double tempo);
  // Decodes nothing until the next restart.
  void idle();

  // Takes up to `frames` stereo frames into `out`; answers how many.
  std::size_t take(float* out, std::size_t frames);
  // Waits up to `limit` of real time until `frames` stereo frames are there.
  bool waitFor(std::size_t frames, std::chrono::milliseconds limit) const;
  std::optional<std::string> failure() const;

 private:
  struct Pipeline;
  void run();
  // Adds samples of the generation; false when it moved on.
  bool deliver(std::uint64_t generation, const float* samples, std::size_t frames);

  AudioTimeline timeline_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool idle_ = true;
  std::uint64_t generation_ = 0;
  double startSeconds_ = 0;
  double tempo_ = 1;
  std::vector<float> buffered_;  // interleaved stereo
  std::optional<std::string> failure_;
  std::thread thread_;
};

}  // namespace dedava::dezuza::preview

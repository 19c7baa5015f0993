// What the classical speaker models know of a voice: per 10 ms frame of
// 16 kHz mono audio, 19 cepstral coefficients of the 40-band log-mel frame
// (25 ms), its energy and the pitch of the 40 ms from its start; over a
// stretch of frames, 60 statistics: the cepstral means and spreads, the
// spreads of their frame-to-frame changes, and the level, spread and share of
// the pitch, over the frames within 30 dB of the stretch's loudest.
//
// Statistics mean nothing on their own: telephone and studio audio move
// them all more than voices do. A VoiceStatisticsScale is fitted to the
// statistics of one recording (or one window of it): it centres them on
// their mean there, and weighs each by how much more it varies across the
// recording than between neighbouring stretches, which mostly come from the
// same voice. A constant last coordinate keeps stretches of one voice close
// where nothing varies more than that.
#pragma once

#include "runtime/parallel_loop.h"

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace dedava {

class VoiceFeatures {
 public:
  static constexpr std::size_t sampleRate = 16000;
  static constexpr std::size_t hopSamples = 160;
  static constexpr std::size_t cepstra = 19;
  static constexpr std::size_t statisticCount = 3 * cepstra + 3;

  struct Frames {
    std::size_t count = 0;
    std::vector<float> cepstra;  // count × 19, frame-major
    std::vector<float> energy;   // per frame
    std::vector<float> pitch;    // octaves above 150 Hz; NaN where the frame is not clearly periodic
  };

  VoiceFeatures();
  ~VoiceFeatures();
  VoiceFeatures(const VoiceFeatures&) = delete;
  VoiceFeatures& operator=(const VoiceFeatures&) = delete;

  // The frames that fit whole in the samples. Safe on several threads at once.
  Frames frames(std::span<const float> samples) const;
  // The same, its frames computed in blocks of blockFrames spread over the
  // work's threads, the stop checked before each block (CancelledError).
  // The values do not depend on the thread count.
  Frames frames(std::span<const float> samples, const ParallelWork& work) const;
  static constexpr std::size_t blockFrames = 1000;

  // The statistics of frames [from, to); empty when no frame carries sound.
  static std::vector<float> statistics(const Frames& frames, std::size_t from, std::size_t to);

 private:
  struct Tables;
  std::unique_ptr<const Tables> tables_;
};

class VoiceStatisticsScale {
 public:
  // Centre 0, the statistics' own axes, no constant: the statistics as they are.
  VoiceStatisticsScale();

  // Fitted to the statistics of consecutive stretches of one recording, in
  // time order; pairs of indices name the neighbours (stretches that do not
  // overlap and lie close together) whose differences measure how a voice
  // varies within itself. Only the keptShare of the pairs that differ least
  // count: the others are taken for changes of voice.
  static VoiceStatisticsScale fit(const std::vector<std::vector<float>>& statistics,
                                  const std::vector<std::pair<std::size_t, std::size_t>>& neighbours,
                                  double keptShare = 0.9);

  // The statistics centred and weighed, with the constant appended:
  // statisticCount + 1 values.
  std::vector<float> weighed(std::span<const float> statistics) const;

  const std::vector<float>& centre() const { return centre_; }
  float constant() const { return constant_; }

 private:
  std::vector<float> centre_;
  std::vector<float> axes_;  // statisticCount × statisticCount, row k: the weighed axis k
  float constant_ = 0;
};

}  // namespace dedava

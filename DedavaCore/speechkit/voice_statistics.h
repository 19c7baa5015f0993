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
#include "speechkit/span_layout.h"

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace dedava {

class VoiceFeatures {
 public:
  static constexpr std::size_t sampleRate = span_layout::sampleRate;
  static constexpr std::size_t hopSamples = span_layout::frameSamples;
  static constexpr std::size_t cepstra = 19;
  static constexpr std::size_t statisticCount = 3 * cepstra + 3;
  // The silence floor: frames quieter than this share of the loudest of
  // their stretch (30 dB below it) carry no voice.
  static constexpr float quietShare = 1e-3f;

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

// How much better separate voices explain a stretch's sound than one voice
// does. A mixture of diagonal Gaussians is fitted to the sounding frames'
// cepstra and their changes (the stretch's own sound: its language, its
// line); a voice is that mixture with its means moved towards the frames the
// voice holds. The frames first go to the voice whose model explains the two
// seconds around them best (four times, the models fitted again to their
// frames each time): labels from 1.5 s spans blur the changes of speaker.
// Then the voices are measured on sound they were not fitted to: each
// voice's runs of frames alternate between two halves, the voices of one
// half score the other half's frames, and so does the mixture moved towards
// all of that half's frames, one voice for everything. Splitting one voice
// loses there, as its parts are fitted to less of the same speech; two
// voices win by how they differ. Where asked (Replays::keptTogether), sound
// the recording plays more than once (replayed_sound.h) lies whole in one
// half, every copy of it: a part of one voice fitted to one copy would
// otherwise score its other copies as if it knew that voice better than the
// whole does.
class VoiceMixture {
 public:
  static constexpr std::size_t components = 32;
  static constexpr std::size_t dimensions = 2 * VoiceFeatures::cepstra;

  // Fitted to the frames that carry sound (within 30 dB of the loudest); the
  // stop is checked between passes, and the work is shared out in blocks
  // summed in their order, so the fit does not depend on the thread count.
  // How sound played more than once is split between the halves: like any
  // other (each voice's runs alternating), or every copy of it in one half.
  enum class Replays { likeAnySound, keptTogether };
  struct Options {
    Replays replays = Replays::likeAnySound;
    // How many frames a component needs before its voice's own means
    // outweigh the mixture's.
    double relevanceFrames = 6;
  };

  VoiceMixture(const VoiceFeatures::Frames& frames, const ParallelWork& work = {});
  VoiceMixture(const VoiceFeatures::Frames& frames, const ParallelWork& work, Options options);

  struct Gain {
    double perFrame = 0;     // held-out log likelihood per frame over one voice's
    std::size_t frames = 0;  // the labelled sounding frames, each scored once
  };
  // The gain of the voices the labels name (one per frame, negative for
  // none) over one voice for all of them; 0 over no frame.
  Gain heldOutGain(std::span<const int> labels, const ParallelWork& work = {}) const;

  // The sounding frames the mixture was fitted to.
  std::size_t frameCount() const { return indices_.size(); }

 private:
  struct Model {
    std::vector<double> means, precisions;  // components × dimensions
    std::vector<double> constants;          // per component: log weight and normalisation
  };
  // The rows' voices (negative for none) moved to the voices whose models,
  // fitted to their rows, explain the two seconds around each row best.
  std::vector<int> resegmented(std::vector<int> voice, int voices, const ParallelWork& work) const;
  static constexpr int resegmentationPasses = 4;
  Model adapted(const std::vector<std::size_t>& rows, const ParallelWork& work) const;
  double logLikelihood(const Model& model, const std::vector<std::size_t>& rows, const ParallelWork& work) const;
  // Per component, the log of its weighted density at row r (without the mixture's sum).
  void componentScores(const Model& model, std::size_t r, double* scores) const;

  std::vector<std::size_t> indices_;  // frame index of each row
  std::vector<float> rows_;           // sounding frames × dimensions
  std::vector<int> replayed_;         // per row, its replayed stretch; -1 where none or not asked
  double relevanceFrames_ = 6;
  Model model_;
};

}  // namespace dedava

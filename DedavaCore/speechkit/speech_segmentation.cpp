/*
 * Turns one speech probability per chunk into padded speech segments in seconds. segmentSpeech
 * feeds the chunks in order to a Segmenter, whose step opens a speech run, times the silences in
 * it and closes or splits it. finish then closes a run still open at the end of the sound. Padding
 * comes last because it needs each range's neighbour, and times stay in whole samples until then.
 */
#include "speechkit/voice_activity.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace dedava {

namespace {

using Sample = std::int64_t;

struct Silence {
  Sample start = 0;
  Sample length = 0;
};

// Walks the chunks once, as the Silero speech-timestamp procedure does, in
// sample units with one chunk as the time step.
class Segmenter {
 public:
  Segmenter(const SpeechSegmentationSettings& settings, float activation, Sample totalSamples)
      : settings_(settings), activation_(activation), total_(totalSamples) {
    // Speech starts at activation_, but a silence starts only below this lower value. A chunk
    // between the two neither opens a run nor starts or ends a silence, so a wavering probability
    // does not chop up speech.
    negative_ = settings.negativeThreshold ? *settings.negativeThreshold
                                           : std::max(activation - settings.negativeThresholdOffset, 0.01f);
    const double rate = VoiceActivityDetector::sampleRate;
    minSpeech_ = static_cast<Sample>(rate * settings.minSpeechDuration);
    minSilence_ = static_cast<Sample>(rate * settings.minSilenceDuration);
    pad_ = static_cast<Sample>(rate * settings.speechPadding);
    // A run is cut at the first chunk past this limit, up to one window late, and padding can add
    // pad_ at either end; taking both off keeps the result within the maximum. With 16000 Hz, 30
    // s, 4096-sample chunks and a pad_ of 480 it is 480000 - 4096 - 960 = 474944.
    maxSpeech_ = static_cast<Sample>(rate * settings.maxSpeechDuration) - window - 2 * pad_;
    minSilenceAtMax_ = static_cast<Sample>(rate * settings.minSilenceAtMaxSpeech);
  }

  void step(Sample index, float probability) {
    const Sample now = window * index;
    const bool speech = probability >= activation_;
    // The silence is closed first so that a split on this same chunk can already use it.
    if (speech && silenceStart_) endSilence(now);
    if (speech && !triggered_) {
      triggered_ = true;
      start_ = now;
      return;
    }
    if (triggered_ && now - start_ > maxSpeech_) {
      if (splitAtMaxSpeech(now)) return;
    }
    if (triggered_ && probability < negative_) silenceChunk(now, probability);
  }

  std::vector<SpeechSegment> finish() {
    if (triggered_ && total_ - start_ > minSpeech_) found_.push_back({start_, total_});
    return padded();
  }

 private:
  static constexpr Sample window = static_cast<Sample>(VoiceActivityDetector::chunkSamples);

  void endSilence(Sample now) {
    Sample length = now - *silenceStart_;
    if (length > minSilenceAtMax_ && silenceBelowSplit_) candidates_.push_back({*silenceStart_, length});
    silenceStart_.reset();
    // nextStart_ behind previousEnd_ means that speech had not yet returned after that silence;
    // this chunk is where it does.
    if (nextStart_ < previousEnd_) nextStart_ = now;
  }

  void reset(bool stillTriggered) {
    previousEnd_ = nextStart_ = 0;
    silenceStart_.reset();
    candidates_.clear();
    triggered_ = stillTriggered;
  }

  // Returns true when the chunk needs no further look.
  bool splitAtMaxSpeech(Sample now) {
    if (settings_.useMaxPossibleSilenceAtMaxSpeech && !candidates_.empty()) {
      auto longest = std::max_element(candidates_.begin(), candidates_.end(),
                                      [](const Silence& a, const Silence& b) { return a.length < b.length; });
      found_.push_back({start_, longest->start});
      // The run goes on behind the silence, and returning false lets step still judge the current
      // chunk against the new start_.
      start_ = longest->start + longest->length;
      reset(true);
      return false;
    }
    if (previousEnd_ > 0) {
      found_.push_back({start_, previousEnd_});
      // False while the silence at previousEnd_ is still going on: there is nothing to resume, so
      // the next speech chunk opens a new run.
      bool resumes = nextStart_ >= previousEnd_;
      if (resumes) start_ = nextStart_;
      reset(resumes);
      return false;
    }
    found_.push_back({start_, now});
    reset(false);
    return true;
  }

  void silenceChunk(Sample now, float probability) {
    if (!silenceStart_) {
      silenceStart_ = now;
      silenceBelowSplit_ = true;
    }
    if (probability >= settings_.silenceThresholdForSplit) silenceBelowSplit_ = false;
    // Measured between chunk starts, so the first silent chunk gives 0. With 4096-sample chunks
    // and a minSilence_ of 1600, the second one ends the run.
    Sample length = now - *silenceStart_;
    if (!settings_.useMaxPossibleSilenceAtMaxSpeech && length > minSilenceAtMax_ && silenceBelowSplit_) {
      previousEnd_ = *silenceStart_;
    }
    if (length < minSilence_) return;
    // A run that is too short is dropped, but the state is reset either way.
    if (*silenceStart_ - start_ > minSpeech_) found_.push_back({start_, *silenceStart_});
    reset(false);
  }

  std::vector<SpeechSegment> padded() const {
    std::vector<std::pair<Sample, Sample>> ranges = found_;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (i == 0) ranges[i].first = std::max<Sample>(0, ranges[i].first - pad_);
      if (i + 1 < ranges.size()) {
        Sample gap = ranges[i + 1].first - ranges[i].second;
        // A gap too narrow for two full pads is shared: with a pad_ of 480 and a gap of 600, each
        // side takes 300 and the segments meet without overlapping.
        if (gap < 2 * pad_) {
          ranges[i].second += gap / 2;
          ranges[i + 1].first = std::max<Sample>(0, ranges[i + 1].first - gap / 2);
        } else {
          ranges[i].second = std::min(total_, ranges[i].second + pad_);
          ranges[i + 1].first = std::max<Sample>(0, ranges[i + 1].first - pad_);
        }
      } else {
        ranges[i].second = std::min(total_, ranges[i].second + pad_);
      }
    }
    std::vector<SpeechSegment> segments;
    const double rate = VoiceActivityDetector::sampleRate;
    for (const auto& [start, end] : ranges) segments.push_back({start / rate, end / rate});
    return segments;
  }

  const SpeechSegmentationSettings& settings_;
  float activation_;
  float negative_;
  Sample total_;
  Sample minSpeech_, minSilence_, pad_, maxSpeech_, minSilenceAtMax_;
  bool triggered_ = false;
  Sample start_ = 0;
  std::optional<Sample> silenceStart_;
  bool silenceBelowSplit_ = true;
  Sample previousEnd_ = 0;
  Sample nextStart_ = 0;
  std::vector<Silence> candidates_;
  std::vector<std::pair<Sample, Sample>> found_;  // speech ranges in samples
};

}  // namespace

std::vector<SpeechSegment> segmentSpeech(std::span<const float> probabilities, std::size_t totalSamples,
                                         const SpeechSegmentationSettings& settings, float activationThreshold) {
  Segmenter segmenter(settings, activationThreshold, static_cast<Sample>(totalSamples));
  for (std::size_t index = 0; index < probabilities.size(); ++index) {
    segmenter.step(static_cast<Sample>(index), probabilities[index]);
  }
  return segmenter.finish();
}

}  // namespace dedava

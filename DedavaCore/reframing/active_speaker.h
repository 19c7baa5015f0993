// Which on-screen person is speaking. In every shot of a clip that shows two
// or more people for a good part of it, faces are linked into tracks over
// 1/25 s ticks, a grey face crop is cut for every track and tick, and each
// window of crops is scored together with the sound's cepstral features:
// one speaking score 0…1 per face and tick.
//
// The window scorer is our own classical one: motion in the mouth part of
// the crops while the sound carries speech-level energy.
#pragma once

#include "reframing/face_tracks.h"
#include "reframing/kept_load.h"
#include "reframing/reframe_analysis.h"
#include "reframing/speech_features.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace dedava {
class VideoFrameReader;
}

namespace dedava::ActiveSpeaker {

constexpr double ticksPerSecond = 25;

class ScoreError : public std::runtime_error {
 public:
  explicit ScoreError(const std::string& detail) : std::runtime_error("Couldn't run the speaker finder: " + detail) {}
};

// Scores one window of T crops and 4T feature frames: T scores 0…1. Throws
// ScoreError when it cannot answer.
using WindowScorer = std::function<std::vector<float>(const std::vector<FaceCrop>& faces,
                                                      const std::vector<FeatureFrame>& mfcc)>;
using ScorerSource = ReframeAnalyzer::KeptLoad<WindowScorer>;
using ProgressCallback = std::function<void(double fraction)>;

// The process's scorer, loaded on first use.
ScorerSource& sharedScorer();
std::vector<float> classicalScores(const std::vector<FaceCrop>& faces, const std::vector<FeatureFrame>& mfcc);

// Scoring windows [start, end) of a track of `frames` ticks: whole seconds of
// 25 to 150 ticks, the last one ending at the track's end.
std::vector<std::pair<int, int>> windows(int frames);

// The per-tick scores of a track, averaged over its windows; none when it is
// too short or there is no sound. Feature frames missing at the end count as
// silence.
std::optional<std::vector<float>> scores(const std::vector<FaceCrop>& faces, const std::vector<FeatureFrame>& mfcc,
                                         ScorerSource& scorer = sharedScorer());
// One window; throws ScoreError.
std::vector<float> modelScores(const std::vector<FaceCrop>& faces, const std::vector<FeatureFrame>& mfcc,
                               ScorerSource& scorer = sharedScorer());

// Calls `body` once per tick from `from` (seconds on the file's clock) with
// the upright frame shown then (at most 1280 px a side); never when no frame
// decodes. Throws ScoreError or CancelledError.
void eachTick(VideoFrameReader& reader, double from, int ticks,
              const std::function<void(int tick, const VideoFrame& frame)>& body,
              const std::stop_token& stopToken = {});

// The speaking tracks of one shot: [from, to) on the video clock, starting at
// `clipStart` on the clip's clock and at `audioFrom` on the audio's clock.
std::vector<ReframeAnalysis::SpeakingTrack> speakingTracks(VideoFrameReader& reader, double from, double to,
                                                           double clipStart, const std::filesystem::path& audio,
                                                           double audioFrom, const std::stop_token& stopToken = {},
                                                           ScorerSource& scorer = sharedScorer());

// The speaking tracks of every shot with people enough, shot by shot.
std::vector<ReframeAnalysis::SpeakingTrack> speakingTracks(const std::filesystem::path& video, double start,
                                                           const std::vector<ReframeAnalysis::Shot>& shots,
                                                           const std::filesystem::path& audio, double audioStart,
                                                           const ProgressCallback& progress = {},
                                                           const std::stop_token& stopToken = {},
                                                           ScorerSource& scorer = sharedScorer());

// Whether a shot is worth listening to: at least 1 s long with samples, a
// third or more of them (34 %) showing two or more people.
bool worthScoring(const ReframeAnalysis::Shot& shot);

}  // namespace dedava::ActiveSpeaker

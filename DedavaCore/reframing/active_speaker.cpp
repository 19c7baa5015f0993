/*
 * Finds who speaks in crowded shots by pairing mouth movement with loud sound. Shots that pass
 * worthScoring go one by one through up to two reads of the video: the first detects faces and
 * links them into tracks, the second cuts crops around the smoothed centres. A track's crops and
 * the sound from its first tick are split into windows, scored, and averaged back to one value per
 * tick. Crops, feature rows and scores are matched by index alone, so a step that drops or adds
 * one shifts all that follow.
 */
#include "reframing/active_speaker.h"

#include "foundation/cancellation.h"
#include "media/analysis_audio.h"
#include "media/media_probe.h"
#include "media/video_frames.h"
#include "reframing/reframe_planner.h"

#include <algorithm>
#include <cmath>

namespace dedava::ActiveSpeaker {

namespace {

// Feature row r belongs to tick r / 4: tick 50 owns rows 200 to 203.
constexpr int featuresPerTick = 4;
// Window limits in ticks; at 25 ticks a second they are one second and six seconds.
constexpr int fewestTicks = 25;
constexpr int mostTicks = 150;

// The part of a crop where the mouth lies: the crop spans from 0.3 of the
// face's half-size above its centre to 1.1 below it.
constexpr int mouthTop = 56, mouthBottom = 100, mouthLeft = 24, mouthRight = 88;
// Mean grey change of the mouth part that compression and detection jitter
// alone produce, and the change above it that counts as half sure.
constexpr double stillMouth = 0.5;
constexpr double movingMouth = 0.5;
// Log frame energy (on the 16-bit scale) that counts as half sure speech:
// about 45 dB below full scale.
constexpr double speechEnergy = 17.0;
// Width of the soft step around speechEnergy: an energy of 18 gives about 0.73, 17 gives 0.5 and
// 16 about 0.27.
constexpr double speechSpread = 1.0;
// Ticks averaged on either side, so a full span is 7 ticks or 0.28 s.
constexpr int smoothing = 3;

// Mean absolute grey difference over the 44 by 64 mouth pixels. Crops are indexed row by row, and
// cropSide must be at least mouthBottom for the reads to stay inside.
double mouthChange(const FaceCrop& a, const FaceCrop& b) {
  long sum = 0;
  for (int r = mouthTop; r < mouthBottom; ++r) {
    for (int q = mouthLeft; q < mouthRight; ++q) sum += std::abs(int(a[r * cropSide + q]) - int(b[r * cropSide + q]));
  }
  return static_cast<double>(sum) / ((mouthBottom - mouthTop) * (mouthRight - mouthLeft));
}

std::vector<double> spreadOut(const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  std::vector<double> out(values.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    int count = 0;
    // The span is cut at both ends and divided by its own count, so the first value is the mean of
    // up to four values and does not sink towards zero.
    for (int j = std::max(0, i - smoothing); j <= std::min(n - 1, i + smoothing); ++j, ++count) sum += values[j];
    out[i] = sum / count;
  }
  return out;
}

ReframeAnalysis::SpeakingTrack speakingTrack(const Track& track, const std::vector<float>& values, double clipStart,
                                             int width, int height) {
  ReframeAnalysis::SpeakingTrack out;
  // The tick becomes seconds on the clip's clock: clipStart 12 and first tick 50 give 14. The
  // track must have a frame, and ticksPerSecond being a double keeps the fraction.
  out.start = clipStart + track.frames.front() / ticksPerSecond;
  for (const FrameRect& box : track.boxes) {
    // Boxes turn from pixels into fractions of the frame, so width and height must not be zero.
    out.boxes.emplace_back(box.minX() / width, box.minY() / height, box.width() / width, box.height() / height);
  }
  out.scores.assign(values.begin(), values.end());
  return out;
}

}  // namespace

ScorerSource& sharedScorer() {
  static ScorerSource source([] { return WindowScorer(classicalScores); });
  return source;
}

std::vector<float> classicalScores(const std::vector<FaceCrop>& faces, const std::vector<FeatureFrame>& mfcc) {
  const int ticks = static_cast<int>(faces.size());
  if (ticks == 0) return {};
  std::vector<double> motion(ticks, 0.0), speech(ticks, 0.0);
  for (int t = 1; t < ticks; ++t) motion[t] = mouthChange(faces[t - 1], faces[t]);
  // The first tick has no earlier crop to compare with and borrows the second's motion. A lone
  // tick keeps 0 and so scores 0.
  if (ticks > 1) motion[0] = motion[1];
  for (int t = 0; t < ticks; ++t) {
    double energy = 0;
    int rows = 0;
    for (int r = featuresPerTick * t; r < featuresPerTick * (t + 1) && r < static_cast<int>(mfcc.size()); ++r, ++rows) {
      energy += mfcc[r][0];
    }
    // A tick past the end of the sound has no rows; it counts as silence, which also avoids
    // dividing by zero.
    energy = rows > 0 ? energy / rows : silentLogEnergy;
    speech[t] = 1.0 / (1.0 + std::exp(-(energy - speechEnergy) / speechSpread));
  }
  motion = spreadOut(motion);
  speech = spreadOut(speech);
  std::vector<float> out(ticks);
  for (int t = 0; t < ticks; ++t) {
    double moving = std::max(motion[t] - stillMouth, 0.0);
    // Both signs are needed, as either factor at 0 gives 0. A mouth change of 2.0 leaves 1.5 above
    // the still level, 1.5 / (1.5 + 0.5) = 0.75, which is then scaled by the speech value.
    out[t] = static_cast<float>(speech[t] * moving / (moving + movingMouth));
  }
  return out;
}

std::vector<std::pair<int, int>> windows(int frames) {
  if (frames < fewestTicks) return {};
  // The length is cut to whole seconds first: 80 ticks give 75 and the windows (0, 75) and (5,
  // 80); 310 ticks give 150 and (0, 150), (150, 300), (160, 310). The last window overlaps its
  // neighbour so that no tick is left out.
  int length = std::min(fewestTicks * (frames / fewestTicks), mostTicks);
  std::vector<std::pair<int, int>> out;
  int start = 0;
  for (; start <= frames - length; start += length) out.emplace_back(start, start + length);
  if (out.back().second < frames) out.emplace_back(frames - length, frames);
  return out;
}

std::vector<float> modelScores(const std::vector<FaceCrop>& faces, const std::vector<FeatureFrame>& mfcc,
                               ScorerSource& scorer) {
  const WindowScorer* loaded = nullptr;
  try {
    loaded = &scorer.get();
  } catch (const ScoreError&) {
    // Passed on as it is, because wrapping it again would repeat the prefix that ScoreError puts
    // before its text.
    throw;
  } catch (const std::exception& error) {
    throw ScoreError(error.what());
  }
  std::vector<float> out = (*loaded)(faces, mfcc);
  // scores() reads one value per tick of the window without checking, so a shorter answer must
  // stop here.
  if (out.size() != faces.size()) throw ScoreError("it gave no answer");
  return out;
}

std::optional<std::vector<float>> scores(const std::vector<FaceCrop>& faces, const std::vector<FeatureFrame>& mfcc,
                                         ScorerSource& scorer) {
  const int ticks = static_cast<int>(faces.size());
  auto spans = windows(ticks);
  if (spans.empty() || mfcc.empty()) return std::nullopt;
  // Sound missing at the end is silence, never sound from another moment.
  FeatureFrame silence{};
  silence[0] = silentLogEnergy;
  std::vector<double> sums(ticks, 0.0);
  std::vector<int> counts(ticks, 0);
  for (auto [a, b] : spans) {
    std::vector<FaceCrop> crops(faces.begin() + a, faces.begin() + b);
    std::vector<FeatureFrame> rows;
    for (int r = featuresPerTick * a; r < featuresPerTick * b; ++r) {
      rows.push_back(r < static_cast<int>(mfcc.size()) ? mfcc[r] : silence);
    }
    std::vector<float> values = modelScores(crops, rows, scorer);
    for (int k = 0; k < b - a; ++k) {
      sums[a + k] += values[k];
      counts[a + k] += 1;
    }
  }
  std::vector<float> out(ticks);
  // The windows cover each tick at least once, so no count is zero; ticks in an overlap get the
  // mean of two scores.
  for (int t = 0; t < ticks; ++t) out[t] = static_cast<float>(sums[t] / counts[t]);
  return out;
}

void eachTick(VideoFrameReader& reader, double from, int ticks,
              const std::function<void(int tick, const VideoFrame& frame)>& body, const std::stop_token& stopToken) {
  if (ticks <= 0) return;
  // A tick is served only when a later frame shows how long the previous one stayed on screen.
  // With from 0 and frames at 0 and 0.1 s, the second arrival gives ticks 0, 1 and 2 the first
  // frame. After the read, the last frame fills the ticks that remain.
  int next = 0;
  std::optional<VideoFrame> previous;
  try {
    // Reading starts up to 0.2 s early to catch the frame already showing at `from`; the length
    // grows by the same amount.
    reader.readSpan(std::max(from - 0.2, 0.0), ticks / ticksPerSecond + 0.2, SpanFrameSize::upright1280,
                    [&](double time, VideoFrame&& frame) {
                      if (stopToken.stop_requested()) throw CancelledError();
                      if (next >= ticks) return;
                      while (next < ticks && previous && time > from + next / ticksPerSecond) body(next++, *previous);
                      previous = std::move(frame);
                    });
  } catch (const VideoFrameError& error) {
    throw ScoreError("couldn't read the clip's frames: " + error.detail());
  }
  while (previous && next < ticks) body(next++, *previous);
}

std::vector<ReframeAnalysis::SpeakingTrack> speakingTracks(VideoFrameReader& reader, double from, double to,
                                                           double clipStart, const std::filesystem::path& audio,
                                                           double audioFrom, const std::stop_token& stopToken,
                                                           ScorerSource& scorer) {
  const int ticks = static_cast<int>(std::floor((to - from) * ticksPerSecond));
  if (ticks < fewestTicks) return {};
  int width = 0, height = 0;
  std::vector<std::vector<FrameRect>> facesPerTick(ticks);
  eachTick(reader, from, ticks, [&](int tick, const VideoFrame& frame) {
    width = frame.width;
    height = frame.height;
    facesPerTick[tick] = faces(frame);
  }, stopToken);
  std::vector<Track> found = tracks(facesPerTick);
  // With fewer than two tracks there is nobody to choose between, so the sound and the second read
  // are spared.
  if (found.size() < 2 || width <= 0) return {};

  // Row 0 must fall on tick 0, so audioFrom has to name the same moment as `from`.
  std::vector<FeatureFrame> features = mfcc(FFmpegTool::audioSamples(audio, audioFrom, to - from, 16000, stopToken));
  std::vector<std::vector<Centre>> centres;
  for (const Track& track : found) centres.push_back(smoothed(track.boxes));
  std::vector<std::vector<FaceCrop>> crops(found.size());
  // A second read is needed because smoothing the centres takes the whole track, known only after
  // the first.
  eachTick(reader, from, ticks, [&](int tick, const VideoFrame& frame) {
    if (frame.isEmpty()) return;
    for (std::size_t j = 0; j < found.size(); ++j) {
      int first = found[j].frames.front(), last = found[j].frames.back();
      if (tick < first || tick > last) continue;
      crops[j].push_back(crop(frame.bgra.data(), frame.width, frame.height, frame.width * 4, centres[j][tick - first]));
    }
  }, stopToken);

  std::vector<ReframeAnalysis::SpeakingTrack> out;
  for (std::size_t j = 0; j < found.size(); ++j) {
    const int first = found[j].frames.front();
    // A skipped empty frame would shift the later crops against their boxes, so such a track is
    // dropped. The second test keeps the iterator below within the features when the sound ends
    // before the track starts.
    if (crops[j].size() != found[j].frames.size() || featuresPerTick * first >= static_cast<int>(features.size())) continue;
    std::vector<FeatureFrame> heard(features.begin() + featuresPerTick * first, features.end());
    auto values = scores(crops[j], heard, scorer);
    if (values) out.push_back(speakingTrack(found[j], *values, clipStart, width, height));
  }
  return out;
}

bool worthScoring(const ReframeAnalysis::Shot& shot) {
  if (shot.end - shot.start < 1 || shot.samples.empty()) return false;
  auto subjects = ReframePlanner::subjects(shot);
  std::size_t crowded = 0;
  for (const auto& people : subjects) crowded += people.size() > 1 ? 1 : 0;
  // Of 10 samples, 3 crowded ones fall short of 3.4 and 4 are enough.
  return static_cast<double>(crowded) >= 0.34 * static_cast<double>(shot.samples.size());
}

std::vector<ReframeAnalysis::SpeakingTrack> speakingTracks(const std::filesystem::path& video, double start,
                                                           const std::vector<ReframeAnalysis::Shot>& shots,
                                                           const std::filesystem::path& audio, double audioStart,
                                                           const ProgressCallback& progress,
                                                           const std::stop_token& stopToken, ScorerSource& scorer) {
  std::vector<const ReframeAnalysis::Shot*> kept;
  for (const auto& shot : shots) {
    if (worthScoring(shot)) kept.push_back(&shot);
  }
  if (kept.empty()) return {};
  std::optional<VideoFrameReader> reader;
  try {
    reader.emplace(video, stopToken);
  } catch (const VideoFrameError& error) {
    // A file without pictures has no speakers, which is an empty answer; other failures go to the
    // caller.
    if (error.kind() == VideoFrameError::Kind::noVideoTrack) return {};
    throw;
  }
  if (!FFmpegTool::probe(audio, stopToken).hasAudio) return {};
  double total = 0, done = 0;
  // Kept shots last at least 1 s each, so the progress division below never meets a zero total.
  for (const auto* shot : kept) total += shot->end - shot->start;
  std::vector<ReframeAnalysis::SpeakingTrack> out;
  for (const auto* shot : kept) {
    if (stopToken.stop_requested()) throw CancelledError();
    // One shot offset is placed on three clocks: with start 100, audioStart 0 and a shot at 12,
    // the video is read from 112, while the clip and the audio both use 12.
    auto found = speakingTracks(*reader, start + shot->start, start + shot->end, shot->start, audio,
                                audioStart + shot->start, stopToken, scorer);
    out.insert(out.end(), found.begin(), found.end());
    done += shot->end - shot->start;
    if (progress) progress(done / total);
  }
  return out;
}

}  // namespace dedava::ActiveSpeaker

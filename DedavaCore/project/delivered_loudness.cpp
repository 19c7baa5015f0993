// The loudness a video delivers when its sound comes from a recorder: the
// recorder's samples read at the mapped times inside its stretch, the camera
// file measured outside it, joined frame by frame on the video's clock.
#include "project/delivered_speech.h"

#include "media/analysis_audio.h"
#include "media/audio_timeline.h"
#include "media/ffmpeg_error.h"
#include "media/stream_decode_checks.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace dedava {

namespace {

using Failure = DeliveredSpeech::Failure;

std::string fileName(const std::filesystem::path& url) { return url.filename().string(); }

std::int64_t frameOrThrow(std::optional<std::int64_t> frame, const std::filesystem::path& cameraURL) {
  if (!frame) {
    throw Failure::unusableTiming("The loudness of " + fileName(cameraURL) +
                                  " can't be measured: a time of the range asked for lies beyond any frame.");
  }
  return *frame;
}

// The recorder's levels over a range of video frames, and where its sound ran
// out (recorder time) when it did.
struct MappedLevels {
  LoudnessEnvelope envelope;
  double soundEnd = 0;
};

// The recorder's levels over video frames [first, last): each frame is the
// 160 samples from the frame's mapped recorder time on, read a chunk at a time.
MappedLevels mapped(const DeliveredSpeech::Recorder& recorder, std::int64_t first, std::int64_t last,
                    double chunkSeconds, const TaskContext& context) {
  constexpr double frame = LoudnessEnvelope::frameSeconds;
  MappedLevels levels{LoudnessEnvelope(first, std::vector<float>{}, std::nullopt), 0};
  LoudnessEnvelope& envelope = levels.envelope;
  if (first >= last) return levels;
  const double offset = recorder.audio.offset;
  const double rate = 1 + recorder.audio.driftRate;
  const double wanted = std::round(chunkSeconds / frame);  // half away from zero
  // The early return above leaves at least one frame, so the clamp's bounds are in order. A chunk
  // length of zero or less still gives one frame, which keeps the loop moving, and a huge one is
  // cut to the range before the cast to an integer.
  const auto perChunk = static_cast<std::int64_t>(std::clamp(wanted, 1.0, static_cast<double>(last - first)));
  envelope.decibels.reserve(static_cast<std::size_t>(last - first));
  for (std::int64_t chunk = first; chunk < last;) {
    const std::int64_t count = std::min(last - chunk, perChunk);
    context.checkCancellation();
    // The start is worked out from the frame number, not added up from the chunk before, so
    // rounding errors don't pile up over a long recording.
    const double chunkStart = offset + static_cast<double>(chunk) * frame * rate;
    // One frame more than the chunk needs; a start a rounding error below 0 reads from 0.
    const double readStart = std::max(0.0, chunkStart);
    const std::vector<float> samples =
        FFmpegTool::audioSamples(recorder.audio.url, readStart, static_cast<double>(count + 1) * frame * rate,
                                 LoudnessEnvelope::sampleRate, context.stopToken);
    for (std::int64_t i = chunk; i < chunk + count; ++i) {
      // Sample index of frame i within this chunk, with the drift kept in. Where a frame spans 160
      // samples, a drift rate of 0.001 puts the 1000th frame after the chunk's start at sample
      // 160160, not 160000.
      const double k = std::round(((offset + rate * static_cast<double>(i) * frame) - chunkStart) *
                                  LoudnessEnvelope::sampleRate);
      // A frame counts only if its whole window was read; a window ending exactly at the last
      // sample still fits. The first that doesn't fit ends the envelope at that video frame, and
      // the levels gathered so far are kept.
      if (k < 0 || static_cast<double>(samples.size()) < k + LoudnessEnvelope::samplesPerFrame) {
        envelope.audioEndFrame = i;
        levels.soundEnd = readStart + static_cast<double>(samples.size()) / LoudnessEnvelope::sampleRate;
        return levels;
      }
      const std::span<const float> window(samples.data() + static_cast<std::size_t>(k),
                                          LoudnessEnvelope::samplesPerFrame);
      envelope.decibels.push_back(LoudnessEnvelope::frameLevels(window).front());
    }
    chunk += count;
  }
  return levels;
}

// Whether the recorder's sound, ended at recorder time `soundEnd`, reaches
// the length its file states.
bool reachesStatedLength(const DeliveredSpeech::Recorder& recorder, double soundEnd, const TaskContext& context) {
  return FFmpegTool::soundReachesStatedEnd(recorder.audio.url, recorder.duration, soundEnd, context.stopToken);
}

void checkRecorder(const DeliveredSpeech::Recorder& recorder) {
  const auto& audio = recorder.audio;
  // The drift test is a negated comparison so that NaN fails too. A factor 1 + driftRate of zero
  // or less would divide by zero or run the recorder's clock backwards when times are mapped.
  if (!std::isfinite(audio.offset) || !std::isfinite(audio.driftRate) || !(1 + audio.driftRate > 0) ||
      !std::isfinite(recorder.duration)) {
    throw Failure::unusableTiming("The sound of " + fileName(audio.url) +
                                  " can't be lined up with the video: its offset, clock drift or length is not a "
                                  "usable number. Choose its audio in Details again.");
  }
}

}  // namespace

LoudnessEnvelope DeliveredSpeech::loudness(const std::filesystem::path& cameraURL, double videoDuration,
                                           const std::optional<Recorder>& recorder, double coverLower,
                                           double coverUpper, double chunkSeconds, const TaskContext& context) {
  if (!std::isfinite(videoDuration) || !std::isfinite(coverLower) || !std::isfinite(coverUpper) ||
      !std::isfinite(chunkSeconds)) {
    throw Failure::unusableTiming("The loudness of " + fileName(cameraURL) +
                                  " can't be measured: the range asked for, the video's length or the chunk length "
                                  "is not a finite number.");
  }
  // A camera that recorded no sound is silent wherever it delivers its own.
  std::optional<bool> cameraIsSoundless;
  // Measures the camera's own sound over a time range. A failed read becomes silence only when the
  // file holds no audio stream; otherwise the error goes on to the caller. The answer is
  // remembered, so the file is checked at most once in a call.
  auto measureCamera = [&](double lower, double upper) {
    std::optional<LoudnessEnvelope> measured;
    try {
      measured = LoudnessEnvelope::measure(cameraURL, lower, upper, videoDuration, chunkSeconds, context);
    } catch (const FFmpegError&) {
      if (!cameraIsSoundless) cameraIsSoundless = FFmpegTool::holdsNoAudioStream(cameraURL, context.stopToken);
      if (!*cameraIsSoundless) throw;
      measured = LoudnessEnvelope::silence(std::max(lower, 0.0), std::min(videoDuration, upper));
    }
    // Given no frame, this call always throws, so the dereference below is reached only with an
    // envelope.
    if (!measured) frameOrThrow(std::nullopt, cameraURL);
    return std::move(*measured);
  };
  if (recorder) checkRecorder(*recorder);
  // Has to follow checkRecorder, which rules out a zero divisor. The stretch depends only on the
  // times, so an empty id will do.
  const std::optional<Stretch> stretch =
      recorder ? Pairing{Uuid(), recorder->audio.offset, recorder->audio.driftRate, recorder->duration}.recorderStretch(
                     videoDuration)
               : std::nullopt;
  if (!stretch) return measureCamera(coverLower, coverUpper);

  // Frames a ≤ p ≤ q ≤ e split the range: camera [a, p), recorder [p, q), camera [q, e). The min
  // and max calls hold that order even when the stretch lies outside the range asked for. With the
  // start rounded up and the end rounded down, a stretch from 10.25 to 50.5 frames in a range of 0
  // to 60 gives p = 11 and q = 50, so frames the recorder only partly covers go to the camera.
  const std::int64_t a = frameOrThrow(LoudnessEnvelope::frameAtOrAfter(std::max(coverLower, 0.0)), cameraURL);
  const std::int64_t e =
      std::max(a, frameOrThrow(LoudnessEnvelope::frameAtOrAfter(std::min(videoDuration, coverUpper)), cameraURL));
  const std::int64_t p =
      std::min(e, std::max(a, frameOrThrow(LoudnessEnvelope::frameAtOrAfter(stretch->lower), cameraURL)));
  const std::int64_t h = frameOrThrow(LoudnessEnvelope::frameContaining(stretch->upper), cameraURL);
  const std::int64_t q = std::min(e, std::max(p, h));

  struct Piece {
    bool fromRecorder;
    std::int64_t first;
    std::int64_t last;
  };
  std::vector<Piece> pieces;
  if (p != a) pieces.push_back({false, a, p});
  if (p != q) pieces.push_back({true, p, q});
  // Same as q < e, so no empty piece is added; an empty range leaves no pieces and gives an empty
  // envelope.
  if (e > std::max(p, h)) pieces.push_back({false, q, e});

  LoudnessEnvelope result(a, std::vector<float>{}, std::nullopt);
  const auto append = [&result](const LoudnessEnvelope& part) {
    result.decibels.insert(result.decibels.end(), part.decibels.begin(), part.decibels.end());
  };
  const auto measureFrames = [&](std::int64_t first, std::int64_t last) {
    return measureCamera(LoudnessEnvelope::timeOfFrame(first), LoudnessEnvelope::timeOfFrame(last));
  };
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    const Piece& piece = pieces[index];
    std::optional<std::int64_t> ended;
    if (piece.fromRecorder) {
      const MappedLevels part = mapped(*recorder, piece.first, piece.last, chunkSeconds, context);
      append(part.envelope);
      ended = part.envelope.audioEndFrame;
      if (ended && reachesStatedLength(*recorder, part.soundEnd, context)) {
        // The few frames its codec left without sound, and any after them,
        // are the camera's own.
        if (*ended < e) {
          // The camera fills everything up to e, including what follows the recorder's piece, so
          // the loop must not go on to a later piece.
          const LoudnessEnvelope rest = measureFrames(*ended, e);
          append(rest);
          result.audioEndFrame = rest.audioEndFrame;
        }
        return result;
      }
    } else {
      const LoudnessEnvelope part = measureFrames(piece.first, piece.last);
      append(part);
      ended = part.audioEndFrame;
    }
    if (!ended) continue;
    // Sound that ends in the last piece just shortens the envelope, with the end marked. Ending in
    // an earlier piece, it would leave a gap, and the levels appended after it would land on the
    // wrong frames, hence the throw below.
    if (index + 1 == pieces.size()) {
      result.audioEndFrame = ended;
      return result;
    }
    throw Failure::recorderAudioEndedEarly(fileName(piece.fromRecorder ? recorder->audio.url : cameraURL),
                                           LoudnessEnvelope::timeOfFrame(*ended));
  }
  return result;
}

}  // namespace dedava

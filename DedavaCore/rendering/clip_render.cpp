#include "rendering/clip_render.h"

#include "audiosync/production_audio_coverage_error.h"
#include "foundation/durable_file.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "media/analysis_audio.h"
#include "media/audio_timeline.h"
#include "media/stream_decode_checks.h"
#include "media/render_staging.h"
#include "rendering/caption_burn_error.h"
#include "rendering/caption_script_text.h"
#include "rendering/hdr_tone_map_filter.h"
#include "foundation/core_log.h"
#include "foundation/held_folder.h"
#include "foundation/locations.h"
#include "foundation/uuid.h"
#include "media/ephemeral_store_hygiene.h"
#include "runtime/system_conditions.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace dedava::FFmpegTool {

namespace fs = std::filesystem;

namespace {

constexpr double kDefaultFrameRate = 30;
constexpr double kDefaultPictureLead = 1.0;
constexpr double kPictureClockPinMargin = 1.0;
constexpr double kMinimumPieceSeconds = 5.0;
constexpr int kMaximumPieces = 8;
// A recording's own sound is looked at for its end only this close to the end
// its file states; a codec's delay and padding are a fraction of a second.
constexpr double kSoundEndSearchSeconds = 1.0;
// ffmpeg 5.1 has no "quiet" frame log; "verbose" frame lines are hidden by
// the run's "-v error" all the same.
const std::string kMeasureFilter = "ebur128=peak=true:metadata=1:framelog=verbose,ametadata=mode=print:file=-";


FFmpegError clipFailed(const fs::path& recording, std::string detail) {
  return FFmpegError(FFmpegError::Kind::clipFailed, lastPathComponent(recording), std::move(detail));
}

// The facts one render is built from.
struct RenderFacts {
  std::string ffmpeg;
  fs::path from;
  fs::path to;
  fs::path audioSource;
  std::optional<ProbeResult> sourceProbe;
  std::optional<ProbeResult> audioProbe;
  bool separate = false;
  bool includeSound = false;
  AudioChannelRouting routing = AudioChannelRouting::declared();
  std::optional<std::int64_t> channels;
  CutAudioTiming timing;
  std::optional<double> audioLead;
  double pictureLead = kDefaultPictureLead;
  // Where the sound's source runs out in the clip, when before its end.
  std::optional<double> soundEndSeconds;
  // Measured beside the picture's preparation; waited for only where the
  // sound is encoded.
  std::shared_future<std::optional<LoudnessAdjustment>> loudness;
  std::optional<HDRToneMap> toneMap;
};

void probeSources(const ClipRenderRequest& request, RenderFacts& facts, const std::stop_token& stopToken) {
  const auto recording = [&] { return request.sourceProbe ? *request.sourceProbe : probe(facts.from, stopToken); };
  if (facts.audioSource.string() == facts.from.string()) {
    facts.sourceProbe = recording();
    facts.audioProbe = facts.sourceProbe;
    facts.separate = std::abs(request.audioInputSourceOffset) > 0.0001;
    return;
  }
  facts.separate = true;
  if (request.video) facts.sourceProbe = recording();
  facts.audioProbe = probe(facts.audioSource, stopToken);
}

// The end a file states for its sound, as a recording's length is stored:
// where its container's timeline ends, its start plus its duration.
double statedEnd(const ProbeResult& probe) {
  return std::max(probe.duration, probe.audioClock ? probe.audioClock->containerEnd : 0.0);
}

// Refuses a clip that runs beyond the separate recorder's ends, here those
// its file states.
void checkCoverage(const ClipRenderRequest& request, const RenderFacts& facts, double recorderEnd) {
  const double cut = (1 + request.audioInputDriftRate) * (request.end - request.start);
  auto uncovered =
      ProductionAudioCoverageError::check(request.start, request.start + cut, request.audioInputSourceOffset,
                                          recorderEnd, lastPathComponent(facts.audioSource));
  if (uncovered) throw *uncovered;
}

void checkRenderable(const ClipRenderRequest& request, const RenderFacts& facts) {
  if (facts.separate) checkCoverage(request, facts, statedEnd(*facts.audioProbe));
  if (request.video && facts.sourceProbe && !facts.sourceProbe->videoProperties) {
    throw clipFailed(facts.from, "no video stream to re-encode");
  }
}

// Where the sound runs out in the clip, read near the clip's end: always from
// a separate recorder, from the recording itself when the clip ends within
// kSoundEndSearchSeconds of its stated end. A recorder whose sound ends short
// of its stated end by no more than its codec's delay and padding runs to
// that end, the rest of the clip silent; one whose sound stops earlier runs
// only as far as its sound, and the clip is checked against that.
void findSoundEnd(const ClipRenderRequest& request, RenderFacts& facts, const std::stop_token& stopToken) {
  if (!facts.includeSound || !facts.audioProbe) return;
  const double rate = 1 + request.audioInputDriftRate;
  const double audioStart = request.start + request.audioInputSourceOffset;
  const double audioEnd = audioStart + rate * (request.end - request.start);
  const double stated = statedEnd(*facts.audioProbe);
  if (!facts.separate && audioEnd < stated - kSoundEndSearchSeconds) return;
  const std::optional<double> soundEnd = soundEndBefore(facts.audioSource, audioStart, audioEnd, stopToken);
  if (!soundEnd) return;
  if (facts.separate) {
    const bool reaches = soundReachesStatedEnd(facts.audioSource, stated, *soundEnd, stopToken);
    checkCoverage(request, facts, reaches ? stated : *soundEnd);
  }
  facts.soundEndSeconds = (*soundEnd - audioStart) / rate;
  CoreLog::info("ClipRender: the sound of " + CoreLog::escaped(lastPathComponent(facts.audioSource)) + " ends " +
                formatFixed(request.end - request.start - *facts.soundEndSeconds, 3) +
                " s before the clip does; it fades out there and silence fills the rest");
}

void decideSound(const ClipRenderRequest& request, RenderFacts& facts) {
  if (facts.audioProbe) {
    facts.routing = facts.audioProbe->audioRouting();
    facts.channels = facts.audioProbe->firstAudioChannelCount;
  }
  facts.includeSound = !request.analysisCopy && (facts.separate || !facts.audioProbe || facts.audioProbe->hasAudio);

  if (facts.audioProbe) {
    facts.timing.clock = facts.audioProbe->audioClock;
    facts.timing.sampleRate = facts.audioProbe->firstAudioSampleRate;
  }
  facts.timing.driftRate = request.audioInputDriftRate;
  facts.timing.pinsPicture = request.video && facts.timing.clock && facts.timing.clock->pinsPicture;
  if (std::abs(request.audioInputDriftRate) > 1e-9 && !facts.timing.resampledRate()) {
    throw clipFailed(facts.from,
                     lastPathComponent(facts.audioSource) + " reports no sample rate, so its clock drift can't be applied");
  }
}

void measureSeekLeads(const ClipRenderRequest& request, RenderFacts& facts, const std::stop_token& stopToken) {
  if (facts.includeSound && (facts.separate || !request.video)) {
    facts.audioLead =
        audioSeekLead(facts.ffmpeg, facts.audioSource, request.audioInputSourceOffset + request.start, stopToken);
  }
  if (request.video) {
    facts.pictureLead = pictureSeekLead(facts.ffmpeg, facts.from, request.start, stopToken);
  } else {
    facts.pictureLead = facts.audioLead.value_or(kDefaultPictureLead);
  }
}

std::optional<LoudnessMeasurement> measureLoudness(const RenderFacts& facts, double audioStart, double duration,
                                                   double seekLead,
                                                   const std::optional<LoudnessAdjustment>& adjustment,
                                                   const std::stop_token& stopToken) {
  FFmpegCommand command = detail::loudnessMeasureCommand(facts.ffmpeg, facts.audioSource, audioStart, duration,
                                                         facts.routing, facts.channels, facts.timing, seekLead,
                                                         adjustment);
  RunResult result = run(command.executable, command.arguments, true, stopToken);
  if (result.status != 0) throw clipFailed(facts.from, "loudness measurement failed: " + result.stderrTail);
  return LoudnessAdjustment::parseMeasurement(result.standardOutput);
}

// The gain toward -14 LUFS; a limited plan is measured again through its
// limiter and its gain moved by what is still missing.
std::optional<LoudnessAdjustment> planLoudness(const ClipRenderRequest& request, const RenderFacts& facts,
                                               const std::stop_token& stopToken) {
  double audioStart = request.audioInputSourceOffset + request.start;
  double duration = request.end - request.start;
  double seekLead = request.video && !facts.separate ? facts.pictureLead : facts.audioLead.value_or(facts.pictureLead);
  auto first = measureLoudness(facts, audioStart, duration, seekLead, std::nullopt, stopToken);
  if (!first) {
    CoreLog::error("ClipRender: the loudness of " + CoreLog::escaped(lastPathComponent(facts.audioSource)) +
                   " was not measured (ffmpeg printed no readable summary); its sound is exported unadjusted");
    return std::nullopt;
  }
  auto plan = LoudnessAdjustment::plan(first->lufs, first->truePeakDBTP);
  if (!plan || !plan->limited) return plan;
  auto second = measureLoudness(facts, audioStart, duration, seekLead, plan, stopToken);
  if (!second) return plan;
  return plan->correctedAfterRemeasuring(second->lufs);
}

// An audio file is not checked by decoding a picture; it must at least hold
// some sound. Its duration as probed.
double requireAudibleResult(const fs::path& staged, const fs::path& recording, const std::stop_token& stopToken) {
  std::optional<ProbeResult> written;
  try {
    written = probe(staged, stopToken);
  } catch (const FFmpegError&) {
  }
  if (!written || !written->hasAudio || !(written->duration > 0)) {
    HeldFolder::removeFilePath(staged);
    throw clipFailed(recording, "the rendered file holds no sound");
  }
  return written->duration;
}

// A private folder of this process for the caption files and picture
// pieces of one render: they never go near the user's destination, whose
// path characters would otherwise reach the concat scripts and the
// subtitles filter. Removed when the render is over, whichever way it ends.
class RenderScratch {
 public:
  RenderScratch() {
    folder_ = Locations::privateTemporary() /
              (std::string(EphemeralStoreHygiene::directoryPrefix) + "render-" + Uuid::random().text());
    makePrivateDirectory(folder_);
    EphemeralStoreHygiene::claim(folder_, static_cast<std::int32_t>(::getpid()));
  }
  ~RenderScratch() { EphemeralStoreHygiene::release(folder_); }
  RenderScratch(const RenderScratch&) = delete;
  RenderScratch& operator=(const RenderScratch&) = delete;
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
};

// Whether the picture's frames come at the rate its stream names: its
// average rate is that rate within 0.1 %. Absent when the rates are not known.
std::optional<bool> hasSteadyFrameRate(const std::optional<ProbeResult>& source) {
  if (!source || !source->videoFrameRates) return std::nullopt;
  const auto& rates = *source->videoFrameRates;
  return std::abs(rates.average.fps - rates.reported.fps) <= 0.001 * rates.reported.fps;
}

// How many pieces the picture is encoded in at once: one per core, each at
// least kMinimumPieceSeconds long, at most kMaximumPieces. A picture whose
// graph needs the whole clip or whose frame rate changes or is not known, an
// HDR source, sound read against the picture's clock and a working copy go
// in one piece.
int pieceCount(const ClipRenderRequest& request, const RenderFacts& facts, const ClipCutRequest& cut,
               double duration) {
  if (!cut.video || request.analysisCopy || facts.toneMap || facts.timing.pinsPicture) return 1;
  // Pieces are cut on the frames of a steady rate.
  if (hasSteadyFrameRate(facts.sourceProbe) != true) return 1;
  if (cut.composed && !cut.composed->piecewise) return 1;
  if (request.pictureSegments) return std::max(*request.pictureSegments, 1);
  const int cores = activeProcessorCount();
  const int longEnough = static_cast<int>(std::floor(duration / kMinimumPieceSeconds));
  return std::clamp(std::min(cores, longEnough), 1, kMaximumPieces);
}

// How many pictures an encoded piece holds, as its file's header counts them.
std::int64_t picturesIn(const fs::path& piece, const fs::path& recording, const std::stop_token& stopToken) {
  const RunResult counted = run(requireTool("ffprobe").string(),
                                {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=nb_frames", "-of",
                                 "csv=p=0", piece.string()},
                                true, stopToken);
  const auto pictures = parseInteger(trimmedAsciiBlanks(counted.standardOutput));
  if (counted.status != 0 || !pictures) {
    throw clipFailed(recording, "the pictures of an encoded piece could not be counted: " + counted.stderrTail);
  }
  return *pictures;
}

// The pieces in order, each but the last with its length in whole frames,
// so that the joined frames keep the times they have in one piece.
std::string concatList(const std::vector<fs::path>& files, const std::vector<double>& lengths) {
  std::string script = "ffconcat version 1.0\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string quoted;
    for (char byte : files[i].string()) quoted += byte == '\'' ? std::string("'\\''") : std::string(1, byte);
    script += "file '" + quoted + "'\n";
    if (i + 1 < files.size()) script += "duration " + formatFixed(lengths[i], 6) + "\n";
  }
  return script;
}

// The picture encoded in pieces side by side and the sound once, joined
// without encoding again. Pieces are cut halfway between frames of the
// clip's frame rate, so each frame falls into one piece.
void renderInPieces(const ClipCutRequest& cut, const RenderFacts& facts, int pieces, double duration,
                    const fs::path& scratch, const ProgressCallback& progress, const std::stop_token& stopToken) {
  const double fps = cut.video->frameRate > 0 && std::isfinite(cut.video->frameRate) ? cut.video->frameRate
                                                                                      : kDefaultFrameRate;
  const auto frames = static_cast<std::int64_t>(std::ceil(duration * fps));
  std::vector<double> bounds{0};
  for (int i = 1; i < pieces; ++i) {
    const std::int64_t frame = std::llround(double(frames) * i / pieces);
    bounds.push_back((double(frame) - 0.5) / fps);
  }
  bounds.push_back(duration);

  std::vector<ClipCutRequest> jobs;
  std::vector<fs::path> files;
  for (int i = 0; i < pieces; ++i) {
    ClipCutRequest piece = cut;
    piece.start = cut.start + bounds[i];
    piece.end = cut.start + bounds[i + 1];
    piece.pieceOffset = bounds[i];
    piece.output = scratch / ("piece-" + formatInteger(i) + ".mp4");
    // Each piece reads only the caption plates it shows. Its start lies
    // halfway between two frames, so the plate of its first frame is there.
    if (piece.composed && piece.composed->overlayTimeline && i > 0) {
      const auto& timeline = *piece.composed->overlayTimeline;
      const fs::path script = scratch / ("captions-piece-" + formatInteger(i) + ".ffconcat");
      CaptionBurner::writeCaptionConcat(timeline.segments, timeline.blank, timeline.duration, script, bounds[i]);
      piece.composed->overlay = script;
    }
    files.push_back(piece.output);
    jobs.push_back(std::move(piece));
  }
  ClipCutRequest sound = cut;
  sound.video.reset();
  sound.composed.reset();
  sound.output = scratch / "sound.m4a";
  const bool withSound = cut.sourceHasAudio || soundIsSeparate(cut.input, cut.audioInput, cut.audioSourceOffset);
  if (withSound) jobs.push_back(sound);

  // One failed piece stops the others.
  std::stop_source stopAll;
  std::stop_callback forward(stopToken, [&stopAll] { stopAll.request_stop(); });
  std::mutex lock;
  std::vector<double> done(jobs.size(), 0);
  std::vector<std::optional<RunResult>> results(jobs.size());
  std::exception_ptr failure;
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      workers.emplace_back([&, i] {
        const double length = jobs[i].end - jobs[i].start;
        ProgressCallback report;
        if (progress) {
          report = [&, i](double fraction) {
            std::lock_guard guard(lock);
            done[i] = fraction;
            double sum = 0;
            for (double d : done) sum += d;
            progress(sum / double(done.size()));
          };
        }
        try {
          // The sound alone waits for its loudness; the picture's pieces are under way meanwhile.
          if (!jobs[i].video) jobs[i].loudness = facts.loudness.get();
          results[i] = run(extractClipCommand(jobs[i]), length, report, stopAll.get_token());
          if (results[i]->status != 0) stopAll.request_stop();
        } catch (...) {
          std::lock_guard guard(lock);
          if (!failure) failure = std::current_exception();
          stopAll.request_stop();
        }
      });
    }
  }
  for (const auto& result : results) {
    if (result && result->status != 0) throw clipFailed(cut.input, result->stderrTail);
  }
  if (failure) std::rethrow_exception(failure);
  if (stopToken.stop_requested()) throw CancelledError();

  // Each piece lasts the frames it holds: the clip's first frame lies
  // anywhere within a frame of its start, so a cut may fall a frame either
  // side of where the clip's frame count puts it.
  std::vector<double> lengths;
  for (std::size_t i = 0; i + 1 < files.size(); ++i) {
    lengths.push_back(double(picturesIn(files[i], cut.input, stopToken)) / fps);
  }
  const fs::path list = scratch / "pieces.ffconcat";
  DurableFile::write(concatList(files, lengths), list);
  std::vector<std::string> join = {"-nostdin", "-hide_banner", "-y", "-f", "concat", "-safe", "0", "-i", list.string()};
  if (withSound) join.insert(join.end(), {"-i", sound.output.string(), "-map", "0:v:0", "-map", "1:a:0"});
  join.insert(join.end(), {"-c", "copy", "-movflags", "+faststart", "-map_metadata", "-1", "-map_chapters", "-1",
                           fs::absolute(cut.output).string()});
  const RunResult joined = run(cut.ffmpeg, join, false, stopToken);
  if (joined.status != 0) throw clipFailed(cut.input, "joining the picture's pieces failed: " + joined.stderrTail);
}

// The ceiling of the delivered loudness as the written file must hold it,
// with room for the tenth of a dB to which ffmpeg's loudness summary rounds.
constexpr double kWrittenCeilingDBTP = LoudnessAdjustment::ceilingDBTP - 0.05;
// How near the target the written loudness must come.
constexpr double kWrittenLoudnessTolerance = 0.5;
// Headroom given to the encoder beyond the overshoot it showed.
constexpr double kEncoderHeadroomMargin = 0.3;
// The sound is encoded at most this many times in all.
constexpr int kSoundEncodings = 8;
// The most one retry moves the gain, dB.
constexpr double kMaximumGainStep = 6;

// The loudness settings one encoding of the sound was made with.
struct SoundFinishing {
  LoudnessAdjustment adjustment;
  double limiterCeiling = LoudnessAdjustment::limiterCeilingDBTP;
};

struct WrittenSound {
  SoundFinishing finishing;
  LoudnessMeasurement measured;
  std::optional<fs::path> file;  // absent: the sound of the staged file itself

  bool holdsCeiling() const { return measured.truePeakDBTP <= kWrittenCeilingDBTP; }
  double loudnessMiss() const {
    const double miss = std::abs(measured.lufs - LoudnessAdjustment::targetLUFS);
    return std::isfinite(miss) ? miss : 1e9;
  }
  bool holds() const { return holdsCeiling() && loudnessMiss() <= kWrittenLoudnessTolerance; }
  // A sound that holds the ceiling beats one that does not; then the one
  // nearer the target loudness; then the lower peak.
  bool betterThan(const WrittenSound& other) const {
    if (holdsCeiling() != other.holdsCeiling()) return holdsCeiling();
    if (holdsCeiling()) return loudnessMiss() < other.loudnessMiss();
    return measured.truePeakDBTP < other.measured.truePeakDBTP;
  }
};

// The loudness and true peak of a written file's sound.
std::optional<LoudnessMeasurement> measureWritten(const RenderFacts& facts, const fs::path& file,
                                                  const std::stop_token& stopToken) {
  RunResult result = run(facts.ffmpeg,
                         {"-nostdin", "-hide_banner", "-v", "error", "-i", fs::absolute(file).string(), "-map", "0:a:0",
                          "-vn", "-af", kMeasureFilter, "-f", "null", "-"},
                         true, stopToken);
  if (result.status != 0) {
    throw clipFailed(facts.from, "the loudness of the written sound could not be measured: " + result.stderrTail);
  }
  return LoudnessAdjustment::parseMeasurement(result.standardOutput);
}

// The settings for the next encoding after one that missed. A true peak
// over the ceiling lowers the limiter's ceiling by what the encoder added
// and a margin that grows with each try (the encoder's overshoot on sharp
// sounds changes by a dB or more with the smallest change of its input); a
// sound that had no limiter gets one under its gained peak. A loudness off
// the target moves the gain by what it misses, scaled by how much the
// loudness followed the last change of gain when the ceiling stayed (a
// limiter that holds the peaks takes part of every rise).
SoundFinishing retuned(const WrittenSound& written, const std::optional<WrittenSound>& before, int attempt) {
  SoundFinishing next = written.finishing;
  const LoudnessAdjustment& tried = written.finishing.adjustment;
  if (!written.holdsCeiling()) {
    double peak = tried.limited ? written.finishing.limiterCeiling : tried.gainDB + tried.measuredTruePeakDBTP;
    if (!std::isfinite(peak)) peak = LoudnessAdjustment::limiterCeilingDBTP;
    next.limiterCeiling = std::min(peak, LoudnessAdjustment::limiterCeilingDBTP) -
                          (written.measured.truePeakDBTP - kWrittenCeilingDBTP) - kEncoderHeadroomMargin * attempt;
    next.adjustment.limited = true;
  }
  if (written.loudnessMiss() > kWrittenLoudnessTolerance && std::isfinite(written.measured.lufs)) {
    double followed = 1;
    if (before && before->finishing.limiterCeiling == written.finishing.limiterCeiling &&
        before->finishing.adjustment.limited == tried.limited) {
      const double rise = tried.gainDB - before->finishing.adjustment.gainDB;
      if (std::abs(rise) > 0.05) {
        followed = std::clamp((written.measured.lufs - before->measured.lufs) / rise, 0.3, 1.0);
      }
    }
    const double step = std::clamp((LoudnessAdjustment::targetLUFS - written.measured.lufs) / followed,
                                   -kMaximumGainStep, kMaximumGainStep);
    next.adjustment.gainDB = std::round((tried.gainDB + step) * 100) / 100;
  }
  return next;
}

// Holds the delivered loudness in the written file: its sound is measured,
// and one whose true peak passes the ceiling (an encoder raises the peaks of
// sharp sounds, a square wave's by up to 3 dB) or whose loudness misses the
// target is encoded again, alone, with more headroom or another gain, and
// the best encoding replaces the file's sound. A sound read against the
// picture's clock is encoded again with its picture. Returns the adjustment
// the file's sound was made with.
std::optional<LoudnessAdjustment> holdDeliveredLoudness(const ClipCutRequest& cut, const RenderFacts& facts,
                                                        const std::optional<LoudnessAdjustment>& plan,
                                                        const fs::path& staged, const std::stop_token& stopToken) {
  if (!facts.includeSound || !plan) return plan;
  std::optional<LoudnessMeasurement> first = measureWritten(facts, staged, stopToken);
  if (!first) {
    CoreLog::error("ClipRender: the written sound of " + CoreLog::escaped(lastPathComponent(facts.to)) +
                   " was not measured (ffmpeg printed no readable summary); it is kept as encoded");
    return plan;
  }
  WrittenSound best{{*plan, cut.limiterCeilingDBTP}, *first, std::nullopt};
  WrittenSound last = best;
  const bool soundAlone = !cut.video && !(cut.composed && cut.composed->canvas);
  const bool whole = soundAlone || (cut.video && cut.audioTiming.pinsPicture);
  const std::string extension = whole ? staged.extension().string() : std::string(".m4a");
  std::optional<WrittenSound> before;
  for (int encoding = 2; encoding <= kSoundEncodings && !last.holds(); ++encoding) {
    const SoundFinishing next = retuned(last, before, encoding - 1);
    CoreLog::info("ClipRender: the written sound of " + CoreLog::escaped(lastPathComponent(facts.to)) + " measures " +
                  formatFixed(last.measured.lufs, 2) + " LUFS with a true peak of " +
                  formatFixed(last.measured.truePeakDBTP, 2) + " dBTP; encoding it again at " +
                  formatFixed(next.adjustment.gainDB, 2) + " dB" +
                  (next.adjustment.limited ? " with the limiter at " + formatFixed(next.limiterCeiling, 2) + " dBTP"
                                           : ""));
    ClipCutRequest sound = cut;
    if (!whole) {
      sound.video.reset();
      sound.composed.reset();
    }
    sound.pieceOffset.reset();
    sound.loudness = next.adjustment;
    sound.limiterCeilingDBTP = next.limiterCeiling;
    sound.output = staged.parent_path() / ("." + staged.filename().string() + ".sound-" + formatInteger(encoding) +
                                           extension);
    const RunResult result = run(extractClipCommand(sound), cut.end - cut.start, {}, stopToken);
    if (result.status != 0) throw clipFailed(facts.from, result.stderrTail);
    const std::optional<LoudnessMeasurement> measured = measureWritten(facts, sound.output, stopToken);
    if (!measured) break;
    before = last;
    last = WrittenSound{next, *measured, sound.output};
    if (last.betterThan(best)) best = last;
  }
  if (!best.holds()) {
    CoreLog::error("ClipRender: the sound of " + CoreLog::escaped(lastPathComponent(facts.to)) + " measures " +
                   formatFixed(best.measured.lufs, 2) + " LUFS with a true peak of " +
                   formatFixed(best.measured.truePeakDBTP, 2) + " dBTP after " + formatInteger(kSoundEncodings) +
                   " encodings; the nearest is kept");
  }
  if (!best.file) return plan;
  if (whole) {
    fs::rename(*best.file, staged);
  } else {
    const fs::path joined = staged.parent_path() / ("." + staged.filename().string() + ".joined" +
                                                    staged.extension().string());
    const RunResult swapped = run(facts.ffmpeg,
                                  {"-nostdin", "-hide_banner", "-y", "-i", fs::absolute(staged).string(), "-i",
                                   fs::absolute(*best.file).string(), "-map", "0:v:0", "-map", "1:a:0", "-c", "copy",
                                   "-movflags", "+faststart", "-map_metadata", "-1", "-map_chapters", "-1",
                                   fs::absolute(joined).string()},
                                  false, stopToken);
    if (swapped.status != 0) {
      throw clipFailed(facts.from, "replacing the sound of the written file failed: " + swapped.stderrTail);
    }
    fs::rename(joined, staged);
  }
  return best.finishing.adjustment;
}

ClipFinish render(const ClipRenderRequest& request, const RenderFacts& facts, const fs::path& staged,
                  const ProgressCallback& progress, const std::stop_token& stopToken) {
  const std::optional<ProbeResult>& source = facts.sourceProbe;
  double duration = request.end - request.start;
  std::optional<ComposedPicture> composed;
  // Kept until the final ffmpeg run has read the caption files.
  std::optional<RenderScratch> scratch;
  if (request.composition) {
    if (request.composition->captions) scratch.emplace();
    std::optional<PictureSize> frameSize = request.video && source ? source->cutFrameSize : std::nullopt;
    double frameRate = source && source->videoProperties ? source->videoProperties->frameRate : kDefaultFrameRate;
    composed = CaptionBurner::composedPicture(*request.composition, frameSize,
                                              detail::pictureColor(source, facts.toneMap), frameRate, duration,
                                              facts.ffmpeg, scratch ? scratch->folder() : fs::path(), stopToken);
  }

  ClipCutRequest cut;
  cut.ffmpeg = facts.ffmpeg;
  cut.input = facts.from;
  cut.start = request.start;
  cut.end = request.end;
  cut.output = staged;
  cut.video = source ? source->videoProperties : std::nullopt;
  cut.audioInput = request.audioInput ? std::optional<fs::path>(facts.audioSource) : std::nullopt;
  cut.audioSourceOffset = request.audioInputSourceOffset;
  cut.audioCodec = request.audioInputCodec;
  cut.squarePixelWidth = source ? source->squarePixelWidth : std::nullopt;
  cut.interlaced = source && source->isInterlaced;
  cut.fullRange = source && source->colorRange == "pc";
  // A phone's picture whose rate changes keeps its frames' times.
  cut.keepsFrameTimes = hasSteadyFrameRate(source) == false;
  cut.audioRouting = facts.routing;
  cut.audioChannels = facts.channels;
  cut.sourceHasAudio = facts.includeSound;
  cut.hdr = facts.toneMap;
  if (facts.toneMap && cut.video) {
    // The tables HLG's picture chain reads lie with the render's other files.
    if (!scratch) scratch.emplace();
    writeHdrToneMapTables(*facts.toneMap, scratch->folder());
    cut.hdrTables = scratch->folder();
  }
  cut.composed = composed;
  cut.analysisCopy = request.analysisCopy;
  cut.audioTiming = facts.timing;
  cut.seekLead = facts.pictureLead;
  cut.audioSeekLead = facts.audioLead;
  cut.soundEndSeconds = facts.soundEndSeconds;

  if (const int pieces = pieceCount(request, facts, cut, duration); pieces > 1) {
    if (!scratch) scratch.emplace();
    renderInPieces(cut, facts, pieces, duration, scratch->folder(), progress, stopToken);
  } else {
    cut.loudness = facts.loudness.get();
    RunResult result = run(extractClipCommand(cut), duration, progress, stopToken);
    if (result.status != 0) throw clipFailed(facts.from, result.stderrTail);
  }
  ClipFinish finish{holdDeliveredLoudness(cut, facts, facts.loudness.get(), staged, stopToken), facts.toneMap, {},
                    std::nullopt};
  if (request.video || composed) {
    requireDecodableVideo(staged, stopToken);
  } else {
    finish.writtenDuration = requireAudibleResult(staged, facts.from, stopToken);
  }
  return finish;
}

}  // namespace

namespace detail {

PictureColor pictureColor(const std::optional<ProbeResult>& sourceProbe, std::optional<HDRToneMap> toneMap) {
  if (toneMap) return PictureColor{"bt709", false};
  std::optional<std::string> space = sourceProbe ? sourceProbe->colorSpace : std::nullopt;
  if (!space || space->empty() || *space == "unknown") {
    std::optional<PictureSize> size = sourceProbe ? sourceProbe->cutFrameSize : std::nullopt;
    bool isHD = !size || size->height > 576 || size->width >= 1280;
    space = isHD ? "bt709" : "smpte170m";
  }
  // The cut hands a full-range picture to the composition in limited range.
  return PictureColor{*space, false};
}

FFmpegCommand loudnessMeasureCommand(const std::string& ffmpeg, const fs::path& audioSource, double audioStart,
                                     double duration, const AudioChannelRouting& routing,
                                     std::optional<std::int64_t> channels, const CutAudioTiming& timing,
                                     double seekLead, const std::optional<LoudnessAdjustment>& adjustment) {
  FFmpegCommand command;
  command.executable = ffmpeg;
  command.arguments = {"-nostdin", "-hide_banner", "-v", "error"};
  double remainder = command.input(audioSource, std::max(audioStart, 0.0), seekLead);
  std::string filter = audioCutFilter(remainder, audioStart, duration, routing, channels, timing);
  if (adjustment) filter += "," + adjustment->filter();
  filter += "," + kMeasureFilter;
  command.arguments.insert(command.arguments.end(), {"-map", "0:a:0", "-vn", "-af", filter, "-f", "null", "-"});
  // Sound that must be read against the picture's clock is demuxed with the
  // picture beside it.
  if (timing.pinsPicture) {
    auto pin = pictureClockPin({"-t", formatFixed(remainder + duration + kPictureClockPinMargin, 3)});
    command.arguments.insert(command.arguments.end(), pin.begin(), pin.end());
  }
  return command;
}

}  // namespace detail

ClipFinish extractClip(const ClipRenderRequest& request, const ProgressCallback& progress,
                       const std::stop_token& stopToken) {
  const std::filesystem::path ffmpeg = requireTool("ffmpeg");
  if (request.from.empty() || request.to.empty() || (request.audioInput && request.audioInput->empty())) {
    throw std::invalid_argument("A clip can't be cut without a recording and a destination file.");
  }

  // Absolute paths never read as an ffmpeg protocol or option.
  RenderFacts facts;
  facts.ffmpeg = ffmpeg.string();
  facts.from = fs::absolute(request.from);
  facts.to = fs::absolute(request.to);
  facts.audioSource = request.audioInput ? fs::absolute(*request.audioInput) : facts.from;

  probeSources(request, facts, stopToken);
  checkRenderable(request, facts);
  decideSound(request, facts);
  findSoundEnd(request, facts, stopToken);
  measureSeekLeads(request, facts, stopToken);
  if (request.video && facts.sourceProbe) facts.toneMap = facts.sourceProbe->hdrTransfer;
  // The loudness passes read only the sound; they run while the captions
  // are prepared and the picture is encoded.
  facts.loudness = facts.includeSound
                       ? std::async(std::launch::async,
                                    [&request, &facts, &stopToken] { return planLoudness(request, facts, stopToken); })
                             .share()
                       : std::async(std::launch::deferred, [] { return std::optional<LoudnessAdjustment>(); }).share();

  CoreLog::info("ClipRender: cutting " + CoreLog::escaped(lastPathComponent(facts.from)) + " " + formatFixed(request.start, 3) +
                "-" + formatFixed(request.end, 3) + " s into " + CoreLog::escaped(lastPathComponent(facts.to)) +
                (facts.separate ? " with sound from " + CoreLog::escaped(lastPathComponent(facts.audioSource)) : ""));
  fs::path publishedAt = facts.to;
  const FreeNamePublishing freeName{request.alternativeName, &publishedAt};
  ClipFinish finish = renderingOutput(
      facts.to, [&](const fs::path& staged) { return render(request, facts, staged, progress, stopToken); },
      stopToken, request.alternativeName ? &freeName : nullptr);
  finish.output = publishedAt;
  return finish;
}

}  // namespace dedava::FFmpegTool

/*
 * Turns a file's first audio stream into mono samples for analysis, or into a WAV file for
 * diarization. streamAudioSamples is the centre: for a start near the head it tries to decode in
 * process, and otherwise it runs ffmpeg with a seek lead found by probing. audioSamples and
 * audioSampleRanges collect the blocks it passes to their sinks. The WAV path runs ffmpeg directly
 * and may first measure whether two channels cancel in mono. All these reads take their filters
 * from analysisFilters, so channel routing and gap handling do not depend on which path decodes.
 */
#include "media/analysis_audio.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "media/in_process_audio.h"
#include "media/media_probe.h"
#include "media/media_text.h"
#include "media/speech_polarity.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace dedava::FFmpegTool {

namespace fs = std::filesystem;

namespace {

// In seconds. Audio that begins earlier than this after the clock's zero gets no leading silence;
// a start of exactly 0.1 does.
constexpr double kPadsHeadAudioStart = 0.1;

std::string fileName(const fs::path& file) { return file.filename().string(); }

// The given start, not the clamped one, decides whether silence fills the head.
bool padsHead(const AudioReadLayout& layout, double start) {
  // With audio starting at 0.5 s, a read from 0.2 s is padded, while a read from 0.5 s or later
  // has nothing to fill.
  return layout.clock && layout.clock->audioStart >= kPadsHeadAudioStart && start < layout.clock->audioStart;
}

void append(std::vector<std::string>& arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
}

// Each probe seeks to start minus lead and has ffmpeg print the first frame it can deliver as
// framecrc text. The time in that text counts from the seek point, so it can be compared with the
// lead directly.
double seekLead(const std::string& ffmpeg, const fs::path& input, double start,
                const std::vector<std::string>& stream, const std::stop_token& stopToken) {
  return detail::searchSeekLead(start, [&](double lead) -> std::optional<double> {
    std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-v", "error", "-ss", formatFixed(start - lead, 3),
                                          "-i", fs::absolute(input).string()};
    append(arguments, stream);
    append(arguments, {"-f", "framecrc", "-"});
    // The status does not matter: no readable frame keeps the current lead.
    auto result = run(ffmpeg, arguments, true, stopToken);
    return firstFrameTime(result.standardOutput);
  });
}

}  // namespace

// The specifier has no trailing "?", so ffmpeg fails on a file without audio instead of quietly
// writing nothing.
const std::vector<std::string>& sourceAudioMap() {
  static const std::vector<std::string> map = {"-map", "0:a:0"};
  return map;
}

// Describes a second output that copies the picture to the null muxer, so the run uses the picture
// stream without decoding it. The capital V skips attached pictures such as cover art.
std::vector<std::string> pictureClockPin(const std::vector<std::string>& window) {
  std::vector<std::string> arguments = {"-map", "0:V:0"};
  append(arguments, window);
  append(arguments, {"-c", "copy", "-f", "null", "-"});
  return arguments;
}

// Returns exactly two elements, the option and its chain. streamAudioSamples takes the chain by
// index 1, so this shape must stay.
std::vector<std::string> analysisFilters(const AudioChannelRouting& routing, bool padsHead) {
  std::vector<std::string> pieces;
  switch (routing.kind) {
    case AudioChannelRouting::Kind::discrete:
      pieces.push_back("pan=mono|c0=" + AudioChannelRouting::equalSum(routing.channels));
      break;
    case AudioChannelRouting::Kind::invertedPair:
      // The second channel is subtracted because a plain mix of x and -x would give silence; this
      // gives about 1.414 x. The factor is 1/√2.
      pieces.push_back("pan=mono|c0=0.707107*c0-0.707107*c1");
      break;
    case AudioChannelRouting::Kind::declared:
      // No pan filter here: the downmix is left to the later conversion to mono.
      break;
  }
  // async=1 fills or trims where timestamps and samples disagree, and min_comp leaves differences
  // below 0.1 s alone. first_pts=0 also fills the stretch from time 0 to the first sample with
  // silence.
  pieces.push_back(padsHead ? "aresample=async=1:min_comp=0.1:first_pts=0" : "aresample=async=1:min_comp=0.1");
  std::string chain;
  for (const auto& piece : pieces) {
    if (!chain.empty()) chain += ',';
    chain += piece;
  }
  return {"-af", chain};
}

// The seek is split in two. input() adds the file with its coarse seek and returns what is left to
// skip, which goes out as an output-side -ss so that the cut is made on decoded audio.
FFmpegCommand audioSamplesCommand(const std::string& ffmpeg, const fs::path& file, double start,
                                  std::optional<double> duration, int sampleRate, const AudioReadLayout& layout,
                                  double lead) {
  // Written as ">= 0" so that NaN, like a negative start, becomes 0.
  double clampedStart = start >= 0 ? start : 0;
  // No "-xerror": a damaged frame is dropped and the read goes on, as in a
  // plain transcode; the tool still fails when most of the audio is damaged.
  FFmpegCommand command{ffmpeg, {"-nostdin", "-hide_banner"}};
  double remainder = command.input(file, clampedStart, lead);
  std::vector<std::string> window = {"-ss", formatFixed(remainder, 3)};
  if (duration) append(window, {"-t", formatFixed(*duration, 3)});
  append(command.arguments, sourceAudioMap());
  append(command.arguments, window);
  command.arguments.push_back("-vn");
  append(command.arguments, analysisFilters(layout.routing, padsHead(layout, start)));
  append(command.arguments, {"-ac", "1", "-ar", formatInteger(sampleRate), "-f", "f32le", "pipe:1"});
  // ffmpeg applies options to the output named after them, so the second output must follow
  // "pipe:1". It gets the same window, so both outputs cover the same stretch.
  if (layout.clock && layout.clock->pinsPicture) append(command.arguments, pictureClockPin(window));
  return command;
}

// Trailing bytes that do not fill a float are dropped: 10 bytes give 2 samples. The copy avoids
// reading floats from an unaligned address.
std::vector<float> floatsFromBytes(std::string_view bytes) {
  std::vector<float> samples(bytes.size() / 4);
  static_assert(sizeof(float) == 4);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

std::vector<float> audioSamples(const fs::path& file, double start, double duration, int sampleRate,
                                const std::stop_token& stopToken) {
  std::vector<float> samples;
  streamAudioSamples(
      file, start, duration, sampleRate,
      [&samples](std::span<const float> block) {
        samples.insert(samples.end(), block.begin(), block.end());
        return true;
      },
      stopToken);
  return samples;
}

void streamAudioSamples(const fs::path& file, double start, std::optional<double> duration, int sampleRate,
                        const SampleSink& sink, const std::stop_token& stopToken) {
  // The tool is required even when the read could be decoded in process or has no length, so
  // whether it is missing does not depend on the arguments.
  requireTool("ffmpeg");
  // The negated test also catches NaN. The sink is then never called.
  if (duration && !(*duration > 0)) return;
  AudioReadLayout layout = audioReadLayout(file, stopToken);
  const double from = start >= 0 ? start : 0;
  // A read from the head decodes in process; the tool reads the rest.
  if (from <= headDecodeSeconds && layout.clock && !layout.clock->pinsPicture) {
    const std::string chain = analysisFilters(layout.routing, padsHead(layout, start))[1];
    // On false the tool repeats the whole read from its start, so false must come before any block
    // has reached the sink; otherwise the sink would get samples twice.
    if (detail::streamAudioInProcess(file, chain, from, duration, sampleRate, sink, stopToken)) return;
  }
  detail::streamAudioSamplesThroughTool(file, start, duration, sampleRate, sink, stopToken);
}

namespace detail {

void streamAudioSamplesThroughTool(const fs::path& file, double start, std::optional<double> duration, int sampleRate,
                                   const SampleSink& sink, const std::stop_token& stopToken) {
  std::string ffmpeg = requireTool("ffmpeg").string();
  if (duration && !(*duration > 0)) return;
  AudioReadLayout layout = audioReadLayout(file, stopToken);
  const double from = start >= 0 ? start : 0;
  // A lead as long as the start decodes from the head.
  const double lead = from <= headDecodeSeconds ? from : audioSeekLead(ffmpeg, file, from, stopToken);
  FFmpegCommand command = audioSamplesCommand(ffmpeg, file, start, duration, sampleRate, layout, lead);

  // The run ends early when the sink is satisfied or fails, and when the caller stops.
  std::stop_source ending;
  // A separate stop source lets a satisfied sink end the run without touching the caller's token.
  // If the caller has already stopped, this callback fires at once during construction.
  std::stop_callback forward(stopToken, [&ending] { ending.request_stop(); });
  bool isSatisfied = false;
  std::exception_ptr sinkFailure;
  std::vector<float> block;
  // Takes the whole floats and leaves the rest in the buffer for the next call: of 4098 bytes,
  // 1024 samples are handed on and 2 bytes stay.
  auto handOn = [&](std::string& buffer) {
    // Output may still arrive between the stop request and the end of the process; it is thrown
    // away so that the sink is not called again.
    if (isSatisfied || sinkFailure) {
      buffer.clear();
      return;
    }
    const std::size_t count = buffer.size() / sizeof(float);
    if (count == 0) return;
    block.resize(count);
    std::memcpy(block.data(), buffer.data(), count * sizeof(float));
    buffer.erase(0, count * sizeof(float));
    try {
      if (sink(block)) return;
      isSatisfied = true;
    } catch (...) {
      // The exception is kept and rethrown after the run, so it does not unwind through launch
      // while the process is still being read.
      sinkFailure = std::current_exception();
    }
    ending.request_stop();
  };
  RunResult result;
  try {
    result = launch(command.executable, command.arguments, handOn, ending.get_token());
  } catch (const CancelledError&) {
    // The order matters. A sink failure explains the cancellation and goes first; a satisfied sink
    // means success, unless the caller has asked to stop as well, in which case the cancellation
    // is passed on.
    if (sinkFailure) std::rethrow_exception(sinkFailure);
    if (isSatisfied && !stopToken.stop_requested()) return;
    throw;
  }
  if (sinkFailure) std::rethrow_exception(sinkFailure);
  // A non-zero status is expected once the sink was satisfied, since the run was then cut short on
  // purpose.
  if (result.status != 0 && !isSatisfied) {
    throw FFmpegError(FFmpegError::Kind::audioSamplesFailed, fileName(file), result.stderrTail);
  }
}

}  // namespace detail

// Serves all ranges from one read that spans the earliest start to the latest end, gaps included.
// Results keep the order of the input, overlapping or repeated ranges each get their own copy, and
// a range without a positive duration stays empty. If the audio ends early, a range comes back
// shorter and is not padded.
std::vector<std::vector<float>> audioSampleRanges(const fs::path& file, const std::vector<SampleRange>& ranges,
                                                  int sampleRate, const std::stop_token& stopToken) {
  struct Span {
    std::int64_t first = 0, count = 0;
  };
  const double rate = sampleRate;
  std::optional<double> from, to;
  for (const auto& range : ranges) {
    if (!(range.duration > 0)) continue;
    const double start = std::max(range.start, 0.0);
    from = std::min(from.value_or(start), start);
    to = std::max(to.value_or(start + range.duration), start + range.duration);
  }
  std::vector<std::vector<float>> samples(ranges.size());
  if (!from) {
    requireTool("ffmpeg");
    return samples;
  }
  // The read starts on a whole millisecond, the resolution of its command,
  // so that every range lands on its own first sample.
  from = std::floor(*from * 1000) / 1000;
  std::vector<Span> spans;
  std::int64_t end = 0;
  for (const auto& range : ranges) {
    Span span;
    if (range.duration > 0) {
      // Offsets are in samples from the start of the read. For a range at 1.2345 s the read starts
      // at 1.234 s, and at 16000 Hz the range begins at sample 8.
      span = {std::llround((std::max(range.start, 0.0) - *from) * rate), std::llround(range.duration * rate)};
      end = std::max(end, span.first + span.count);
    }
    spans.push_back(span);
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) samples[i].reserve(static_cast<std::size_t>(spans[i].count));
  // Index, within the read, of the first sample of the block about to arrive.
  std::int64_t position = 0;
  // A little past the latest end, so that rounding never cuts its last sample.
  streamAudioSamples(
      file, *from, *to - *from + 0.01, sampleRate,
      [&](std::span<const float> block) {
        const std::int64_t blockEnd = position + static_cast<std::int64_t>(block.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
          // Copies the overlap of block and range. For a block covering 1000 to 2000 and a range
          // covering 1500 to 2500, elements 500 to 1000 of the block are taken, and the next block
          // supplies the rest.
          const std::int64_t first = std::max(position, spans[i].first);
          const std::int64_t last = std::min(blockEnd, spans[i].first + spans[i].count);
          if (first < last) samples[i].insert(samples[i].end(), block.begin() + (first - position), block.begin() + (last - position));
        }
        position = blockEnd;
        // Returning false ends the read once the latest range is complete, so the extra 10 ms need
        // not be read to the end.
        return position < end;
      },
      stopToken);
  return samples;
}

// The cancellation check is passed as a function because it has to read audio. It runs only for
// two channels with declared routing; other layouts keep the routing they have.
AudioChannelRouting diarizationRouting(const AudioReadLayout& layout, const std::function<bool()>& cancelsInMono) {
  if (layout.routing.kind != AudioChannelRouting::Kind::declared || layout.channels != 2) return layout.routing;
  return cancelsInMono() ? AudioChannelRouting::invertedPair() : layout.routing;
}

FFmpegCommand diarizationAudioCommand(const std::string& ffmpeg, const fs::path& source, const fs::path& destination,
                                      const AudioChannelRouting& routing, const std::optional<AudioClock>& clock) {
  FFmpegCommand command{ffmpeg, {"-nostdin", "-hide_banner", "-y", "-loglevel", "error"}};
  command.input(source, 0, 0);
  append(command.arguments, sourceAudioMap());
  command.arguments.push_back("-vn");
  // This command reads from 0, so unlike padsHead() it has no start to compare with.
  bool padsHead = clock && clock->audioStart >= kPadsHeadAudioStart;
  append(command.arguments, analysisFilters(routing, padsHead));
  // "-rf64 auto" switches the header to RF64 when the data outgrows WAV's 32-bit sizes. The audio
  // goes to a file, which leaves standard output free for the progress lines.
  append(command.arguments,
         {"-ac", "1", "-ar", "16000", "-c:a", "pcm_f32le", "-f", "wav", "-rf64", "auto", "-progress", "pipe:1"});
  // An absolute path never reads as a protocol or an option.
  command.arguments.push_back(fs::absolute(destination).string());
  if (clock && clock->pinsPicture) append(command.arguments, pictureClockPin({}));
  return command;
}

AudioChannelRouting extractDiarizationAudio(const fs::path& source, const fs::path& destination,
                                            std::optional<double> duration, const ProgressCallback& progress,
                                            const std::stop_token& stopToken) {
  AudioReadLayout layout = audioReadLayout(source, stopToken);
  AudioChannelRouting routing = diarizationRouting(layout, [&] {
    // The file is probed for its length only if the polarity check runs and the caller gave no
    // duration.
    double seconds = duration ? *duration : probe(source, stopToken).duration;
    return SpeechPolarity::cancelsInMono(source, seconds, stopToken);
  });
  std::string ffmpeg = requireTool("ffmpeg").string();
  FFmpegCommand command = diarizationAudioCommand(ffmpeg, source, destination, routing, layout.clock);
  auto result = launch(
      command.executable, command.arguments,
      [&](std::string& buffer) { consumeProgressLines(buffer, duration, progress); }, stopToken);
  if (result.status != 0) throw FFmpegError(FFmpegError::Kind::extractFailed, fileName(source), result.stderrTail);
  // Reported after the status check, so a failed run never shows as complete.
  if (progress) progress(1.0);
  return routing;
}

double audioSeekLead(const std::string& ffmpeg, const fs::path& input, double start, const std::stop_token& stopToken) {
  return seekLead(ffmpeg, input, start, {"-map", "0:a:0", "-frames:a", "1", "-vn"}, stopToken);
}

double pictureSeekLead(const std::string& ffmpeg, const fs::path& input, double start,
                       const std::stop_token& stopToken) {
  return seekLead(ffmpeg, input, start, {"-map", "0:V:0", "-frames:v", "1", "-an"}, stopToken);
}

namespace detail {

// Tries leads of 1, 4, 16 and so on until the first frame arrives no later than the wanted start.
// With start 100, a first frame at 3 s for lead 1 is too late; at lead 4 a first frame at 3 s
// fits, so 4 is returned. With start 10, a failure at 4 returns 16 without another probe. No
// readable frame also ends the search with the current lead.
double searchSeekLead(double start, const std::function<std::optional<double>(double lead)>& firstFrameAfterSeek) {
  double lead = 1.0;
  // Up to 1 s the first lead already reaches the head, so nothing is probed. NaN takes this way
  // out too.
  if (!(start > 1)) return lead;
  while (true) {
    auto firstFrame = firstFrameAfterSeek(lead);
    if (!firstFrame || *firstFrame <= lead + 0.001) return lead;
    double nextLead = 4 * lead;
    // A lead of at least the start seeks to 0: decoding then begins at the head.
    if (!(start > nextLead)) return nextLead;
    lead = nextLead;
  }
}

}  // namespace detail

// Reads the time base from the "#tb" line and the presentation time from the third field of the
// first frame line. A time base of 1/48000 and a value of 24000 give 0.5 s.
std::optional<double> firstFrameTime(std::string_view framecrc) {
  std::optional<double> timeBase;
  for (std::string_view line : media_text::nonEmptyLines(framecrc)) {
    if (line.starts_with("#tb")) {
      auto pieces = media_text::split(line, ':', false);
      auto parts = media_text::split(pieces.back(), '/', false);
      std::vector<double> numbers;
      for (auto part : parts) {
        if (auto number = parseDouble(media_text::trimmedBlanks(part))) numbers.push_back(*number);
      }
      // A zero denominator or an unreadable part leaves the time base as it was, and frame lines
      // are skipped for as long as there is none.
      if (numbers.size() == 2 && numbers[1] != 0) timeBase = numbers[0] / numbers[1];
      continue;
    }
    if (line.starts_with("#") || !timeBase) continue;
    auto fields = media_text::split(line, ',', false);
    // The first frame line decides. If it is too short or its time is not a number, the result is
    // empty; a later frame would give a misleading first time.
    if (fields.size() < 3) return std::nullopt;
    auto pts = parseDouble(media_text::trimmedBlanks(fields[2]));
    if (!pts) return std::nullopt;
    return *timeBase * *pts;
  }
  return std::nullopt;
}

}  // namespace dedava::FFmpegTool

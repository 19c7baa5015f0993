/*
 * Builds ffmpeg command lines and runs them to make posters, MP4 rewraps and preview copies. The
 * command builders only assemble arguments; the functions that run them find the tool first, then
 * judge the outcome by exit status and, where needed, by the file produced. Posters go straight to
 * their destination, whose old file is removed beforehand, while the two video paths write to a
 * staged file inside renderingOutput. A batch of posters falls back to the single-poster path for
 * each one it lacks.
 */
#include "media/preview_copies.h"

#include "foundation/cancellation.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "media/render_staging.h"
#include "media/stream_decode_checks.h"

#include <cmath>

namespace dedava::FFmpegTool {

namespace fs = std::filesystem;

namespace {

constexpr double kPreviewFrameRateCeiling = 31;

// Landscape pictures get at most 1280 px of width, others at most 1280 px of
// height; both sides even, never enlarged.
constexpr std::string_view kPreviewScale =
    "scale='if(gt(iw,ih),trunc(min(iw,1280)/2)*2,-2)':'if(gt(iw,ih),-2,trunc(min(ih,1280)/2)*2)'";

// The first real picture stream and the first sound stream, each optional.
const std::vector<std::string> kPreviewStreamMaps = {"-map", "0:V:0?", "-map", "0:a:0?"};

void append(std::vector<std::string>& arguments, std::initializer_list<std::string> more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
}

// HEVC copied into MP4 needs the hvc1 sample entry that players expect.
void appendCopyTag(std::vector<std::string>& arguments, const std::optional<std::string>& videoCodec) {
  if (videoCodec == "hevc") append(arguments, {"-tag:v", "hvc1"});
}

// The shortest text that reads back as the same number; whole numbers get ".0".
std::string durationText(double seconds) {
  std::string text = formatShortest(seconds);
  // Only digits and signs means a whole number: "12" becomes "12.0", while "12.5" has a dot and
  // stays as it is.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

void appendDurationLimit(std::vector<std::string>& arguments, std::optional<double> durationLimit) {
  if (durationLimit) append(arguments, {"-t", durationText(*durationLimit)});
}

std::vector<std::string> quietWritingPrefix(const fs::path& input) {
  // The absolute path keeps a name such as "a:b.mov" from being read as a protocol prefix. -y lets
  // ffmpeg write over an existing output without asking, which -nostdin would leave it unable to
  // do.
  return {"-nostdin", "-hide_banner", "-y", "-loglevel", "error", "-i", fs::absolute(input).string()};
}

// Negative times become "0.000", and so does NaN, since it fails the comparison.
std::string posterSeek(double seconds) { return formatFixed(seconds > 0 ? seconds : 0, 3); }

std::string posterScale(std::int64_t maxEdge) {
  std::string edge = formatInteger(maxEdge);
  // The min() bounds prevent enlargement, and the aspect option then shrinks one side to fit. With
  // maxEdge 320, 1920×1080 gets a 320×320 box and comes out as 320×180; 100×50 stays as it is.
  return "scale='min(iw," + edge + ")':'min(ih," + edge + ")':force_original_aspect_ratio=decrease";
}

}  // namespace

FFmpegCommand posterCommand(const std::string& ffmpeg, const fs::path& input, double seconds, std::int64_t maxEdge,
                            const fs::path& output) {
  // -ss stands before -i to seek in the input instead of decoding everything up to that time.
  // -update 1 makes image2 take the output as a plain file name, not a numbered pattern.
  return FFmpegCommand{ffmpeg,
                       {"-nostdin", "-hide_banner", "-y", "-ss", posterSeek(seconds), "-i", fs::absolute(input).string(),
                        "-frames:v", "1", "-an", "-q:v", "4", "-vf", posterScale(maxEdge), "-update", "1", "-f",
                        "image2", fs::absolute(output).string()}};
}

FFmpegCommand postersCommand(const std::string& ffmpeg, const fs::path& input, const std::vector<double>& seconds,
                             std::int64_t maxEdge, const std::vector<fs::path>& outputs) {
  FFmpegCommand command{ffmpeg, {"-nostdin", "-hide_banner", "-y"}};
  const std::string file = fs::absolute(input).string();
  // An input -ss applies only to the -i after it, so the same file is opened once per time. Input
  // number i then feeds output number i below.
  for (double time : seconds) append(command.arguments, {"-ss", posterSeek(time), "-i", file});
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    // Output options hold for the next output file only and are therefore repeated for each. The
    // map has no "?", so an input without a real picture stream fails the run.
    append(command.arguments, {"-map", formatInteger(static_cast<std::int64_t>(index)) + ":V:0", "-frames:v", "1",
                               "-an", "-q:v", "4", "-vf", posterScale(maxEdge), "-update", "1", "-f", "image2",
                               fs::absolute(outputs[index]).string()});
  }
  return command;
}

void posterFrame(const fs::path& source, double seconds, std::int64_t maxEdge, const fs::path& destination,
                 const std::stop_token& stopToken) {
  // Looked up before the old poster is removed, so a missing ffmpeg leaves that poster in place.
  std::string ffmpeg = requireTool("ffmpeg").string();
  // A file found after the run must come from that run, not from an earlier one.
  HeldFolder::removeFilePath(destination);
  auto command = posterCommand(ffmpeg, source, seconds, maxEdge, destination);
  auto result = run(command.executable, command.arguments, false, stopToken);
  std::error_code error;
  auto size = fs::file_size(destination, error);
  // Exit status 0 is not enough: a seek past the end can finish normally without writing a frame,
  // so at least one byte is required too.
  if (result.status == 0 && !error && size >= 1) return;
  HeldFolder::removeFilePath(destination);
  std::string detail =
      !result.stderrTail.empty() ? result.stderrTail : "no frame decoded near " + formatFixed(seconds, 3) + "s";
  throw FFmpegError(FFmpegError::Kind::frameDecodeFailed, source.filename().string(), detail);
}

std::vector<bool> posterFrames(const fs::path& source, const std::vector<double>& seconds, std::int64_t maxEdge,
                               const std::vector<fs::path>& destinations, const std::stop_token& stopToken) {
  // Entry i of the times, the destinations and the result belong together. The check comes before
  // any file is removed.
  if (seconds.size() != destinations.size()) throw std::invalid_argument("Each poster needs its own file.");
  std::vector<bool> made(destinations.size(), false);
  if (destinations.empty()) return made;
  std::string ffmpeg = requireTool("ffmpeg").string();
  for (const fs::path& destination : destinations) HeldFolder::removeFilePath(destination);
  auto command = postersCommand(ffmpeg, source, seconds, maxEdge, destinations);
  // Stays false when the run throws or exits with an error. Every poster is then made again alone,
  // even one whose file the batch had already written.
  bool ran = false;
  try {
    ran = run(command.executable, command.arguments, false, stopToken).status == 0;
  } catch (const CancelledError&) {
    // Cancellation has to leave the function; the handler after this one turns other standard
    // exceptions into single retries.
    throw;
  } catch (const std::exception&) {
  }
  for (std::size_t index = 0; index < destinations.size(); ++index) {
    std::error_code error;
    auto size = fs::file_size(destinations[index], error);
    made[index] = ran && !error && size >= 1;
    if (made[index]) continue;
    try {
      // If the batch succeeded but the third of three files is missing, only that one is run
      // again. A failure here leaves its entry false and the loop goes on.
      posterFrame(source, seconds[index], maxEdge, destinations[index], stopToken);
      made[index] = true;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  return made;
}

FFmpegCommand remuxCommand(const std::string& ffmpeg, const fs::path& input, const fs::path& output,
                           const std::optional<std::string>& videoCodec, std::optional<double> durationLimit) {
  FFmpegCommand command{ffmpeg, quietWritingPrefix(input)};
  command.arguments.insert(command.arguments.end(), kPreviewStreamMaps.begin(), kPreviewStreamMaps.end());
  // Copy applies to picture and sound alike. Like the tag and the time limit, it is an output
  // option and must precede the output path.
  append(command.arguments, {"-c", "copy"});
  appendCopyTag(command.arguments, videoCodec);
  appendDurationLimit(command.arguments, durationLimit);
  // +faststart moves the MP4 index to the front, so that playback can begin before the whole file
  // has been read. -progress pipe:1 sends progress to standard output, where remuxToMP4 consumes
  // it.
  append(command.arguments, {"-movflags", "+faststart", "-f", "mp4", "-progress", "pipe:1", fs::absolute(output).string()});
  return command;
}

void remuxToMP4(const fs::path& input, const fs::path& output, const std::optional<std::string>& videoCodec,
                std::optional<double> durationLimit, std::optional<double> totalDuration,
                const ProgressCallback& progress, const std::stop_token& stopToken) {
  std::string ffmpeg = requireTool("ffmpeg").string();
  renderingOutput(
      output,
      [&](const fs::path& staged) {
        auto command = remuxCommand(ffmpeg, input, staged, videoCodec, durationLimit);
        auto result = launch(
            command.executable, command.arguments,
            [&](std::string& buffer) { consumeProgressLines(buffer, totalDuration, progress); }, stopToken);
        // The exit status alone decides here; the copied streams are not decoded as a check.
        if (result.status != 0) {
          throw FFmpegError(FFmpegError::Kind::remuxFailed, input.filename().string(), result.stderrTail);
        }
      },
      stopToken);
}

std::optional<std::string> previewFrameRateFilter(const std::optional<VideoFrameRates>& rates) {
  // The negated comparison also turns away a NaN rate.
  if (!rates || !(rates->average.fps > kPreviewFrameRateCeiling)) return std::nullopt;
  // For 60000/1001, 59.94 / 31 = 1.93 rounds up to 2, giving "fps=60000/2002", about 29.97. For
  // 120/1 the factor is 4 and the result 30. A whole divisor keeps the remaining frames evenly
  // spaced.
  auto factor = static_cast<std::int64_t>(std::ceil(rates->average.fps / kPreviewFrameRateCeiling));
  return "fps=" + formatInteger(rates->average.numerator) + "/" + formatInteger(rates->average.denominator * factor);
}

FFmpegCommand previewProxyCommand(const std::string& ffmpeg, const fs::path& input, const fs::path& output,
                                  bool copyVideo, const std::optional<std::string>& videoCodec,
                                  const std::optional<VideoFrameRates>& sourceFrameRates,
                                  std::optional<double> durationLimit, const AudioChannelRouting& audioRouting) {
  FFmpegCommand command{ffmpeg, quietWritingPrefix(input)};
  auto& arguments = command.arguments;
  arguments.insert(arguments.end(), kPreviewStreamMaps.begin(), kPreviewStreamMaps.end());
  // A copied stream cannot pass through filters, so the size and frame rate limits apply only to
  // the re-encoding branch.
  if (copyVideo) {
    append(arguments, {"-c:v", "copy"});
    appendCopyTag(arguments, videoCodec);
  } else {
    std::string filter;
    // The rate filter goes first, so that frames about to be dropped are not scaled.
    if (auto rate = previewFrameRateFilter(sourceFrameRates)) filter = *rate + ",";
    // nv12 is 8-bit 4:2:0, so sources with deeper or fuller colour are converted before encoding.
    filter += std::string(kPreviewScale) + ",format=nv12";
    // -g 30 puts keyframes at most 30 frames apart, about one second at 30 fps, which keeps seeks
    // short. -a53cc 0 leaves embedded captions out of the encoded stream.
    append(arguments, {"-vf", filter, "-c:v", "libx264", "-preset", "veryfast", "-a53cc", "0", "-b:v",
                       formatInteger(previewVideoBitsPerSecond), "-g", "30"});
  }
  std::string audioChain;
  // For discrete routing both output channels get the same sum of the chosen channels. That is
  // already stereo, so -ac 2 is added only in the other cases.
  bool hasPan = audioRouting.kind == AudioChannelRouting::Kind::discrete;
  if (hasPan) {
    std::string sum = AudioChannelRouting::equalSum(audioRouting.channels);
    audioChain = "pan=stereo|c0=" + sum + "|c1=" + sum + ",";
  }
  // Fills gaps or trims sound to follow its timestamps once they differ by more than 0.1 s, which
  // keeps it in step with the picture.
  audioChain += "aresample=async=1:min_comp=0.1";
  append(arguments, {"-c:a", "aac", "-b:a", formatInteger(previewAudioBitsPerSecond), "-af", audioChain});
  if (!hasPan) append(arguments, {"-ac", "2"});
  appendDurationLimit(arguments, durationLimit);
  append(arguments, {"-f", "mp4", "-progress", "pipe:1", fs::absolute(output).string()});
  return command;
}

void makePreviewProxy(const fs::path& input, const fs::path& output, bool copyVideo,
                      const std::optional<std::string>& videoCodec,
                      const std::optional<VideoFrameRates>& sourceFrameRates, std::optional<double> durationLimit,
                      const AudioChannelRouting& audioRouting, std::optional<double> totalDuration,
                      const ProgressCallback& progress, const std::stop_token& stopToken) {
  std::string ffmpeg = requireTool("ffmpeg").string();
  renderingOutput(
      output,
      [&](const fs::path& staged) {
        auto command = previewProxyCommand(ffmpeg, input, staged, copyVideo, videoCodec, sourceFrameRates,
                                           durationLimit, audioRouting);
        auto result = launch(
            command.executable, command.arguments,
            [&](std::string& buffer) { consumeProgressLines(buffer, totalDuration, progress); }, stopToken);
        if (result.status != 0) {
          throw FFmpegError(FFmpegError::Kind::previewProxyFailed, input.filename().string(), result.stderrTail);
        }
        // Only a picture encoded here is decoded as a check; a copied one is accepted on the exit
        // status.
        if (copyVideo) return;
        // The stream maps are optional, so a source with sound alone gives a file without a
        // picture, and the decode check must be skipped. Both calls read the staged file, so a
        // failure throws from inside the rendering step.
        if (probe(staged, stopToken).hasVideo) requireDecodableVideo(staged, stopToken);
      },
      stopToken);
}

}  // namespace dedava::FFmpegTool

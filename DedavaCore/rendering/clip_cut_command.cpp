#include "rendering/clip_cut_command.h"

#include "foundation/format.h"
#include "rendering/hdr_tone_map_filter.h"

#include <algorithm>
#include <cmath>

namespace dedava::FFmpegTool {

namespace fs = std::filesystem;

namespace {

constexpr double kSeparateOffsetSeconds = 0.0001;
constexpr double kSeparateSoundSeekLead = 1.0;
constexpr std::int64_t kMinimumBitrate = 2'000'000;
constexpr std::int64_t kMaximumBitrate = 50'000'000;
constexpr std::int64_t kAnalysisCopyBitrateCap = 200'000'000;
constexpr double kCanvasFrameRate = 30;
constexpr std::int64_t kPieceThreads = 2;  // decoder and encoder threads of one piece

const std::string kDeinterlace = "bwdif=mode=send_frame:parity=auto:deint=interlaced";
const std::string kSquarePixelFix = "scale=w=2*round(iw*sar/2):h=ih:flags=lanczos,setsar=1";
const std::vector<std::string> kLeadingArguments = {"-nostdin", "-hide_banner", "-y"};
const std::vector<std::string> kMetadataStrip = {"-map_metadata", "-1", "-map_chapters", "-1"};
const std::vector<std::string> kFastStart = {"-movflags", "+faststart"};
// A picture whose rate changes keeps its frames' own times: laid on the
// rate its stream names, frames would be dropped or doubled and the picture
// put out of step with its sound. Only a frame that would share its time
// with the one before is dropped. The times are kept to 1/90000 s, a clock
// every common frame rate divides.
const std::vector<std::string> kFrameTimesKept = {"-fps_mode", "vfr", "-enc_time_base", "1/90000"};
// H.264 4:2:0 needs even sides: an odd side goes to the nearest even one
// (halves up) and the picture is scaled to it, its shape kept within a pixel.
const std::string kEvenSides = "scale=w=2*round(iw/2):h=2*round(ih/2):flags=lanczos,setsar=1";

std::string seconds(double value) { return formatFixed(value, 3); }

// Halves away from zero; values beyond 64 bits are clamped, NaN gives 0.
std::int64_t roundedInteger(double value) {
  if (std::isnan(value)) return 0;
  return std::llround(std::clamp(value, -9.0e18, 9.0e18));
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}


void append(std::vector<std::string>& arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
}

// AAC at 192 kbit/s without perceptual noise substitution: the noise it
// puts in place of a band has peaks of its own that no limiter before the
// encoder saw, and at this bitrate it saves little.
std::vector<std::string> audioCodecArguments(const std::string& audioCodec) {
  std::vector<std::string> arguments = {"-c:a", audioCodec};
  if (audioCodec == "aac") append(arguments, {"-b:a", "192k", "-aac_pns", "0"});
  return arguments;
}

// libx264 stands in for a hardware encoder: a fixed average bitrate at a
// fast preset.
std::vector<std::string> encoderArguments(std::int64_t bitrate, const std::string& audioCodec,
                                          const std::string& pixelFormat = "yuv420p") {
  std::vector<std::string> arguments = {"-c:v",   "libx264", "-preset", "veryfast", "-a53cc",  "0",
                                        "-b:v",   formatInteger(bitrate), "-pix_fmt", pixelFormat};
  append(arguments, audioCodecArguments(audioCodec));
  return arguments;
}

bool isOdd(double side) { return roundedInteger(side) % 2 != 0; }
bool hasOddSide(double width, double height) { return isOdd(width) || isOdd(height); }

// The picture handed to the composition, in the format it is composed in:
// limited-range 4:2:0, a full-range picture converted once (its tag then
// says limited range, as the frames are). The HDR tone map ends in it.
std::string composedPictureFormat(const ClipCutRequest& r) {
  if (r.hdr) return "";
  return r.fullRange ? ",scale=out_range=tv,format=yuv420p" : ",format=yuv420p";
}

// The graph with `filter` applied where it ends, in "[vout]", through `label`.
std::string atOutput(const std::string& graph, const std::string& label, const std::string& filter) {
  return replacedAll(graph, "[vout]", label) + ";" + label + filter + "[vout]";
}

// The values every shape of the command shares.
struct CutPlan {
  const ClipCutRequest& request;
  double duration = 0;
  fs::path audioSource;
  double audioStart = 0;
  bool separate = false;
  double audioLead = 0;

  explicit CutPlan(const ClipCutRequest& r) : request(r) {
    duration = std::max(r.end - r.start, 0.0);
    audioSource = r.audioInput.value_or(r.input);
    audioStart = r.start + r.audioSourceOffset;
    separate = soundIsSeparate(r.input, r.audioInput, r.audioSourceOffset);
    audioLead = r.audioSeekLead.value_or(separate ? kSeparateSoundSeekLead : r.seekLead);
  }

  // Adds the sound's source as the next input; returns what is left to trim.
  double addAudioInput(FFmpegCommand& command) const {
    return command.input(audioSource, std::max(audioStart, 0.0), audioLead);
  }

  // Cut, loudness and edge fades of the sound; sound that ends before the
  // clip fades out where it ends, and silence fills the clip.
  std::string audioChain(double lead) const {
    std::vector<std::string> pieces = {audioCutFilter(lead, audioStart, duration, request.audioRouting,
                                                      request.audioChannels, request.audioTiming)};
    if (request.loudness) pieces.push_back(request.loudness->filter(request.limiterCeilingDBTP));
    const double heard = std::clamp(request.soundEndSeconds.value_or(duration), 0.0, duration);
    if (auto fade = ClipEdgeFade::filter(heard)) pieces.push_back(*fade);
    if (heard < duration) pieces.push_back("apad=whole_dur=" + seconds(duration));
    return joined(pieces, ",");
  }
};

void buildAudioOnly(const CutPlan& plan, FFmpegCommand& command) {
  const ClipCutRequest& r = plan.request;
  double remainder = plan.addAudioInput(command);
  append(command.arguments, {"-map", "0:a:0", "-t", seconds(plan.duration), "-vn"});
  append(command.arguments, audioCodecArguments(r.audioCodec));
  append(command.arguments, {"-af", plan.audioChain(remainder)});
  append(command.arguments, kMetadataStrip);
}

// The caption overlay movie: its plates, read through their concat script.
std::vector<std::string> overlayInput(const fs::path& script) {
  return {"-f", "concat", "-safe", "0", "-i", fs::absolute(script).string()};
}

// Input 0 is the canvas, 1 the sound, 2 the caption overlay.
void buildCanvas(const CutPlan& plan, const ComposedPicture& composed, FFmpegCommand& command) {
  const ClipCutRequest& r = plan.request;
  append(command.arguments, {"-f", "lavfi", "-i", *composed.canvas});
  double remainder = plan.addAudioInput(command);
  if (composed.overlay) append(command.arguments, overlayInput(*composed.overlay));
  std::string graph = replacedAll(replacedAll(composed.graph, "[cut]", "[0:v]"), "[overlay]", "[2:v]");
  graph += ";[1:a:0]" + plan.audioChain(remainder) + "[a]";
  append(command.arguments, {"-filter_complex", graph, "-map", "[vout]", "-map", "[a]"});
  append(command.arguments, encoderArguments(videoBitrate(composed.renderSize, kCanvasFrameRate), r.audioCodec));
  append(command.arguments, kFastStart);
  append(command.arguments, kMetadataStrip);
}

// Input 0 is the recording, 1 the separate sound when there is one, then
// the caption overlay.
void buildRecordingPicture(const CutPlan& plan, const MediaFile::VideoProperties& video, FFmpegCommand& command) {
  const ClipCutRequest& r = plan.request;
  // Pieces run side by side: a few decoder threads each (ffmpeg's default,
  // one per core in every piece, only adds buffers and switching).
  if (r.pieceOffset) append(command.arguments, {"-threads", formatInteger(kPieceThreads)});
  double pictureRemainder = command.input(r.input, std::max(r.start, 0.0), r.seekLead);

  std::vector<std::string> picture;
  if (r.interlaced) picture.push_back(kDeinterlace);
  // A piece's cuts lie between frames, so it ends at a time, not a length
  // after its first frame.
  picture.push_back("trim=start=" + seconds(pictureRemainder) +
                    (r.pieceOffset ? ":end=" + seconds(pictureRemainder + plan.duration)
                                   : ":duration=" + seconds(plan.duration)));
  // A piece keeps clip time for the graph: its frames sit where they sit in the whole clip.
  picture.push_back(r.pieceOffset && r.composed
                        ? "setpts=PTS+(" + formatFixed(*r.pieceOffset - pictureRemainder, 6) + ")/TB"
                        : "setpts=PTS-STARTPTS");
  if (r.squarePixelWidth) picture.push_back(kSquarePixelFix);
  if (r.hdr) picture.push_back(hdrToneMapFilter(*r.hdr, r.hdrTables));
  // An odd-sided picture is made even for an export; a working copy for
  // picture analysis keeps the recording's size, in 4:4:4 (which takes odd
  // sides), so that the analysis sees the picture the export cuts.
  const bool oddPlain = !r.composed && hasOddSide(static_cast<double>(video.width), static_cast<double>(video.height));
  if (oddPlain && !r.analysisCopy) picture.push_back(kEvenSides);
  std::string graph = "[0:V:0]" + joined(picture, ",");
  graph += r.composed ? composedPictureFormat(r) + "[cut]" : "[v]";

  bool hasSound = !r.pieceOffset && (plan.separate || r.sourceHasAudio);
  if (hasSound && plan.separate) {
    double audioRemainder = plan.addAudioInput(command);
    graph += ";[1:a:0]" + plan.audioChain(audioRemainder) + "[a]";
  } else if (hasSound) {
    // The recording's own sound shares the picture's seek.
    graph += ";[0:a:0]" + plan.audioChain(pictureRemainder) + "[a]";
  }

  if (r.composed) {
    // A piece's overlay script starts where the piece starts, at clip times.
    if (r.composed->overlay) append(command.arguments, overlayInput(*r.composed->overlay));
    std::string overlayLabel = plan.separate && !r.pieceOffset ? "[2:v]" : "[1:v]";
    std::string composedGraph = replacedAll(r.composed->graph, "[overlay]", overlayLabel);
    if (hasOddSide(r.composed->renderSize.width, r.composed->renderSize.height)) {
      composedGraph = atOutput(composedGraph, "[veven]", kEvenSides);
    }
    if (r.pieceOffset) composedGraph = atOutput(composedGraph, "[vclip]", "setpts=PTS-STARTPTS");
    graph += ";" + composedGraph;
  }

  append(command.arguments, {"-filter_complex", graph, "-map", r.composed ? "[vout]" : "[v]"});
  if (hasSound) append(command.arguments, {"-map", "[a]"});

  PictureSize renderSize = r.composed ? r.composed->renderSize
                                      : PictureSize{static_cast<double>(r.squarePixelWidth.value_or(video.width)),
                                                    static_cast<double>(video.height)};
  std::int64_t bitrate = videoBitrate(renderSize, video.frameRate);
  if (r.analysisCopy) bitrate = std::min(bitrate * 4, kAnalysisCopyBitrateCap);
  const std::string pixelFormat = oddPlain && r.analysisCopy ? "yuv444p" : "yuv420p";
  append(command.arguments, encoderArguments(bitrate, r.audioCodec, pixelFormat));
  if (r.keepsFrameTimes) append(command.arguments, kFrameTimesKept);
  // Pieces run side by side, a few encoder threads each.
  if (r.pieceOffset) append(command.arguments, {"-threads", formatInteger(kPieceThreads)});
  if (r.composed) append(command.arguments, kFastStart);
  append(command.arguments, kMetadataStrip);
  if (r.hdr) append(command.arguments, hdrToneMapOutputTags());
}

}  // namespace

std::optional<CutAudioTiming::ResampledRate> CutAudioTiming::resampledRate() const {
  if (!(std::abs(driftRate) > 1e-9) || !sampleRate) return std::nullopt;
  return ResampledRate{roundedInteger((1 + driftRate) * static_cast<double>(*sampleRate)), *sampleRate};
}

bool soundIsSeparate(const fs::path& input, const std::optional<fs::path>& audioInput, double audioSourceOffset) {
  if (audioInput && audioInput->string() != input.string()) return true;
  return std::abs(audioSourceOffset) > kSeparateOffsetSeconds;
}

std::string audioCutFilter(double lead, double audioStart, double duration, const AudioChannelRouting& routing,
                           std::optional<std::int64_t> channels, const CutAudioTiming& timing) {
  double rate = 1 + timing.driftRate;
  // Silence, in picture seconds, before the source's first sample.
  double pad = (audioStart <= 0 ? -audioStart : 0) / rate;
  // The stretch of source sound to keep, in source seconds.
  double keep = rate * std::max(duration - pad, 0.0);

  std::vector<std::string> pieces;
  if (auto delivery = routing.deliveryFilter(channels)) pieces.push_back(*delivery);
  std::string gapRepair = "aresample=async=1:min_comp=0.1";
  // A cut that begins before a late-starting audio stream gets its head
  // filled with silence.
  if (timing.clock && timing.clock->audioStart >= 0.1 && audioStart < timing.clock->audioStart) {
    gapRepair += ":first_pts=0";
  }
  pieces.push_back(gapRepair);
  pieces.push_back("atrim=start=" + seconds(lead) + ":duration=" + seconds(keep));
  pieces.push_back("asetpts=PTS-STARTPTS");
  // Relabelled at the drift-corrected rate, the sound runs faster or slower
  // by the drift; resampled back, it keeps its rate.
  if (auto resampled = timing.resampledRate()) {
    pieces.push_back("asetrate=" + formatInteger(resampled->declared) + ",aresample=" +
                     formatInteger(resampled->actual));
  }
  if (pad > 0) pieces.push_back("adelay=" + formatInteger(roundedInteger(pad * 1000)) + ":all=1");
  return joined(pieces, ",");
}

std::int64_t videoBitrate(const PictureSize& renderSize, double frameRate) {
  double width = std::isnan(renderSize.width) ? 1 : std::max(renderSize.width, 1.0);
  double height = std::isnan(renderSize.height) ? 1 : std::max(renderSize.height, 1.0);
  double fps = std::isfinite(frameRate) && frameRate > 0 ? std::min(frameRate, 120.0) : 30;
  std::int64_t raw = roundedInteger(width * height * fps * 0.15);
  return std::clamp(raw, kMinimumBitrate, kMaximumBitrate);
}

FFmpegCommand extractClipCommand(const ClipCutRequest& request) {
  CutPlan plan(request);
  FFmpegCommand command;
  command.executable = request.ffmpeg;
  command.arguments = kLeadingArguments;
  if (request.video) {
    buildRecordingPicture(plan, *request.video, command);
  } else if (request.composed && request.composed->canvas) {
    buildCanvas(plan, *request.composed, command);
  } else {
    buildAudioOnly(plan, command);
  }
  command.arguments.push_back(fs::absolute(request.output).string());
  return command;
}

}  // namespace dedava::FFmpegTool

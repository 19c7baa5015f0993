/*
 * Runs ffprobe on a file and turns its JSON into a ProbeResult. probe builds the command, runs it
 * and sorts failures; probeResult parses the output into StreamFacts and FormatFacts, picks the
 * first picture stream and the first audio stream, and derives sizes, frame rates, timecode and
 * the audio clock from them. Parsing is strict about JSON types but lenient about values: a wrong
 * type throws, while a number text that cannot be used leaves its field empty. A missing or
 * non-positive duration is an error.
 */
#include "media/media_probe.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <numeric>

namespace dedava {

namespace fs = std::filesystem;

namespace FFmpegTool {

namespace {

// One stream object of ffprobe's output, typed at the edge.
struct StreamFacts {
  // Fields stay empty when ffprobe leaves the key out. An empty optional compares unequal to any
  // value, and the tests below rely on that.
  std::optional<std::string> codecType, codecName;
  std::optional<std::int64_t> width, height, channels, attachedPicture;
  std::optional<std::string> averageFrameRate, reportedFrameRate, sampleAspectRatio, timeBase, fieldOrder;
  std::optional<std::string> colorTransfer, colorSpace, colorRange, sampleRate, channelLayout, startTime, timecode;
  std::optional<double> rotation;

  bool isAudio() const { return codecType == "audio"; }
  // Cover art is reported as a video stream with attached_pic set to 1. A stream that does not
  // report the flag counts as a real picture.
  bool isPicture() const { return codecType == "video" && attachedPicture != 1; }
};

struct FormatFacts {
  std::optional<std::string> duration, startTime, timecode, formatName;
};

// Serves both the streams and the format object, which keep their timecode under "tags" in the
// same way. Missing tags are normal and give nothing; tags that are not an object throw.
std::optional<std::string> tagTimecode(const JsonObjectReader& object) {
  if (!object.has("tags")) return std::nullopt;
  const Json& tags = object.object().at("tags");
  if (!tags.is_object()) throwJsonTypeError(object.path().key("tags"), "an object", tags);
  return JsonObjectReader(tags, object.path().key("tags")).optional<std::string>("timecode");
}

StreamFacts readStream(const Json& json, const JsonPath& path) {
  if (!json.is_object()) throwJsonTypeError(path, "an object", json);
  JsonObjectReader stream(json, path);
  StreamFacts facts;
  facts.codecType = stream.optional<std::string>("codec_type");
  facts.codecName = stream.optional<std::string>("codec_name");
  facts.width = stream.optional<std::int64_t>("width");
  facts.height = stream.optional<std::int64_t>("height");
  facts.averageFrameRate = stream.optional<std::string>("avg_frame_rate");
  facts.reportedFrameRate = stream.optional<std::string>("r_frame_rate");
  facts.sampleAspectRatio = stream.optional<std::string>("sample_aspect_ratio");
  facts.timeBase = stream.optional<std::string>("time_base");
  facts.fieldOrder = stream.optional<std::string>("field_order");
  facts.colorTransfer = stream.optional<std::string>("color_transfer");
  facts.colorSpace = stream.optional<std::string>("color_space");
  facts.colorRange = stream.optional<std::string>("color_range");
  facts.channels = stream.optional<std::int64_t>("channels");
  facts.sampleRate = stream.optional<std::string>("sample_rate");
  facts.channelLayout = stream.optional<std::string>("channel_layout");
  facts.startTime = stream.optional<std::string>("start_time");
  if (stream.has("disposition")) {
    const Json& disposition = json.at("disposition");
    if (!disposition.is_object()) throwJsonTypeError(path.key("disposition"), "an object", disposition);
    facts.attachedPicture =
        JsonObjectReader(disposition, path.key("disposition")).optional<std::int64_t>("attached_pic");
  }
  facts.timecode = tagTimecode(stream);
  if (stream.has("side_data_list")) {
    const Json& list = json.at("side_data_list");
    JsonPath listPath = path.key("side_data_list");
    if (!list.is_array()) throwJsonTypeError(listPath, "a list", list);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_object()) throwJsonTypeError(listPath.index(i), "an object", list[i]);
      auto rotation = JsonObjectReader(list[i], listPath.index(i)).optional<double>("rotation");
      // The first side data entry that carries a rotation wins; later ones are ignored.
      if (rotation && !facts.rotation) facts.rotation = rotation;
    }
  }
  return facts;
}

std::optional<double> finiteDecimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = parseDouble(*text);
  // Infinity and NaN are dropped here so that they cannot spread into durations and start times.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Round to nearest, halves away from zero, of x / 2, times 2: the nearest even number.
double nearestEven(double value) { return 2 * std::round(value / 2); }

// The pieces of a sample aspect ratio that read as integers: usable when
// exactly two remain, both positive and different.
std::optional<std::pair<std::int64_t, std::int64_t>> usableSampleAspectRatio(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::vector<std::int64_t> pieces;
  std::size_t start = 0;
  // Splits at each colon and skips empty pieces. "4:3" gives 4 and 3; the final step sets start
  // past the end of the text, which ends the loop.
  while (start <= text->size()) {
    std::size_t end = text->find(':', start);
    if (end == std::string::npos) end = text->size();
    if (end > start) {
      std::string_view piece(text->data() + start, end - start);
      if (!piece.empty() && piece.front() != '+') {
        if (auto value = parseInteger(piece)) pieces.push_back(*value);
      }
    }
    start = end + 1;
  }
  // "0:1", ffprobe's way of saying unknown, fails the positive test, and "1:1" needs no
  // correction. Both give nothing, so callers treat the pixels as square.
  if (pieces.size() != 2 || pieces[0] <= 0 || pieces[1] <= 0 || pieces[0] == pieces[1]) return std::nullopt;
  return std::make_pair(pieces[0], pieces[1]);
}

// The width the picture takes when its pixels are made square and its height is kept, rounded to
// an even number. A width of 720 with ratio 10:11 gives 7200 / 11 = 654.5, which becomes 654.
// Square or unknown pixels give nothing.
std::optional<std::int64_t> squarePixelWidthOf(const StreamFacts& stream) {
  if (!stream.width) return std::nullopt;
  auto ratio = usableSampleAspectRatio(stream.sampleAspectRatio);
  if (!ratio) return std::nullopt;
  std::int64_t product = 0;
  if (__builtin_mul_overflow(*stream.width, ratio->first, &product)) return std::nullopt;
  double width = nearestEven(static_cast<double>(product) / static_cast<double>(ratio->second));
  // The bound lies just under the largest 64-bit integer, since casting a double beyond that range
  // is undefined.
  if (!std::isfinite(width) || std::fabs(width) > 9.0e18) return std::nullopt;
  return static_cast<std::int64_t>(width);
}

std::optional<PictureSize> cutFrameSizeOf(const StreamFacts& stream) {
  if (!stream.width || !stream.height || *stream.width <= 0 || *stream.height <= 0) return std::nullopt;
  bool sideways = false;
  if (stream.rotation && std::isfinite(*stream.rotation) && std::fabs(*stream.rotation) < 9.0e18) {
    // The sign is dropped and the angle rounded to whole degrees, so -90, 89.6 and 270 all count
    // as sideways while 180 does not. The magnitude check above keeps the cast in range.
    auto degrees = static_cast<std::int64_t>(std::round(std::fabs(*stream.rotation)));
    sideways = degrees % 180 == 90;
  }
  return shownPictureSize(static_cast<double>(*stream.width), static_cast<double>(*stream.height),
                          usableSampleAspectRatio(stream.sampleAspectRatio), sideways);
}

// Interlaced when its field order says so. ffprobe gives DV's as unknown,
// though DV's frames are interlaced (bottom field first) unless each says it
// is progressive, which the deinterlacer reads frame by frame.
bool isInterlacedPicture(const StreamFacts& stream) {
  const auto& order = stream.fieldOrder;
  if (order == "tt" || order == "bb" || order == "tb" || order == "bt") return true;
  // A DV stream with no field order at all also counts as interlaced, because an empty optional
  // differs from "progressive".
  return stream.codecName == "dvvideo" && order != "progressive";
}

std::optional<double> rationalValue(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto slash = text->find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto numerator = finiteDecimal(text->substr(0, slash));
  auto denominator = finiteDecimal(text->substr(slash + 1));
  if (!numerator || !denominator) return std::nullopt;
  // Not guarded against a zero denominator: "0/0" gives NaN, so the caller must test the result,
  // as fallbackFrameRate does.
  return *numerator / *denominator;
}

// Places the first audio stream in time. For MPEG streams, zero is the earlier of the audio and
// picture starts; for other formats it is the container's start. Audio at 1.48 s and picture at
// 1.40 s in a transport stream give zero 1.40 and an audio start of 0.08.
AudioClock audioClockOf(double duration, const FormatFacts& format, const StreamFacts& audio,
                        const StreamFacts* picture, const std::optional<std::string>& formatName) {
  double start = finiteDecimal(format.startTime).value_or(0);
  auto audioStart = finiteDecimal(audio.startTime);
  std::optional<double> pictureStart = picture != nullptr ? finiteDecimal(picture->startTime) : std::nullopt;
  bool isMpegStream = false;
  if (formatName) {
    std::size_t begin = 0;
    // The format name is a comma-separated list, such as "mov,mp4,m4a", so whole pieces are
    // compared. A plain substring search for "mpeg" would also hit longer names.
    while (begin <= formatName->size()) {
      std::size_t end = formatName->find(',', begin);
      if (end == std::string::npos) end = formatName->size();
      std::string_view piece(formatName->data() + begin, end - begin);
      if (piece == "mpegts" || piece == "mpeg") isMpegStream = true;
      begin = end + 1;
    }
  }
  AudioClock clock;
  if (isMpegStream) {
    double earliest = std::numeric_limits<double>::infinity();
    for (const auto& candidate : {audioStart, pictureStart}) {
      if (candidate && *candidate < earliest) earliest = *candidate;
    }
    // Infinity still standing means that neither stream reported a start, so the container's start
    // is used.
    clock.zero = std::isinf(earliest) ? start : earliest;
    clock.pinsPicture = picture != nullptr;
  } else {
    clock.zero = start;
    clock.pinsPicture = false;
  }
  // An unknown audio start is taken to be zero on the clock, giving an offset of 0. Unlike this
  // offset, containerEnd below stays on the file's own time scale.
  clock.audioStart = audioStart.value_or(clock.zero) - clock.zero;
  clock.containerEnd = duration + start;
  return clock;
}

}  // namespace

// Accepts exactly one slash with a positive integer on each side and reduces the fraction, so
// "50/2" becomes 25/1. ffprobe's "0/0" for an unknown rate is refused. Since both numbers are
// positive, the divisor is at least 1.
std::optional<std::pair<std::int64_t, std::int64_t>> VideoFrameRates::parseRational(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  std::string_view first = text.substr(0, slash), second = text.substr(slash + 1);
  if (first.empty() || second.empty()) return std::nullopt;
  auto numerator = parseInteger(first);
  auto denominator = parseInteger(second);
  if (!numerator || !denominator || *numerator <= 0 || *denominator <= 0) return std::nullopt;
  std::int64_t divisor = std::gcd(*numerator, *denominator);
  return std::make_pair(*numerator / divisor, *denominator / divisor);
}

std::optional<VideoFrameRates> VideoFrameRates::make(std::string_view averageFrameRate, std::string_view rFrameRate,
                                                     std::string_view timeBase) {
  auto average = parseRational(averageFrameRate);
  auto reported = parseRational(rFrameRate);
  auto base = parseRational(timeBase);
  // All three values are needed together; one unusable text means no frame rates at all.
  if (!average || !reported || !base) return std::nullopt;
  double averageFps = static_cast<double>(average->first) / static_cast<double>(average->second);
  double reportedFps = static_cast<double>(reported->first) / static_cast<double>(reported->second);
  if (!std::isfinite(averageFps) || averageFps <= 0 || !std::isfinite(reportedFps) || reportedFps <= 0) {
    return std::nullopt;
  }
  VideoFrameRates rates;
  // Keeps the text as ffprobe wrote it beside the reduced numbers, which isVariableFrameRate
  // compares.
  rates.average = Rate{std::string(averageFrameRate), averageFps, average->first, average->second};
  rates.reported = Rate{std::string(rFrameRate), reportedFps, reported->first, reported->second};
  rates.timeBase = TimeBase{std::string(timeBase), base->first, base->second};
  return rates;
}

bool VideoFrameRates::isVariableFrameRate() const {
  // Comparing the parts directly works because parseRational reduced them: "50/2" and "25/1" are
  // equal here.
  if (average.numerator == reported.numerator && average.denominator == reported.denominator) return false;
  std::int64_t ticks = 0, perFrame = 0;
  if (__builtin_mul_overflow(reported.denominator, timeBase.denominator, &ticks)) return false;
  if (__builtin_mul_overflow(reported.numerator, timeBase.numerator, &perFrame)) return false;
  if (perFrame < 1) return false;
  // Differing rates count as variable only if one frame at the reported rate lasts a whole number
  // of ticks. At 30/1 with time base 1/600, 600 % 30 is 0, so the difference is real. At
  // 30000/1001 with 1/1000, 1001000 % 30000 leaves 11000: timestamps have to be rounded there, and
  // the rates may differ for that reason alone. Overflow in the products also answers false.
  return ticks % perFrame == 0;
}

AudioChannelRouting ProbeResult::audioRouting() const {
  return AudioChannelRouting::decide(firstAudioChannelCount, firstAudioChannelLayout, formatName);
}

PictureSize shownPictureSize(double width, double height,
                             std::optional<std::pair<std::int64_t, std::int64_t>> pixelShape, bool sideways) {
  if (pixelShape && pixelShape->first > 0 && pixelShape->second > 0 && pixelShape->first != pixelShape->second) {
    // A 1440x1080 picture with 4:3 pixels is shown as 1920x1080. Turned sideways it becomes
    // 810x1440: the stored width turns into the height unchanged, and the other side is divided by
    // the factor instead. Either way the proportions are right and the corrected side is even.
    const double factor = static_cast<double>(pixelShape->first) / static_cast<double>(pixelShape->second);
    if (sideways) return PictureSize{nearestEven(height / factor), width};
    return PictureSize{nearestEven(factor * width), height};
  }
  if (sideways) return PictureSize{height, width};
  return PictureSize{width, height};
}

double fallbackFrameRate(const std::optional<std::string>& averageFrameRate,
                         const std::optional<std::string>& rFrameRate) {
  // The average rate is preferred, first as a fraction and then as a plain number, before the
  // reported rate. With "0/0" and "25/1" the first gives NaN and is skipped, so the result is 25.
  // The final 30 keeps the rate positive when nothing can be used.
  const std::optional<double> candidates[] = {rationalValue(averageFrameRate), finiteDecimal(averageFrameRate),
                                              rationalValue(rFrameRate), finiteDecimal(rFrameRate)};
  for (const auto& candidate : candidates) {
    if (candidate && std::isfinite(*candidate) && *candidate > 0) return *candidate;
  }
  return 30;
}

// The JSON arrives on standard output, and "-v error" limits the messages to errors, whose tail
// probe uses to explain a failure.
FFmpegCommand probeCommand(const std::string& ffprobe, const fs::path& file) {
  // An absolute path never reads as an option ("-x.mov") or a protocol ("concat:...").
  return FFmpegCommand{ffprobe,
                       {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                        fs::absolute(file).string()}};
}

// `name` appears in error messages only. The text is parsed without running anything, so this can
// be called on stored ffprobe output.
ProbeResult probeResult(std::string_view standardOutput, const std::string& name) {
  JsonPath root("ffprobe output for " + name);
  Json document = parseJson(standardOutput, root);
  if (!document.is_object()) throwJsonTypeError(root, "an object", document);
  JsonObjectReader top(document, root);

  FormatFacts format;
  if (top.has("format")) {
    const Json& object = document.at("format");
    JsonPath path = root.key("format");
    if (!object.is_object()) throwJsonTypeError(path, "an object", object);
    JsonObjectReader reader(object, path);
    format.duration = reader.optional<std::string>("duration");
    format.startTime = reader.optional<std::string>("start_time");
    format.formatName = reader.optional<std::string>("format_name");
    format.timecode = tagTimecode(reader);
  }
  std::vector<StreamFacts> streams;
  if (top.has("streams")) {
    const Json& list = document.at("streams");
    JsonPath path = root.key("streams");
    if (!list.is_array()) throwJsonTypeError(path, "a list", list);
    for (std::size_t i = 0; i < list.size(); ++i) streams.push_back(readStream(list[i], path.index(i)));
  }

  ProbeResult result;
  result.duration = finiteDecimal(format.duration).value_or(0);
  // Stops here because the audio clock and the callers need a real length; a duration that is
  // missing or not a number has become 0 above.
  if (!(result.duration > 0)) throw FFmpegError(FFmpegError::Kind::probeFailed, name, "");

  // These point into `streams`, which must not grow or be moved from here on.
  const StreamFacts* picture = nullptr;
  const StreamFacts* audio = nullptr;
  for (const auto& stream : streams) {
    if (picture == nullptr && stream.isPicture()) picture = &stream;
    if (audio == nullptr && stream.isAudio()) audio = &stream;
    // Collects the codec names of all audio streams, not only the first; streams without a name
    // are left out.
    if (stream.isAudio() && stream.codecName) result.audioCodecs.push_back(*stream.codecName);
  }
  result.hasVideo = picture != nullptr;
  result.hasAudio = audio != nullptr;

  if (picture != nullptr) {
    // A picture without a usable size still sets hasVideo, so videoProperties can be empty for a
    // file that has video.
    if (picture->width && picture->height && *picture->width >= 1 && *picture->height >= 1) {
      result.videoProperties = MediaFile::VideoProperties{
          *picture->width, *picture->height,
          fallbackFrameRate(picture->averageFrameRate, picture->reportedFrameRate)};
    }
    if (picture->averageFrameRate && picture->reportedFrameRate && picture->timeBase) {
      result.videoFrameRates =
          VideoFrameRates::make(*picture->averageFrameRate, *picture->reportedFrameRate, *picture->timeBase);
    }
    result.squarePixelWidth = squarePixelWidthOf(*picture);
    result.isInterlaced = isInterlacedPicture(*picture);
    result.videoCodec = picture->codecName;
    result.colorSpace = picture->colorSpace;
    result.colorRange = picture->colorRange;
    result.hdrTransfer = hdrToneMapFromTransfer(picture->colorTransfer);
    result.cutFrameSize = cutFrameSizeOf(*picture);
  }

  // The picture's own timecode comes first, then the first stream that carries one, such as a
  // separate timecode track, and the container's tag last.
  if (picture != nullptr && picture->timecode) {
    result.startTimecode = picture->timecode;
  } else {
    for (const auto& stream : streams) {
      if (stream.timecode) {
        result.startTimecode = stream.timecode;
        break;
      }
    }
    if (!result.startTimecode) result.startTimecode = format.timecode;
  }

  if (audio != nullptr) {
    // A count of zero or less is left unset, so audioRouting sees it as unknown rather than as a
    // number.
    if (audio->channels && *audio->channels > 0) result.firstAudioChannelCount = audio->channels;
    result.firstAudioChannelLayout = audio->channelLayout;
    if (audio->sampleRate) {
      auto rate = parseInteger(*audio->sampleRate);
      if (rate && *rate > 0) result.firstAudioSampleRate = rate;
    }
  }
  result.formatName = format.formatName;
  if (audio != nullptr) result.audioClock = audioClockOf(result.duration, format, *audio, picture, result.formatName);
  return result;
}

// Tells a permission problem from other ffprobe failures. The end of the error text is checked
// first, after trimming the trailing line break that would defeat ends_with; if it says nothing,
// the file is opened here to see what the system answers.
bool openIsRefused(const fs::path& file, std::string_view stderrTail) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  std::size_t last = stderrTail.find_last_not_of(blanks);
  std::string_view tail = last == std::string_view::npos ? std::string_view() : stderrTail.substr(0, last + 1);
  if (tail.ends_with("Operation not permitted") || tail.ends_with("Permission denied")) return true;
  // O_NONBLOCK keeps the call from waiting when the path is a pipe with no writer.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // errno still belongs to the failed open, so no other call may come between the two. Other
  // causes, such as a missing file, answer false.
  return errno == EPERM || errno == EACCES;
}

ProbeResult probe(const fs::path& file, const std::stop_token& stopToken) {
  const std::filesystem::path ffprobe = requireTool("ffprobe");
  std::string name = file.filename().string();
  FFmpegCommand command = probeCommand(ffprobe.string(), file);
  auto result = run(command.executable, command.arguments, true, stopToken);
  if (result.status != 0) {
    // Checked before the general failure, so that a refused file gets its own error kind instead
    // of looking like a damaged one.
    if (openIsRefused(file, result.stderrTail)) throw FFmpegError(FFmpegError::Kind::readNotPermitted, name);
    throw FFmpegError(FFmpegError::Kind::probeFailed, name, result.stderrTail);
  }
  return probeResult(result.standardOutput, name);
}

}  // namespace FFmpegTool
}  // namespace dedava

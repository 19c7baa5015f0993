// clip-export: exports one clip of a recording into a folder the way the
// application does: a staging folder in the destination, one stem claimed
// for the media file and its subtitles, the verified render, the SRT, and
// both published together. Prints the two paths.
//
//   clip-export --source FILE --transcript FILE --start S --end S
//               --preset vertical|x|youtube|source [--square]
//               [--captions STYLE] [--analysis FILE] --dest DIR
//
// A reframed shape is planned from a framing analysis of the clip (a stored
// reframe analysis, on the clip's clock); without one, a recording of
// another shape is refused. Bad input exits with 1 and the reason on
// standard error, leaving nothing in DIR (and no DIR, when the export made
// it); a wrong command line, a range among them that is not a clip, exits
// with 2 before the recording is read, and a range that begins past the
// recording's end with 2 once it is.

#include "foundation/command_line.h"
#include "foundation/durable_file.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/program_outputs.h"
#include "foundation/volume_free_space.h"
#include "media/media_file.h"
#include "reframing/reframe_analysis.h"
#include "rendering/caption_style.h"
#include "rendering/composed_picture.h"
#include "rendering/export_preset.h"
#include "rendering/export_preview.h"
#include "rendering/export_staging.h"
#include "rendering/export_support.h"
#include "rendering/media_exporter.h"
#include "rendering/staged_export.h"
#include "transcript/transcript.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace dedava;
namespace fs = std::filesystem;

// A transcript keeps a few hundred bytes per word: days of speech. An
// analysis, a few hundred bytes per sampled frame.
constexpr std::size_t largestTranscriptBytes = 256 * 1000 * 1000;
constexpr std::size_t largestAnalysisBytes = 64 * 1000 * 1000;
// Far past any recording, and still a time ffmpeg takes.
constexpr double latestSeconds = 1e9;

template <typename Enum>
std::vector<std::string> namesOf() {
  std::vector<std::string> names;
  for (const auto& [value, name] : JsonEnumNames<Enum>::cases) names.emplace_back(name);
  return names;
}

template <typename Enum>
Enum named(std::string_view text) {
  for (const auto& [value, name] : JsonEnumNames<Enum>::cases) {
    if (name == text) return value;
  }
  throw std::invalid_argument("no case is named " + std::string(text));
}

const CommandLine commandLine =
    CommandLine("clip-export",
                "Exports one clip of a recording into a folder the way the application does and prints the paths of "
                "the media file and its subtitles.")
        .option("--source", "FILE", ArgumentValue::inputFile("the recording to cut the clip from"),
                CommandLine::Presence::required)
        .option("--transcript", "FILE", ArgumentValue::input("the recording's transcript (a transcript JSON file)"),
                CommandLine::Presence::required)
        .option("--start", "S", ArgumentValue::number("seconds (a number from 0 to 1000000000)", 0, latestSeconds),
                CommandLine::Presence::required)
        .option("--end", "S", ArgumentValue::number("seconds (a number from 0 to 1000000000)", 0, latestSeconds),
                CommandLine::Presence::required)
        .option("--preset", "NAME", ArgumentValue::choice("an export preset", namesOf<ExportPreset::ID>()),
                CommandLine::Presence::required)
        .flag("--square", "a square picture (the X preset only)")
        .option("--captions", "STYLE", ArgumentValue::choice("a caption style", namesOf<CaptionStyle::ID>()))
        .option("--analysis", "FILE", ArgumentValue::input("a framing analysis of the clip, on the clip's clock"))
        .option("--dest", "DIR", ArgumentValue::outputFolder("the folder to export into (made when it is not there)"),
                CommandLine::Presence::required)
        .check([](const CommandLineArguments& arguments) {
          const double start = *arguments.number("--start"), end = *arguments.number("--end");
          if (end <= start) {
            arguments.refuse("--end " + formatShortest(end) + " is not after --start " + formatShortest(start) +
                             "; give an end later than the start.");
          }
        });

struct Options {
  fs::path source, dest;
  double start = 0, end = 0;
  ExportPreset::ID preset = ExportPreset::ID::source;
  bool square = false;
  std::optional<CaptionStyle::ID> captions;
  bool hasAnalysis = false;
};

ExportPreset::Aspect aspectOf(const Options& options) {
  const ExportPreset preset = ExportPreset::preset(options.preset);
  if (options.square && !preset.offersAspectChoice) {
    throw std::runtime_error("Only the X preset offers a square picture.");
  }
  return options.square ? ExportPreset::Aspect::square11 : preset.aspect;
}

// The picture of a video export: the recording's own, or reframed to the shape.
std::optional<ExportReframe> framingFor(const CommandLineArguments& arguments, const Options& options,
                                        const MediaFile& source, ExportPreset::Aspect aspect) {
  const auto target = ExportPreset::targetSize(aspect);
  if (!target || !source.videoProperties) return std::nullopt;
  const FrameSize size{double(source.videoProperties->width), double(source.videoProperties->height)};
  if (options.hasAnalysis) {
    const auto analysis = decodeJson<ReframeAnalysis>(
        parseJson(readWholeInput(arguments, "--analysis", largestAnalysisBytes)), JsonPath("analysis"));
    return ExportFramingPreview::reframe(analysis, aspect, {});
  }
  if (ExportFramingPreview::sourceMatchesTarget(size, target->width / target->height)) {
    return ExportReframe::uncropped({size.width, size.height}, {});
  }
  throw std::runtime_error("The recording is " + formatFixed(size.width, 0) + "\u00D7" + formatFixed(size.height, 0) +
                           ", so this shape needs a framing analysis of the clip (--analysis FILE).");
}

std::optional<ClipComposition> compositionFor(const CommandLineArguments& arguments, const Options& options,
                                              const MediaFile& source, const Transcript& transcript) {
  const ExportPreset::Aspect aspect = aspectOf(options);
  const bool video = source.kind == MediaFile::Kind::video;
  if (options.captions && ExportPreset::preset(options.preset).captionPolicy == ExportPreset::CaptionPolicy::none) {
    throw std::runtime_error("The YouTube preset burns no captions.");
  }
  ClipComposition composition;
  if (video) {
    if (const auto framing = framingFor(arguments, options, source, aspect); framing && framing->plan()) {
      composition.picture = ClipComposition::reframed(*framing->plan());
    } else if (framing) {
      if (options.captions) composition.captions = ClipComposition::Captions{{}, {}, framing->uncroppedCase()->captionObstacles};
    }
  } else if (aspect != ExportPreset::Aspect::source || options.captions) {
    const auto size = ExportPreset::targetSize(aspect).value_or(FFmpegTool::PictureSize{1080, 1920});
    composition.picture = ClipComposition::Canvas{size};
  }
  if (options.captions) {
    if (!composition.captions) composition.captions = ClipComposition::Captions{};
    composition.captions->words = DezuzaExportSupport::captionWords(transcript, options.start, options.end, {});
    composition.captions->style = ExportPreset::safeZoneStyle(CaptionStyle::preset(*options.captions), aspect);
  }
  const bool plain = std::holds_alternative<ClipComposition::Source>(composition.picture) && !composition.captions;
  if (plain && !video) return std::nullopt;
  return composition;
}

// The bytes the clip takes of the recording itself (its bytes per second).
std::optional<double> bytesOfTheClip(const MediaFile& source, double clipSeconds) {
  std::error_code error;
  const auto recordingBytes = fs::file_size(source.url, error);
  if (error || !(source.duration > 0)) return std::nullopt;
  return static_cast<double>(recordingBytes) / source.duration * clipSeconds;
}

int exportClip(const CommandLineArguments& arguments) {
  Options options;
  options.source = absolutePath(*arguments.path("--source"));
  options.dest = absolutePath(*arguments.path("--dest"));
  options.start = *arguments.number("--start");
  options.end = *arguments.number("--end");
  options.preset = named<ExportPreset::ID>(*arguments.text("--preset"));
  options.square = arguments.flag("--square");
  if (auto captions = arguments.text("--captions")) options.captions = named<CaptionStyle::ID>(*captions);
  options.hasAnalysis = arguments.has("--analysis");

  const MediaFile source = MediaFile::inspect(options.source);
  if (source.duration > 0 && options.start >= source.duration) {
    arguments.refuse("--start " + formatShortest(options.start) + " lies past the end of the recording, which lasts " +
                     formatShortest(std::round(source.duration * 100) / 100) + " s, so the range from " +
                     formatShortest(options.start) + " s to " + formatShortest(options.end) +
                     " s holds none of it; give a range within the recording.");
  }
  const Transcript transcript = Transcript::decode(readWholeInput(arguments, "--transcript", largestTranscriptBytes));
  const auto composition = compositionFor(arguments, options, source, transcript);
  const std::string stem = DezuzaExportSupport::exportStem(source.displayName, options.start, "");
  const std::string srt = DezuzaExportSupport::srtData(transcript, options.start, options.end, {}, {});

  // The folder, made when it is not there and removed again unless the
  // export is published into it.
  OutputFolder destination(options.dest);
  const auto freeBefore = VolumeFreeSpace::bytes(options.dest);
  auto staging = ExportStaging::begin(options.dest);
  try {
    const auto result = MediaExporter::exportClip(source, options.start, options.end, staging.directory(), stem,
                                                  std::nullopt, composition);
    // Written whole and flushed, or the export fails: a full disk never
    // publishes a cut-off SRT beside a good movie.
    const auto claimed = StagedExport::publishWithSideFiles(
        staging, result.outputURL,
        {{".srt", [&](const fs::path& file) { DurableFile::write(srt, file, DurableFile::Access::published); }}});
    destination.finish();
    std::printf("%s\n%s\n", claimed.at(StagedExport::mediaSuffix(result.outputURL)).c_str(),
                claimed.at(".srt").c_str());
    return 0;
  } catch (const std::exception& error) {
    const bool full = ExportStaging::ranOutOfRoom(error.what(), options.dest, freeBefore,
                                                  bytesOfTheClip(source, options.end - options.start));
    staging.discard();
    if (!full) throw;
    throw std::runtime_error("The disk of " + options.dest.string() +
                             " is full, so the clip could not be written there; nothing was exported. Free some "
                             "space on it, or export into a folder on another disk, then try again. (" +
                             error.what() + ")");
  } catch (...) {
    staging.discard();
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) { return runCommandLineProgram(commandLine, argc, argv, exportClip); }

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
// standard error, leaving nothing in DIR; a wrong command line, a range
// among them that is not a clip, exits with 2 before the recording is read.

#include "foundation/durable_file.h"
#include "foundation/file_url.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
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
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace dedava;
namespace fs = std::filesystem;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* kUsage =
    "usage: clip-export --source FILE --transcript FILE --start S --end S --preset vertical|x|youtube|source\n"
    "                   [--square] [--captions STYLE] [--analysis FILE] --dest DIR\n";

struct Options {
  std::string source, transcript, dest;
  double start = 0, end = 0;
  ExportPreset::ID preset = ExportPreset::ID::source;
  bool square = false;
  std::optional<CaptionStyle::ID> captions;
  std::optional<std::string> analysis;
};

template <typename Enum>
Enum named(std::string_view text, const char* what) {
  for (const auto& [value, name] : JsonEnumNames<Enum>::cases) {
    if (name == text) return value;
  }
  throw UsageError("Unknown " + std::string(what) + " \"" + std::string(text) + "\".");
}

double seconds(const std::string& text, const char* option) {
  auto value = parseDouble(text);
  if (!value || !std::isfinite(*value) || *value < 0) {
    throw UsageError(std::string(option) + " needs a number of seconds (0 or more), not \"" + text + "\".");
  }
  return *value;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  bool hasStart = false, hasEnd = false, hasPreset = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(std::string(argument) + " needs a value.");
      return argv[++i];
    };
    // Paths are taken from the current folder and used (and printed) whole.
    auto path = [&] { return absolutePath(value()).string(); };
    if (argument == "--source") o.source = path();
    else if (argument == "--transcript") o.transcript = path();
    else if (argument == "--dest") o.dest = path();
    else if (argument == "--start") o.start = seconds(value(), "--start"), hasStart = true;
    else if (argument == "--end") o.end = seconds(value(), "--end"), hasEnd = true;
    else if (argument == "--preset") o.preset = named<ExportPreset::ID>(value(), "preset"), hasPreset = true;
    else if (argument == "--square") o.square = true;
    else if (argument == "--captions") o.captions = named<CaptionStyle::ID>(value(), "caption style");
    else if (argument == "--analysis") o.analysis = path();
    else throw UsageError("Unexpected argument \"" + std::string(argument) + "\".");
  }
  if (o.source.empty() || o.transcript.empty() || o.dest.empty() || !hasStart || !hasEnd || !hasPreset) {
    throw UsageError("--source, --transcript, --start, --end, --preset and --dest are all needed.");
  }
  if (o.end <= o.start) {
    throw UsageError("--end " + formatShortest(o.end) + " is not after --start " + formatShortest(o.start) +
                     "; give an end later than the start.");
  }
  return o;
}

std::string readFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw InputError("Couldn't read \"" + path + "\".");
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

ExportPreset::Aspect aspectOf(const Options& options) {
  const ExportPreset preset = ExportPreset::preset(options.preset);
  if (options.square && !preset.offersAspectChoice) {
    throw InputError("Only the X preset offers a square picture.");
  }
  return options.square ? ExportPreset::Aspect::square11 : preset.aspect;
}

// The picture of a video export: the recording's own, or reframed to the shape.
std::optional<ExportReframe> framingFor(const Options& options, const MediaFile& source, ExportPreset::Aspect aspect) {
  const auto target = ExportPreset::targetSize(aspect);
  if (!target || !source.videoProperties) return std::nullopt;
  const FrameSize size{double(source.videoProperties->width), double(source.videoProperties->height)};
  if (options.analysis) {
    const auto analysis = decodeJson<ReframeAnalysis>(parseJson(readFile(*options.analysis)), JsonPath("analysis"));
    return ExportFramingPreview::reframe(analysis, aspect, {});
  }
  if (ExportFramingPreview::sourceMatchesTarget(size, target->width / target->height)) {
    return ExportReframe::uncropped({size.width, size.height}, {});
  }
  throw InputError("The recording is " + formatFixed(size.width, 0) + "\u00D7" + formatFixed(size.height, 0) +
                   ", so this shape needs a framing analysis of the clip (--analysis FILE).");
}

std::optional<ClipComposition> compositionFor(const Options& options, const MediaFile& source,
                                              const Transcript& transcript) {
  const ExportPreset::Aspect aspect = aspectOf(options);
  const bool video = source.kind == MediaFile::Kind::video;
  if (options.captions && ExportPreset::preset(options.preset).captionPolicy == ExportPreset::CaptionPolicy::none) {
    throw InputError("The YouTube preset burns no captions.");
  }
  ClipComposition composition;
  if (video) {
    if (const auto framing = framingFor(options, source, aspect); framing && framing->plan()) {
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

int exportClip(const Options& options) {
  const MediaFile source = MediaFile::inspect(options.source);
  const Transcript transcript = Transcript::decode(readFile(options.transcript));
  const auto composition = compositionFor(options, source, transcript);
  const std::string stem = DezuzaExportSupport::exportStem(source.displayName, options.start, "");
  const std::string srt = DezuzaExportSupport::srtData(transcript, options.start, options.end, {}, {});

  auto staging = ExportStaging::begin(options.dest);
  try {
    const auto result = MediaExporter::exportClip(source, options.start, options.end, staging.directory(), stem,
                                                  std::nullopt, composition);
    // Written whole and flushed, or the export fails: a full disk never
    // publishes a cut-off SRT beside a good movie.
    const auto claimed = StagedExport::publishWithSideFiles(
        staging, result.outputURL,
        {{".srt", [&](const fs::path& file) { DurableFile::write(srt, file, DurableFile::Access::published); }}});
    std::printf("%s\n%s\n", claimed.at(StagedExport::mediaSuffix(result.outputURL)).c_str(),
                claimed.at(".srt").c_str());
    return 0;
  } catch (...) {
    staging.discard();
    throw;
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return exportClip(parseOptions(argc, argv));
  } catch (const UsageError& error) {
    std::fprintf(stderr, "clip-export: %s\n%s", error.what(), kUsage);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "clip-export: %s\n", error.what());
    return 1;
  }
}

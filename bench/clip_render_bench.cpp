// One clip export end to end: a generated 60 s 1920x1080 30 fps recording
// with sound, exported to 1080x1920 through a one-shot moving fill plan with
// burned TikTok Pop captions. The timed call is the whole export (loudness
// passes, caption files, encode, verification); it runs once with captions
// that libass draws and once with captions the font cannot draw, which go
// through the overlay movie, and once without captions as the plain encode
// both are held against (same clip, same plan, same encoder settings).
// Prints for each: clip seconds, render seconds, clip seconds per render
// second (target: at least 8x real time on 8 cores, scaled by the cores for
// other counts, as the picture is encoded in one piece per core), the
// captioned renders' time over the plain one (target: at most 1.15), both
// in wall time and in the CPU seconds the ffmpeg children used, which a busy
// machine inflates less. The recording is made once and kept in the build
// tree. A shorter clip length (whole seconds, at most 60) and one path may be
// given for a quick look.
//
//   clip_render_bench [seconds] [plain|subtitles|overlay]

#include "foundation/format.h"
#include "foundation/process.h"
#include "media/media_file.h"
#include "rendering/media_exporter.h"
#include "runtime/system_conditions.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

using namespace dedava;
namespace fs = std::filesystem;

namespace {

constexpr double kRecordingSeconds = 60;
double clipSeconds = kRecordingSeconds;  // the clip exported, from the start
constexpr double kTargetRatio = 8;     // on 8 cores
constexpr double kTargetOverPlain = 1.15;

fs::path recording() {
  const fs::path folder = ZAREVE_BENCH_MEDIA_DIR;
  fs::create_directories(folder);
  const fs::path file = folder / "clip-render-60s-1920x1080.mp4";
  if (fs::exists(file)) return file;
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1920x1080:rate=30:duration=" + formatFixed(kRecordingSeconds, 0), "-f", "lavfi", "-i",
                    "sine=frequency=220:beep_factor=4:sample_rate=48000:duration=" + formatFixed(kRecordingSeconds, 0), "-c:v", "libx264", "-preset",
                    "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", (folder / "partial.mp4").string()};
  const auto result = runProcess(spec);
  if (!result.exit.succeeded()) throw std::runtime_error("ffmpeg could not make the recording: " + result.standardErrorTail);
  fs::rename(folder / "partial.mp4", file);
  return file;
}

// Three words a second, the whole clip long.
std::vector<CaptionPhrase::Word> words(const std::string& text) {
  std::vector<CaptionPhrase::Word> list;
  for (double t = 0.2; t + 0.3 < clipSeconds; t += 1.0 / 3) list.push_back({t, t + 0.3, text, std::nullopt});
  return list;
}

ClipComposition composition(const std::optional<std::string>& wordText) {
  ReframePlan plan;
  plan.sourceSize = {1920, 1080};
  plan.outputSize = {1080, 1920};
  const ReframePlan::Window window{608, 1080, {{0, 0, 0}, {clipSeconds / 2, 1312, 0}, {clipSeconds, 400, 0}}};
  plan.shots = {{0, clipSeconds, ReframePlan::Layout::fill(window), ReframePlan::Kind::fill, false}};
  ClipComposition result;
  result.picture = ClipComposition::reframed(plan);
  if (wordText) result.captions = ClipComposition::Captions{words(*wordText), CaptionStyle::tiktokPop(), {}};
  return result;
}

double childCPUSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double seconds = 0;     // wall clock
  double cpuSeconds = 0;  // the ffmpeg children's user and system time
};

Timing measure(const char* path, const MediaFile& source, const std::optional<std::string>& wordText,
               const fs::path& folder, std::optional<Timing> plain) {
  const double cpuBefore = childCPUSeconds();
  const auto started = std::chrono::steady_clock::now();
  const auto result = MediaExporter::exportClip(source, 0, clipSeconds, folder, std::string("bench ") + path,
                                                std::nullopt, composition(wordText));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double cpu = childCPUSeconds() - cpuBefore;
  const double ratio = result.duration / seconds;
  const double cores = activeProcessorCount();
  const double target = kTargetRatio * std::min(cores, 8.0) / 8;
  std::cout << path << ": clip " << formatFixed(result.duration, 2) << " s, render " << formatFixed(seconds, 2)
            << " s (ffmpeg CPU " << formatFixed(cpu, 1) << " s), " << formatFixed(ratio, 2)
            << "x real time (target >= " << formatFixed(target, 1) << "x on " << formatFixed(cores, 0) << " cores) "
            << (ratio >= target ? "ok" : "BELOW TARGET");
  if (plain) {
    const double overPlain = seconds / plain->seconds;
    const double cpuOverPlain = cpu / plain->cpuSeconds;
    std::cout << "; " << formatFixed(overPlain, 2) << " x the plain encode (target <= "
              << formatFixed(kTargetOverPlain, 2) << ") " << (overPlain <= kTargetOverPlain ? "ok" : "ABOVE TARGET")
              << ", in ffmpeg CPU " << formatFixed(cpuOverPlain, 2) << " x "
              << (cpuOverPlain <= kTargetOverPlain ? "ok" : "ABOVE TARGET");
  }
  std::cout << "\n";
  fs::remove(result.outputURL);
  return {seconds, cpu};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1) {
      const double seconds = std::atof(argv[1]);
      if (!(seconds >= 1 && seconds <= kRecordingSeconds)) throw std::runtime_error("The clip length must be 1 to 60 s.");
      clipSeconds = seconds;
    }
    const std::string only = argc > 2 ? argv[2] : "";
    const MediaFile source = MediaFile::inspect(recording());
    const fs::path folder = fs::temp_directory_path() / "zareve-clip-render-bench";
    fs::create_directories(folder);
    const Timing plain = measure("plain", source, std::nullopt, folder, std::nullopt);
    if (only.empty() || only == "subtitles") measure("subtitles", source, "HELLO", folder, plain);
    // The caption font draws no ideographs, so these go through plates.
    if (only.empty() || only == "overlay") measure("overlay", source, "\u65E5\u672C", folder, plain);
    fs::remove_all(folder);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "clip_render_bench: " << error.what() << "\n";
    return 1;
  }
}

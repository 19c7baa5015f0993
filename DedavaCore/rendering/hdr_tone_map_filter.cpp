/*
 * Builds the ffmpeg filter chain from HDR to SDR and writes the lookup tables its HLG form names.
 * Both functions derive the table paths from the same two file names, so the tables must be
 * written to the same folder before ffmpeg opens the chain. Every chain ends in kToSdr, which
 * expects linear light in BT.709 primaries.
 */
#include "rendering/hdr_tone_map_filter.h"

#include "foundation/durable_file.h"
#include "media/hdr_to_sdr.h"
#include "rendering/caption_script_text.h"

#include <cstdio>

namespace dedava::FFmpegTool {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSceneTable = "hlg-scene.cube";
constexpr const char* kDisplayTable = "hlg-display.cube";
constexpr int kSceneSteps = 4096;
constexpr int kDisplaySteps = 65;

// The highlights into SDR and the BT.1886 signal, tagged BT.709; the light
// comes in linear, in BT.709 primaries, 1 = the reference white.
const std::string kToSdr =
    "setparams=colorspace=bt709,tonemap=tonemap=clip:desat=1,zscale=t=bt709:m=bt709:r=tv,"
    "setparams=colorspace=bt709:color_primaries=bt709:color_trc=bt709,format=yuv420p";

// zscale's display light at a 203-nit white (its HLG OOTF per component).
const std::string kZscaleLight = "zscale=t=linear:npl=203,format=gbrpf32le,zscale=p=bt709,";

std::string cubeLine(double r, double g, double b) {
  char line[96];
  std::snprintf(line, sizeof line, "%.7g %.7g %.7g\n", r, g, b);
  return line;
}

}  // namespace

std::string hdrToneMapFilter(HDRToneMap transfer, const std::optional<fs::path>& tables) {
  // PQ ignores a tables folder even when one is given.
  if (transfer == HDRToneMap::pq || !tables) return kZscaleLight + kToSdr;
  // The tables are indexed from 0 to 1, hence the full-range float picture first. setparams
  // converts no pixels; it only labels the table output as what kToSdr expects. The paths are
  // escaped because they sit inside a filter string.
  return "zscale=r=full,format=gbrpf32le,lut1d=file=" + CaptionBurner::filterArgument(*tables / kSceneTable) +
         ":interp=linear,lut3d=file=" + CaptionBurner::filterArgument(*tables / kDisplayTable) +
         ":interp=tetrahedral,setparams=color_trc=linear:color_primaries=bt709," + kToSdr;
}

void writeHdrToneMapTables(HDRToneMap transfer, const fs::path& folder) {
  if (transfer != HDRToneMap::hlg) return;
  std::string scene = "LUT_1D_SIZE " + std::to_string(kSceneSteps) + "\n";
  for (int i = 0; i < kSceneSteps; ++i) {
    // Dividing by one less than the count makes the last entry exactly 1. The three channels share
    // one curve.
    const double light = HdrToSdr::hlgSceneLight(double(i) / (kSceneSteps - 1));
    scene += cubeLine(light, light, light);
  }
  DurableFile::write(scene, folder / kSceneTable);
  // Red changes fastest, then green, then blue.
  std::string display = "LUT_3D_SIZE " + std::to_string(kDisplaySteps) + "\n";
  // Only a size estimate: 65 x 65 x 65 is 274,625 lines, at 30 bytes each about 8.2 MB.
  display.reserve(display.size() + std::size_t(kDisplaySteps) * kDisplaySteps * kDisplaySteps * 30);
  for (int b = 0; b < kDisplaySteps; ++b) {
    for (int g = 0; g < kDisplaySteps; ++g) {
      for (int r = 0; r < kDisplaySteps; ++r) {
        // A step is 1/64, so index 32 stands for 0.5 and index 64 for 1.
        const double step = 1.0 / (kDisplaySteps - 1);
        const auto light = HdrToSdr::hlgDisplayLight({r * step, g * step, b * step});
        display += cubeLine(light[0], light[1], light[2]);
      }
    }
  }
  DurableFile::write(display, folder / kDisplayTable);
}

}  // namespace dedava::FFmpegTool

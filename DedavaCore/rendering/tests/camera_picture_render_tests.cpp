// Clips of recordings as cameras write them, rendered for real and measured
// in the written files: DV comes out deinterlaced.
#include "rendering/clip_render.h"

#include "testsupport/camera_media.h"
#include "testsupport/made_media_probe.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;
namespace camera = testing::camera;
using FFmpegTool::ClipRenderRequest;
using testing::ScratchFolder;

fs::path render(const fs::path& from, double start, double end, const fs::path& to,
                const std::optional<ClipComposition>& composition, std::optional<int> pieces = std::nullopt) {
  ClipRenderRequest request;
  request.from = from;
  request.sourceProbe = testing::probeOfMadeMedia(from);
  request.start = start;
  request.end = end;
  request.to = to;
  request.composition = composition;
  request.pictureSegments = pieces;
  FFmpegTool::extractClip(request);
  return to;
}

// PAL and NTSC DV, whose fields ffprobe names in no order, come out with no
// frame the field detector finds interlaced, plain and composed.
TEST(CameraPictureRender, DVIsExportedDeinterlaced) {
  ScratchFolder scratch("camera-dv");
  for (const bool pal : {true, false}) {
    const fs::path source = camera::interlacedDV(pal);
    SCOPED_TRACE(source.filename().string());
    const auto fields = camera::detectedFields(source);
    EXPECT_GT(fields.bottomFirst, 40) << "the source's fields: " << fields.topFirst << " " << fields.progressive;
    EXPECT_TRUE(testing::probeOfMadeMedia(source).isInterlaced);
    const std::optional<ClipComposition> compositions[] = {std::nullopt, ClipComposition{}};
    for (const auto& composition : compositions) {
      SCOPED_TRACE(composition ? "composed" : "plain");
      const fs::path file = render(source, 0.2, 1.8, scratch.path() / "dv.mp4", composition);
      const auto found = camera::detectedFields(file);
      EXPECT_EQ(found.topFirst + found.bottomFirst, 0)
          << found.topFirst << " top first, " << found.bottomFirst << " bottom first";
      EXPECT_GT(found.progressive, 30);
      fs::remove(file);
    }
  }
}

}  // namespace
}  // namespace dedava

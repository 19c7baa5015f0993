// HDR recordings exported for real through the clip render: the export's
// picture, decoded as a player decodes it, is the reference conversion of
// the source (its 203-nit reference white at SDR white, its colours and
// greys as they look, its highlights white).
#include "rendering/clip_render.h"

#include "testsupport/made_media_probe.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/shown_pictures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dedava {
namespace {

using testing::HdrTransfer;

// How far a channel of the export may lie from the reference conversion:
// the 8-bit 4:2:0 encoding of the export and its decoding.
constexpr int kLevels = 4;

// The export of two seconds of the recording, its picture halfway.
testing::RgbPicture exportedPicture(HdrTransfer transfer, const std::filesystem::path& folder) {
  FFmpegTool::ClipRenderRequest request;
  request.from = testing::hdrRecording(transfer);
  request.sourceProbe = testing::probeOfMadeMedia(request.from);
  request.start = 2;
  request.end = 4;
  request.to = folder / (std::string(testing::transferName(transfer)) + ".mp4");
  const auto finish = FFmpegTool::extractClip(request);
  EXPECT_EQ(finish.toneMapped, transfer == HdrTransfer::hlg ? HDRToneMap::hlg : HDRToneMap::pq);
  return testing::decodedFrame(request.to, 1.0);
}

TEST(HdrExport, EachBandLooksAsTheReferenceConversionShowsIt) {
  testing::ScratchFolder scratch;
  for (const HdrTransfer transfer : {HdrTransfer::hlg, HdrTransfer::pq}) {
    SCOPED_TRACE(testing::transferName(transfer));
    const auto picture = exportedPicture(transfer, scratch.path());
    ASSERT_EQ(picture.width, testing::hdrWidth);
    for (std::size_t band = 0; band < testing::hdrBands().size(); ++band) {
      const auto expected = testing::referenceSdr(transfer, band);
      const auto shown = picture.at(picture.width / 2, testing::hdrBandRow(band));
      EXPECT_LE(testing::channelDistance(shown, expected), kLevels)
          << testing::hdrBands()[band].name << ": the export shows " << testing::rgbText(shown)
          << " where the reference is " << testing::rgbText(expected);
    }
  }
}

// HLG's tables are read from the render's private folder, whatever
// characters the temporary folder's name holds.
TEST(HdrExport, HlgTablesAreReadFromATemporaryFolderWithFilterCharactersInItsName) {
  testing::ScratchFolder scratch;
  const std::filesystem::path temporary = scratch.path() / "temp, it's [a]:b;c\\d";
  std::filesystem::create_directories(temporary);
  testing::ScopedEnvironmentValue folder("TMPDIR", temporary.string());
  const auto picture = exportedPicture(HdrTransfer::hlg, scratch.path());
  ASSERT_EQ(picture.width, testing::hdrWidth);
  const auto shown = picture.at(picture.width / 2, testing::hdrBandRow(1));
  const auto expected = testing::referenceSdr(HdrTransfer::hlg, 1);
  EXPECT_LE(testing::channelDistance(shown, expected), kLevels)
      << "red: the export shows " << testing::rgbText(shown) << " where the reference is "
      << testing::rgbText(expected);
}

}  // namespace
}  // namespace dedava

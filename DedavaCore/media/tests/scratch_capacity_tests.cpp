/*
 * Checks the arithmetic that decides whether a volume has room for scratch audio: bytes estimated
 * from a duration, the working margin added on top, and the refusal raised when the sum exceeds
 * the free space. The first tests use fixed numbers and need no disk. The later ones measure the
 * real temporary folder, so their requests are built from the free space found at run time. The
 * environment variable that lowers the margin is process-wide state, so the margin tests set or
 * clear it before each check.
 */
#include "media/scratch_capacity.h"

#include "foundation/locations.h"
#include "foundation/volume_free_space.h"
#include "testsupport/scoped_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace dedava {
namespace {

TEST(ScratchCapacity, Estimates) {
  struct Case {
    double duration;
    std::int64_t diarization, speechDetection, transcription, transcriptionSamples;
  };
  // Zero and negative durations, even minus infinity, count as no audio. One second costs 128000,
  // 64000 and 24000 bytes, and fractions round up: 0.00001 s gives 1.28, 0.64 and 0.24 bytes,
  // hence 2, 1 and 1. Samples round up as whole four-byte values, so 0.16 of a sample becomes one
  // sample, 4 bytes.
  const Case cases[] = {
      {-5, 0, 0, 0, 0},
      {0, 0, 0, 0, 0},
      {-std::numeric_limits<double>::infinity(), 0, 0, 0, 0},
      {1, 128000, 64000, 24000, 64000},
      {0.00001, 2, 1, 1, 4},
      {3600, 460800000, 230400000, 86400000, 230400000},
      {0.5, 64000, 32000, 12000, 32000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    EXPECT_EQ(ScratchCapacity::diarizationArtifactBytes(c.duration), c.diarization);
    EXPECT_EQ(ScratchCapacity::speechDetectionArtifactBytes(c.duration), c.speechDetection);
    EXPECT_EQ(ScratchCapacity::transcriptionArtifactBytes(c.duration), c.transcription);
    EXPECT_EQ(ScratchCapacity::transcriptionSampleBytes(c.duration), c.transcriptionSamples);
  }
}

TEST(ScratchCapacity, RefusesDurationsOutsideTheRange) {
  // NaN is an invalid argument, while a duration whose byte count cannot fit 64 bits is out of
  // range. At 64000 bytes a second, 5e14 s would need 3.2e19 bytes, above the limit of about
  // 9.2e18; 1e12 s at 128000 needs 1.28e17 and passes.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(ScratchCapacity::diarizationArtifactBytes(nan), std::invalid_argument);
  EXPECT_THROW(ScratchCapacity::speechDetectionArtifactBytes(inf), std::out_of_range);
  EXPECT_THROW(ScratchCapacity::transcriptionArtifactBytes(1e300), std::out_of_range);
  EXPECT_THROW(ScratchCapacity::transcriptionSampleBytes(5e14), std::out_of_range);
  EXPECT_NO_THROW(ScratchCapacity::diarizationArtifactBytes(1e12));
}

TEST(ScratchCapacity, Shortfall) {
  const std::int64_t margin = ScratchCapacity::workingMarginBytes;
  EXPECT_EQ(margin, 1073741824);
  // Free space exactly equal to audio plus margin is enough; the checks below take away one byte
  // and expect a refusal.
  EXPECT_EQ(ScratchCapacity::shortfall(128000, 128000 + margin, "Speaker identification"), std::nullopt);
  EXPECT_EQ(ScratchCapacity::shortfall(0, margin, "Speech detection"), std::nullopt);
  // Sizes are worded in decimal units with rounding, so a shortage of one byte reads as 1.07 GB
  // needed and 1.07 GB free.
  EXPECT_EQ(ScratchCapacity::shortfall(128000, 128000 + margin - 1, "Speaker identification"),
            "Speaker identification needs 1.07 GB of scratch space (128 KB of audio plus a 1.07 GB working margin) "
            "but only 1.07 GB is free. Free up space and retry; nothing was written.");
  EXPECT_EQ(ScratchCapacity::shortfall(0, margin - 1, "Speech detection"),
            "Speech detection needs 1.07 GB of scratch space (0 bytes of audio plus a 1.07 GB working margin) "
            "but only 1.07 GB is free. Free up space and retry; nothing was written.");
  EXPECT_EQ(ScratchCapacity::shortfall(4000000000, 500000000, "Speech detection"),
            "Speech detection needs 5.07 GB of scratch space (4 GB of audio plus a 1.07 GB working margin) "
            "but only 500 MB is free. Free up space and retry; nothing was written.");
  // A requirement too close to the largest count never fits and never overflows.
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  // Adding the margin to this count would pass the 64-bit limit, and a wrapped negative sum would
  // look as if it fitted.
  EXPECT_NE(ScratchCapacity::shortfall(largest, largest, "Speech detection"), std::nullopt);
}

TEST(ScratchCapacity, RequireMeasuresTheFolder) {
  const auto folder = Locations::privateTemporary();
  auto freeBytes = VolumeFreeSpace::bytes(folder);
  ASSERT_TRUE(freeBytes.has_value());
  // The path names a file that does not exist yet, since callers ask before writing. With no audio
  // the margin alone must still fit.
  EXPECT_NO_THROW(ScratchCapacity::require(0, folder / "not-yet-made.wav", "Speech detection"));
  try {
    // Asking for all the free bytes leaves nothing for the margin, so this is refused as long as
    // the margin in force is above zero.
    ScratchCapacity::require(*freeBytes, folder, "Speaker identification");
    ADD_FAILURE() << "no refusal";
  } catch (const ScratchSpaceRefusal& refusal) {
    EXPECT_EQ(refusal.kind(), ScratchSpaceRefusal::Kind::insufficient);
    EXPECT_TRUE(refusal.errorDescription().starts_with("Speaker identification needs "));
  }
  const std::filesystem::path unmounted = "/media/nobody-zareve/Drive/scratch";
  try {
    ScratchCapacity::require(0, unmounted, "Speech detection");
    ADD_FAILURE() << "no refusal";
  } catch (const ScratchSpaceRefusal& refusal) {
    // A volume that cannot be measured is refused even for zero bytes, with a different kind of
    // refusal from a shortage.
    EXPECT_EQ(refusal, ScratchSpaceRefusal::unmeasurable(unmounted, "Speech detection"));
    EXPECT_EQ(refusal.errorDescription(),
              "Speech detection could not measure free space on the volume holding "
              "/media/nobody-zareve/Drive/scratch, so nothing was written. Retry once the volume is reachable.");
  }
}

// The launch setting the test suite runs under may only lower a margin; what
// it cannot read leaves the standard one.
TEST(ScratchCapacity, TheMarginSettingOnlyLowersTheMargin) {
  constexpr std::int64_t standard = ScratchCapacity::workingMarginBytes;
  // Zero is a valid setting and removes the margin. A sign, an exponent, a leading space or an
  // empty text is not read as a number here, and 99999999999999 is above the standard margin, so
  // each of these leaves the standard one.
  const struct {
    std::optional<std::string> setting;
    std::int64_t margin;
  } cases[] = {
      {std::nullopt, standard}, {"16777216", 16777216}, {"0", 0},           {"-1", standard},
      {"1e6", standard},        {" 5", standard},       {"", standard},     {"99999999999999", standard},
  };
  for (const auto& item : cases) {
    std::optional<testing::ScopedEnvironmentValue> setting;
    ::unsetenv("DEDAVA_WORKING_MARGIN_BYTES");
    if (item.setting) setting.emplace("DEDAVA_WORKING_MARGIN_BYTES", *item.setting);
    EXPECT_EQ(VolumeFreeSpace::workingMargin(standard), item.margin) << item.setting.value_or("(unset)");
  }
}

// Against the real volume: half the standard margin short is refused unless the
// setting lowers the margin, and the message names the margin that was used.
TEST(ScratchCapacity, RequireUsesTheMarginInForce) {
  const auto folder = Locations::privateTemporary();
  const auto freeBytes = VolumeFreeSpace::bytes(folder);
  ASSERT_TRUE(freeBytes.has_value());
  // Half the margin is 536870912 bytes. With the standard margin the request is that much too
  // large; with 16777216 it fits with 520093696 bytes to spare. The wide gap on both sides absorbs
  // other programs changing the free space meanwhile. The clamp keeps the request from going
  // negative on a nearly full volume.
  const std::int64_t bytes = std::max<std::int64_t>(0, *freeBytes - ScratchCapacity::workingMarginBytes / 2);
  {
    testing::ScopedEnvironmentValue unset("DEDAVA_WORKING_MARGIN_BYTES", "");
    ::unsetenv("DEDAVA_WORKING_MARGIN_BYTES");
    try {
      ScratchCapacity::require(bytes, folder, "Speech detection");
      ADD_FAILURE() << "no refusal";
    } catch (const ScratchSpaceRefusal& refusal) {
      EXPECT_NE(refusal.errorDescription().find("plus a 1.07 GB working margin"), std::string::npos)
          << refusal.errorDescription();
    }
  }
  testing::ScopedEnvironmentValue lowered("DEDAVA_WORKING_MARGIN_BYTES", "16777216");
  EXPECT_NO_THROW(ScratchCapacity::require(bytes, folder, "Speech detection"));
  try {
    // The lowered margin still counts: the whole free space plus 16777216 bytes does not fit, and
    // that margin reads as 16.8 MB in decimal units.
    ScratchCapacity::require(*freeBytes, folder, "Speech detection");
    ADD_FAILURE() << "no refusal";
  } catch (const ScratchSpaceRefusal& refusal) {
    EXPECT_NE(refusal.errorDescription().find("plus a 16.8 MB working margin"), std::string::npos)
        << refusal.errorDescription();
  }
}

}  // namespace
}  // namespace dedava

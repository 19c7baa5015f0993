/*
 * Checks how a loudness reading becomes an audio filter: printed measurements are parsed, a gain
 * is planned from them, the gain may be corrected after a second measurement, and the result is
 * turned into filter text. The stored JSON form, the short fades at clip edges and the HDR
 * transfer names are checked as well. The filter strings are compared literally, since ffmpeg
 * reads them as they stand.
 */
#include "foundation/json_codec.h"
#include "media/hdr_tone_map.h"
#include "rendering/loudness_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava {
namespace {

// The level of digital silence: a linear peak of 0 has no finite value in decibels.
constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Later frames replace earlier ones, so -18.2 wins over -25.0. The peak is printed as a linear
// amplitude and converted: 20 * log10(0.5) is about -6.02 dBTP.
TEST(LoudnessAdjustment, ParsesTheLastPrintedValues) {
  std::string printed =
      "frame:0    pts:0       pts_time:0\n"
      "lavfi.r128.M=-30.1\n"
      "lavfi.r128.I=-25.0\n"
      "lavfi.r128.true_peaks_ch0=0.9\n"
      "lavfi.r128.true_peak=0.25\n"
      "\n"
      "frame:1    pts:4800    pts_time:0.1\n"
      "lavfi.r128.I=-18.2\n"
      "lavfi.r128.true_peak=0.5\n";
  auto measured = LoudnessAdjustment::parseMeasurement(printed);
  ASSERT_TRUE(measured);
  EXPECT_DOUBLE_EQ(measured->lufs, -18.2);
  EXPECT_NEAR(measured->truePeakDBTP, -6.0206, 1e-4);
}

TEST(LoudnessAdjustment, MeasurementNeedsBothValues) {
  struct Case {
    std::string printed;
    bool readable;
    double truePeakDBTP;
  };
  const Case cases[] = {
      {"lavfi.r128.I=-20\n", false, 0},
      {"lavfi.r128.true_peak=0.5\n", false, 0},
      {"", false, 0},
      {"lavfi.r128.I=-20\nlavfi.r128.true_peak=0\n", true, kMinusInfinity},
      {"lavfi.r128.I=-20\nlavfi.r128.true_peak=1\n", true, 0},
      // A later unreadable value makes the quantity missing again.
      {"lavfi.r128.I=-20\nlavfi.r128.true_peak=0.5\nlavfi.r128.I=loud\n", false, 0},
      {"lavfi.r128.I=-20\nlavfi.r128.true_peak=0.5\nlavfi.r128.true_peak=\n", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    auto measured = LoudnessAdjustment::parseMeasurement(c.printed);
    ASSERT_EQ(measured.has_value(), c.readable);
    if (measured) {
      // Exact comparison is needed for the silent case: subtracting two infinities gives NaN, so a
      // tolerance check could not pass.
      EXPECT_EQ(measured->truePeakDBTP, c.truePeakDBTP);
    }
  }
}

// The gain is -14 minus the measured loudness, rounded to hundredths: -13.004 gives -0.996, which
// becomes -1. Limiting is needed when peak plus gain exceeds -1 dBTP, as with -6 + 6 = 0. Readings
// at or below -70 LUFS, or not a number, give no plan, so near silence is not boosted. An unknown
// peak does not ask for the limiter.
TEST(LoudnessAdjustment, Plans) {
  struct Case {
    double lufs;
    double truePeak;
    std::optional<double> gain;
    bool limited;
  };
  const Case cases[] = {
      {-70, -10, std::nullopt, false},
      {-75, -10, std::nullopt, false},
      {std::nan(""), -10, std::nullopt, false},
      {kMinusInfinity, -10, std::nullopt, false},
      {-69.99, -80, 55.99, false},
      {-14.5, -2, 0.5, false},
      {-20, -6, 6, true},
      {-14, -1, 0, false},  // exactly at the ceiling is not limited
      {-13.004, -0.2, -1, false},
      {-20, kMinusInfinity, 6, false},
      {-20, std::nan(""), 6, false},
      {-20, -3, 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lufs << " LUFS, " << c.truePeak << " dBTP");
    auto plan = LoudnessAdjustment::plan(c.lufs, c.truePeak);
    // Must stop the test on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(plan.has_value(), c.gain.has_value());
    if (!plan) continue;
    EXPECT_DOUBLE_EQ(plan->gainDB, *c.gain);
    EXPECT_EQ(plan->limited, c.limited);
    EXPECT_EQ(plan->measuredLUFS, c.lufs);
  }
}

TEST(LoudnessAdjustment, SecondPassMovesTheGain) {
  auto plan = LoudnessAdjustment::plan(-20, -3);
  ASSERT_TRUE(plan && plan->limited);
  // The remaining error is added to the gain: -14 - (-14.4) = 0.4, so 6 becomes 6.4. The
  // measurements of the source stay as they were.
  auto corrected = plan->correctedAfterRemeasuring(-14.4);
  EXPECT_DOUBLE_EQ(corrected.gainDB, 6.4);
  EXPECT_TRUE(corrected.limited);
  EXPECT_EQ(corrected.measuredLUFS, -20);
  EXPECT_EQ(corrected.measuredTruePeakDBTP, -3);
}

// The limiter takes a linear limit, so its default of 0.794328 is 10^(-2/20), or -2 dBTP. It runs
// at 192 kHz to catch peaks that fall between the 48 kHz samples.
TEST(LoudnessAdjustment, FilterTexts) {
  EXPECT_EQ((LoudnessAdjustment{-20, -10, 6, false}.filter()), "volume=6.00dB");
  EXPECT_EQ((LoudnessAdjustment{-11.75, -10, -2.25, false}.filter()), "volume=-2.25dB");
  EXPECT_EQ((LoudnessAdjustment{-20, -3, 6, true}.filter()),
            "volume=6.00dB,aresample=192000,alimiter=limit=0.794328:attack=5:release=50:level=0:latency=1,"
            "aresample=48000");
  // More headroom for the encoder: the limiter holds -4 dBTP; it holds no lower than -24.
  EXPECT_EQ((LoudnessAdjustment{-20, -3, 6, true}.filter(-4)),
            "volume=6.00dB,aresample=192000,alimiter=limit=0.630957:attack=5:release=50:level=0:latency=1,"
            "aresample=48000");
  // The requested -40 is raised to -24, and 10^(-24/20) is 0.063096.
  EXPECT_NE((LoudnessAdjustment{-20, -3, 6, true}.filter(-40)).find("alimiter=limit=0.063096:"), std::string::npos);
  // Without limiting, the ceiling has no effect on the text.
  EXPECT_EQ((LoudnessAdjustment{-20, -10, 6, false}.filter(-4)), "volume=6.00dB");
}

TEST(LoudnessAdjustment, JsonKeysAreTheFieldNames) {
  LoudnessAdjustment adjustment{-20.5, -3.25, 6.5, true};
  Json json = adjustment.toJson();
  EXPECT_EQ(dumpJsonCompact(json),
            R"({"gainDB":6.5,"limited":true,"measuredLUFS":-20.5,"measuredTruePeakDBTP":-3.25})");
  EXPECT_EQ(decodeJson<LoudnessAdjustment>(json), adjustment);
  // A missing field is an error and is not read as false; likewise, a number stored as text is not
  // converted.
  json.erase("limited");
  EXPECT_THROW(decodeJson<LoudnessAdjustment>(json), JsonDecodeError);
  Json wrongType = adjustment.toJson();
  wrongType["gainDB"] = "6.5";
  EXPECT_THROW(decodeJson<LoudnessAdjustment>(wrongType), JsonDecodeError);
}

// Clips too short for both fades get no filter. The fade-out starts 10 ms before the end: 12.5 -
// 0.010 = 12.490.
TEST(ClipEdgeFade, Filters) {
  EXPECT_FALSE(ClipEdgeFade::filter(0.04));
  EXPECT_FALSE(ClipEdgeFade::filter(0));
  EXPECT_FALSE(ClipEdgeFade::filter(std::nan("")));
  EXPECT_EQ(ClipEdgeFade::filter(0.05), "afade=t=in:d=0.010,afade=t=out:st=0.040:d=0.010");
  EXPECT_EQ(ClipEdgeFade::filter(12.5), "afade=t=in:d=0.010,afade=t=out:st=12.490:d=0.010");
}

// Transfer names and stored names are separate vocabularies, both matched by exact case: "HLG" is
// valid only in the stored form.
TEST(HDRToneMap, FromTransferAndStoredForm) {
  EXPECT_EQ(hdrToneMapFromTransfer("smpte2084"), HDRToneMap::pq);
  EXPECT_EQ(hdrToneMapFromTransfer("arib-std-b67"), HDRToneMap::hlg);
  EXPECT_FALSE(hdrToneMapFromTransfer("bt709"));
  EXPECT_FALSE(hdrToneMapFromTransfer("HLG"));
  EXPECT_FALSE(hdrToneMapFromTransfer(std::nullopt));
  EXPECT_EQ(hdrToneMapRawValue(HDRToneMap::hlg), "HLG");
  EXPECT_EQ(hdrToneMapFromRawValue("PQ"), HDRToneMap::pq);
  EXPECT_FALSE(hdrToneMapFromRawValue("pq"));
  EXPECT_EQ(encodeJson(HDRToneMap::pq), Json("PQ"));
  EXPECT_EQ(hdrToneMapOutputTags(),
            (std::vector<std::string>{"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"}));
}

}  // namespace
}  // namespace dedava

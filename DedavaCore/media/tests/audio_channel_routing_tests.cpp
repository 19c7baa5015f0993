/*
 * Checks how a channel routing is chosen from a stream's channel count, layout name and container
 * format, and what filter text each routing gives for stereo delivery. Everything is plain values
 * and strings, so no media file is opened and the expected filters are compared letter by letter.
 */
#include "media/audio_channel_routing.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

// An unknown count, or two channels, leaves the routing declared whatever the rest says. Above
// two, WAV and W64 are always mixed as discrete channels, even with a named layout, while other
// containers keep a layout that really names speaker positions.
TEST(AudioChannelRouting, DecideTable) {
  struct Case {
    std::optional<std::int64_t> channels;
    std::optional<std::string> layout, format;
    AudioChannelRouting expected;
  };
  // Names such as "unknown" or "8 channels" give no positions and lead to discrete, as a missing
  // layout does. Both the layout and the format are matched exactly: "WAV" isn't "wav", so "quad"
  // stays declared there.
  const std::vector<Case> cases = {
      {std::nullopt, "5.1", "wav", AudioChannelRouting::declared()},
      {2, std::nullopt, "wav", AudioChannelRouting::declared()},
      {6, "5.1", "wav", AudioChannelRouting::discrete(6)},
      {4, "4.0", "w64", AudioChannelRouting::discrete(4)},
      {6, "5.1", "mov,mp4,m4a,3gp,3g2,mj2", AudioChannelRouting::declared()},
      {8, std::nullopt, "matroska,webm", AudioChannelRouting::discrete(8)},
      {8, "", "matroska,webm", AudioChannelRouting::discrete(8)},
      {3, "unknown", std::nullopt, AudioChannelRouting::discrete(3)},
      {8, "8 channels", "mov,mp4,m4a,3gp,3g2,mj2", AudioChannelRouting::discrete(8)},
      {4, "4 Channels", "mov,mp4,m4a,3gp,3g2,mj2", AudioChannelRouting::declared()},  // exact, case-sensitive
      {4, "quad", "WAV", AudioChannelRouting::declared()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AudioChannelRouting::decide(c.channels, c.layout, c.format), c.expected)
        << c.channels.value_or(-1) << " " << c.layout.value_or("-") << " " << c.format.value_or("-");
  }
}

// Each of n channels is weighted 1/√n, written with six decimals: 1/√2 = 0.707107 and 1/√4 =
// 0.500000. The squares of the weights add up to 1, so unrelated channels keep their combined
// power. No channels give empty text.
TEST(AudioChannelRouting, EqualSumAndDeliveryFilter) {
  EXPECT_EQ(AudioChannelRouting::equalSum(0), "");
  EXPECT_EQ(AudioChannelRouting::equalSum(2), "0.707107*c0+0.707107*c1");
  EXPECT_EQ(AudioChannelRouting::equalSum(4), "0.500000*c0+0.500000*c1+0.500000*c2+0.500000*c3");
  EXPECT_EQ(AudioChannelRouting::discrete(2).deliveryFilter(2),
            "pan=stereo|c0=0.707107*c0+0.707107*c1|c1=0.707107*c0+0.707107*c1");
  // A declared stream needs a filter only when it is known to have more than two channels, and
  // ffmpeg then does the downmix.
  EXPECT_EQ(AudioChannelRouting::declared().deliveryFilter(6), "aformat=channel_layouts=stereo");
  EXPECT_EQ(AudioChannelRouting::declared().deliveryFilter(2), std::nullopt);
  EXPECT_EQ(AudioChannelRouting::declared().deliveryFilter(std::nullopt), std::nullopt);
  EXPECT_EQ(AudioChannelRouting::invertedPair().deliveryFilter(6), std::nullopt);
}

}  // namespace
}  // namespace dedava

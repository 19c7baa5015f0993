// The memory figure and its override, the memory advice and refusal, and the
// disk refusal, with their texts whole, also under a locale with a decimal comma.
#include "shell/dezuza_system_requirements.h"

#include "runtime/settings_store.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <functional>
#include <string>

namespace dedava::dezuza {

namespace {

using Requirements = DezuzaSystemRequirements;
using Advice = DezuzaSystemRequirements::MemoryAdvice;

// Converts GiB to bytes and cuts off any fraction of a byte; 15.5 gives 16,642,998,272.
constexpr std::uint64_t gibibytes(double count) { return static_cast<std::uint64_t>(count * 1073741824.0); }

// The advice for the local backend from 24 GB up to just below 32 GB. The figure comes in as text,
// so the expected rounding is spelled out in the table.
std::string adviceL(const std::string& shown) {
  return "This computer has " + shown +
         " GB of memory. Zareve Veduri's local AI is built for at least 32 GB; with less, finding clips can be very "
         "slow and can make your computer unresponsive. We recommend running the AI on OpenRouter with your own API "
         "key.";
}
// The advice below 24 GB for both backends, because speech recognition runs locally with either.
std::string adviceS(const std::string& shown) {
  return "This computer has " + shown +
         " GB of memory. Zareve Veduri's speech recognition runs on this computer in both AI modes and is built for "
         "at least 24 GB; with less, transcribing can be very slow and can make your computer unresponsive.";
}
// Follows the speech advice when the local backend has less than 24 GB and so misses both floors.
// The leading space joins the two.
const std::string sentenceS2 =
    " Finding clips on this computer is built for at least 32 GB as well; running the AI on OpenRouter removes only "
    "that second requirement.";

// Runs the checks under the C locale and again under de_DE.UTF-8.
void underBothLocales(const std::function<void()>& checks) {
  checks();
  // Copied into a string because a later setlocale call may overwrite what the returned pointer
  // refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // The decimal point is checked too, since a locale that prints a point would make the second
  // pass prove nothing.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr || std::localeconv()->decimal_point[0] != ',') {
    // The locale may already have changed when the comma check fails, and FAIL returns from the
    // function, so the old one is restored first.
    std::setlocale(LC_ALL, previous.c_str());
    FAIL() << "The locale de_DE.UTF-8 is not installed; run scripts/setup.sh, which generates it with localedef "
              "(Debian package locales).";
  }
  SCOPED_TRACE("de_DE.UTF-8");
  checks();
  // A failed assertion inside the checks leaves only the lambda, so this line still runs and later
  // tests get their locale back.
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(DezuzaSystemRequirements, TheEnvironmentOverridesMemoryOnlyWithAWellFormedCount) {
  // With an empty environment this is the machine's own figure, which a rejected override has to
  // fall back to.
  const std::uint64_t real = Requirements::physicalMemoryBytes({});
  ASSERT_GT(real, 0u);
  struct Row {
    const char* value;
    std::uint64_t bytes;
  };
  // A count is digits with an optional sign, taken in GiB: 16 << 30 is 17,179,869,184. A minus
  // passes only for zero, so "-0" gives 0 but "-1" is rejected, as are blanks, units and
  // fractions. 18446744073709551616 is 2^64, one more than fits, and is rejected instead of
  // wrapping to 0.
  const Row rows[] = {
      {"16", 17'179'869'184},
      {"+16", 17'179'869'184},
      {"-0", 0},
      {"-000", 0},
      {"0032", std::uint64_t{32} << 30},
      // The largest count: the bits shifted out above 64 are dropped.
      {"18446744073709551615", 0xFFFF'FFFF'C000'0000},
      {"16GB", real},
      {" 16", real},
      {"16 ", real},
      {"-1", real},
      {"", real},
      {"+", real},
      {"-", real},
      {"+-16", real},
      {"1.5", real},
      {"18446744073709551616", real},
      {"123456789012345678901", real},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.value + "\"");
    EXPECT_EQ(Requirements::physicalMemoryBytes({{"DEDAVA_PHYSICAL_MEMORY_GB", row.value}}), row.bytes);
  }
  EXPECT_EQ(Requirements::physicalMemoryBytes({{"DEDAVA_PHYSICAL_MEMORY", "16"}}), real);
}

TEST(DezuzaSystemRequirements, AdviceFollowsTheFloorsOfTheBackend) {
  underBothLocales([] {
    struct Row {
      std::uint64_t bytes;
      LLMBackend backend;
      std::optional<Advice> advice;
    };
    // The 24 GB floor takes precedence: 23.5 on the local backend gets the speech advice plus the
    // extra sentence, while 28 gets the local AI advice. With OpenRouter only that floor counts,
    // so 24 is enough. The flag is true just in the rows whose text recommends OpenRouter. In
    // tenths 23.96 would round to 24.0 and contradict the text, so 23.9 is shown, while 31.49 may
    // still round up to 31.5.
    const Row rows[] = {
        {gibibytes(32), LLMBackend::local, std::nullopt},
        {gibibytes(32), LLMBackend::openRouter, std::nullopt},
        {gibibytes(24), LLMBackend::openRouter, std::nullopt},
        {gibibytes(24), LLMBackend::local,
         Advice{"This computer has 24 GB of memory. Zareve Veduri's local AI is built for at least 32 GB; with less, "
                "finding clips can be very slow and can make your computer unresponsive. We recommend running the AI "
                "on OpenRouter with your own API key.",
                true}},
        {gibibytes(28), LLMBackend::local, Advice{adviceL("28"), true}},
        {gibibytes(16), LLMBackend::openRouter, Advice{adviceS("16"), false}},
        {gibibytes(16), LLMBackend::local, Advice{adviceS("16") + sentenceS2, false}},
        // The figure shown rounds halves away from zero.
        {gibibytes(15.5), LLMBackend::openRouter, Advice{adviceS("16"), false}},
        {gibibytes(15.49), LLMBackend::openRouter, Advice{adviceS("15"), false}},
        {gibibytes(23), LLMBackend::openRouter, Advice{adviceS("23"), false}},
        {gibibytes(31), LLMBackend::local, Advice{adviceL("31"), true}},
        // In the last gigabyte below the floor missed the figure has tenths,
        // never rounded up to the floor itself.
        {gibibytes(23.4), LLMBackend::openRouter, Advice{adviceS("23.4"), false}},
        {gibibytes(23.5), LLMBackend::local, Advice{adviceS("23.5") + sentenceS2, false}},
        {gibibytes(23.96), LLMBackend::openRouter, Advice{adviceS("23.9"), false}},
        {gibibytes(24) - 1, LLMBackend::openRouter, Advice{adviceS("23.9"), false}},
        {gibibytes(31.49), LLMBackend::local, Advice{adviceL("31.5"), true}},
        {gibibytes(32) - 1, LLMBackend::local, Advice{adviceL("31.9"), true}},
        {0, LLMBackend::local, Advice{adviceS("0") + sentenceS2, false}},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(std::to_string(row.bytes) + " bytes, " + std::string(rawValue(row.backend)));
      EXPECT_EQ(Requirements::memoryAdvice(row.bytes, row.backend), row.advice);
    }
  });
}

TEST(DezuzaSystemRequirements, TheRefusalNamesTheWayOutUnlessTheUserOverrodeTheFloor) {
  // The user's override wins even at 8 GB. The next two cases need no override, as they meet their
  // backend's floor: 32 for local, 24 for OpenRouter.
  EXPECT_EQ(Requirements::refusalMessage(gibibytes(8), LLMBackend::local, true), std::nullopt);
  EXPECT_EQ(Requirements::refusalMessage(gibibytes(32), LLMBackend::local, false), std::nullopt);
  EXPECT_EQ(Requirements::refusalMessage(gibibytes(28), LLMBackend::openRouter, false), std::nullopt);
  EXPECT_EQ(Requirements::refusalMessage(gibibytes(28), LLMBackend::local, false),
            adviceL("28") +
                " Choose OpenRouter in Settings, or choose to run on this computer anyway there. Nothing was "
                "generated.");
  // Below 24 GB a switch to OpenRouter would not lift the refusal, so only the override is
  // offered; at 28 GB on the local backend both ways out are named.
  EXPECT_EQ(Requirements::refusalMessage(gibibytes(16), LLMBackend::openRouter, false),
            adviceS("16") + " Choose to run on this computer anyway in Settings. Nothing was generated.");
}

TEST(DezuzaSystemRequirements, TheOverrideIsABooleanSetting) {
  dedava::testing::ScratchFolder scratch("requirements");
  SettingsStore settings(scratch.path() / "settings.json");
  EXPECT_FALSE(Requirements::memoryFloorOverridden(settings));
  settings.setString("dezuza.runBelowMemoryFloor", "true");
  // The text "true" does not count: an unset or wrongly typed value reads as not overridden, which
  // leaves the refusal in force.
  EXPECT_FALSE(Requirements::memoryFloorOverridden(settings));
  settings.setBoolean("dezuza.runBelowMemoryFloor", true);
  EXPECT_TRUE(Requirements::memoryFloorOverridden(settings));
}

TEST(DezuzaSystemRequirements, DownloadSizesAddUpThePinnedSets) {
  EXPECT_EQ(Requirements::speechDownloadBytes(), 15'242'618'880 + 1'289'603);
  EXPECT_EQ(Requirements::firstRunDownloadBytes(), 30'636'110'559);
  // The headroom is what 41 GB leaves after the full download, 10,363,889,441 bytes. A changed
  // model set therefore affects this figure and the texts of the disk refusal.
  EXPECT_EQ(Requirements::firstRunDiskHeadroomBytes(), 41'000'000'000 - 30'636'110'559);
  EXPECT_GT(Requirements::openRouterDownloadBytes(), Requirements::speechDownloadBytes());
  EXPECT_LT(Requirements::openRouterDownloadBytes(), Requirements::firstRunDownloadBytes());
}

TEST(DezuzaSystemRequirements, TheDiskRefusalStartsOneByteBelowWhatIsNeeded) {
  underBothLocales([] {
    const std::int64_t full = Requirements::firstRunDownloadBytes();
    const std::int64_t headroom = Requirements::firstRunDiskHeadroomBytes();
    // The arguments are the free bytes, the bytes still to download and the size of the whole
    // download. Free space equal to the remainder plus the headroom is enough, here exactly
    // 41,000,000,000; the next case shows that the headroom is needed even with nothing left to
    // download.
    EXPECT_EQ(Requirements::firstRunDiskRefusalMessage(full + headroom, full, full), std::nullopt);
    EXPECT_EQ(Requirements::firstRunDiskRefusalMessage(headroom, 0, full), std::nullopt);
    // A remainder equal to the whole means a fresh install, hence "Nothing was downloaded". One
    // byte short still prints as 41.0 GB, because the free figure is rounded to tenths.
    EXPECT_EQ(Requirements::firstRunDiskRefusalMessage(full + headroom - 1, full, full),
              "Zareve Veduri needs 41 GB of free disk space to install its AI models (a one-time ~30.6 GB download "
              "plus about 10 GB of working space for your recordings), but only 41.0 GB is free. Free up space and "
              "relaunch. Nothing was downloaded.");
    // A single byte already fetched switches the wording to finishing and resuming.
    EXPECT_EQ(Requirements::firstRunDiskRefusalMessage(20'000'000'000, full - 1, full),
              "Zareve Veduri needs 41 GB of free disk space to finish installing its AI models (the remaining "
              "~30.6 GB of the download plus about 10 GB of working space for your recordings), but only 20.0 GB "
              "is free. Free up space and relaunch. The part already downloaded is kept, and the download resumes "
              "where it left off.");
    // The OpenRouter setup needs the same headroom; its whole download is smaller.
    const std::int64_t remote = Requirements::openRouterDownloadBytes();
    // 2,000,000,000 plus 10,363,889,441 is about 12.36 GB but is shown as 13: the need is rounded
    // up to whole gigabytes, so freeing the amount named is enough.
    EXPECT_EQ(Requirements::firstRunDiskRefusalMessage(0, 2'000'000'000, remote),
              "Zareve Veduri needs 13 GB of free disk space to finish installing its AI models (the remaining "
              "~2.0 GB of the download plus about 10 GB of working space for your recordings), but only 0.0 GB is "
              "free. Free up space and relaunch. The part already downloaded is kept, and the download resumes "
              "where it left off.");
  });
}

}  // namespace
}  // namespace dedava::dezuza

// The memory this computer is judged by and the refusal below the floor.
#include "shell/dezuza_system_requirements.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

constexpr std::uint64_t GiB = 1ull << 30;

TEST(DezuzaSystemRequirements, TheMemoryOverrideCountsWholeGiBAndIsIgnoredWhenUnreadable) {
  const std::uint64_t real = DezuzaSystemRequirements::physicalMemoryBytes({});
  EXPECT_GT(real, 0u);
  struct Row {
    const char* value;
    std::uint64_t bytes;
  };
  const Row rows[] = {
      {"16", 16 * GiB}, {"+16", 16 * GiB}, {"-0", 0},
      {"16GB", real},   {" 16", real},     {"-4", real},
      {"", real},       {"+", real},       {"123456789012345678901", real},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(DezuzaSystemRequirements::physicalMemoryBytes({{"DEDAVA_PHYSICAL_MEMORY_GB", row.value}}), row.bytes);
  }
}

TEST(DezuzaSystemRequirements, TheRefusalFollowsTheFloorOfTheBackendUnlessOverridden) {
  const std::string local32 =
      "Zareve Veduri's local AI is built for at least 32 GB; with less, finding clips can be very slow and can make "
      "your computer unresponsive. We recommend running the AI on OpenRouter with your own API key.";
  const std::string speech24 =
      "Zareve Veduri's speech recognition runs on this computer in both AI modes and is built for at least 24 GB; "
      "with less, transcribing can be very slow and can make your computer unresponsive.";
  const std::string alsoLocal =
      " Finding clips on this computer is built for at least 32 GB as well; running the AI on OpenRouter removes only "
      "that second requirement.";
  const std::string chooseOpenRouter =
      " Choose OpenRouter in Settings, or choose to run on this computer anyway there. Nothing was generated.";
  const std::string chooseAnyway = " Choose to run on this computer anyway in Settings. Nothing was generated.";
  struct Row {
    double gib;
    LLMBackend backend;
    bool overridden;
    std::optional<std::string> message;
  };
  const Row rows[] = {
      {32, LLMBackend::local, false, std::nullopt},
      {32, LLMBackend::openRouter, false, std::nullopt},
      {28, LLMBackend::local, false, "This computer has 28 GB of memory. " + local32 + chooseOpenRouter},
      {24, LLMBackend::openRouter, false, std::nullopt},
      {24, LLMBackend::local, false, "This computer has 24 GB of memory. " + local32 + chooseOpenRouter},
      {16, LLMBackend::local, false, "This computer has 16 GB of memory. " + speech24 + alsoLocal + chooseAnyway},
      {16, LLMBackend::openRouter, false, "This computer has 16 GB of memory. " + speech24 + chooseAnyway},
      {15.5, LLMBackend::openRouter, false, "This computer has 16 GB of memory. " + speech24 + chooseAnyway},
      {15.49, LLMBackend::openRouter, false, "This computer has 15 GB of memory. " + speech24 + chooseAnyway},
      {8, LLMBackend::local, true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.gib);
    EXPECT_EQ(DezuzaSystemRequirements::refusalMessage(static_cast<std::uint64_t>(row.gib * GiB), row.backend,
                                                       row.overridden),
              row.message);
  }
}

}  // namespace
}  // namespace dedava

// What this computer needs to run the application: the memory it is judged
// by (with an override for tests) and the text with which a session refuses
// to start below the memory floor of the chosen AI setup. Pure functions.
#pragma once

#include "remotellm/llm_backend.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

struct DezuzaSystemRequirements {
  DezuzaSystemRequirements() = delete;

  // Memory finding clips with the local AI is built for: 32 GiB.
  static constexpr std::uint64_t minimumRAMBytes = 32ull << 30;
  // Memory speech recognition on this computer is built for, in both AI modes: 24 GiB.
  static constexpr std::uint64_t speechMinimumRAMBytes = 24ull << 30;
  // The settings key of the user's choice to run below the floor anyway (a Boolean).
  static constexpr std::string_view memoryFloorOverrideKey = "dezuza.runBelowMemoryFloor";

  // DEDAVA_PHYSICAL_MEMORY_GB (whole GiB: ASCII digits after an optional
  // "+", or zero after "-") when the environment holds a readable value,
  // else this computer's physical memory.
  static std::uint64_t physicalMemoryBytes(const std::map<std::string, std::string>& environment);

  // None when overridden, or when the memory meets the floor of the backend
  // (32 GiB locally, 24 GiB with OpenRouter); otherwise the memory advice,
  // what to choose in Settings and " Nothing was generated.".
  static std::optional<std::string> refusalMessage(std::uint64_t physicalMemoryBytes, LLMBackend backend,
                                                   bool overridden);
};

}  // namespace dedava

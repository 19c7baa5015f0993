// What this computer must have for first-run setup and a session: how much
// memory it has (DEDAVA_PHYSICAL_MEMORY_GB stands in for the real figure in
// tests), the two memory floors and the advice shown below them, the sizes of
// the model downloads, the free disk a first install needs, and the refusal
// texts for too little memory or disk.
//
// Memory counts bytes and is shown in "GB" of 2^30 bytes; disk space and
// downloads count bytes and are shown in "GB" of 10^9 bytes. Every text is
// built without the process locale (the decimal separator is always a point).
// Constants and pure functions only; callable from any thread.
#pragma once

#include "remotellm/llm_backend.h"
#include "runtime/settings_store.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaSystemRequirements {
  DezuzaSystemRequirements() = delete;

  // The advice shown when this computer has less memory than the chosen
  // backend is built for.
  struct MemoryAdvice {
    std::string message;
    // Only the local AI's floor is missed, so running the AI on OpenRouter
    // lifts it; false when the speech floor is missed, which it cannot.
    bool openRouterLiftsIt = false;
    friend bool operator==(const MemoryAdvice&, const MemoryAdvice&) = default;
  };

  // Memory that finding clips with the local language model is built for.
  static constexpr std::uint64_t minimumRAMBytes = std::uint64_t{32} << 30;
  // Memory that speech recognition on this computer is built for, in both AI modes.
  static constexpr std::uint64_t speechMinimumRAMBytes = std::uint64_t{24} << 30;
  // Free disk a fresh local-AI install needs: the whole download plus
  // working space for recordings (decimal, not 41 × 2^30).
  static constexpr std::int64_t minimumFirstRunFreeDiskBytes = 41'000'000'000;
  // The settings key of a Boolean: the user chose to run below the memory floor.
  static constexpr std::string_view memoryFloorOverrideKey = "dezuza.runBelowMemoryFloor";
  // Whole units of 2^30 bytes that stand in for this computer's memory.
  static constexpr std::string_view physicalMemoryEnvironmentKey = "DEDAVA_PHYSICAL_MEMORY_GB";

  // From the pinned files' declared sizes; no file is looked at.
  // The speech and speaker models.
  static std::int64_t speechDownloadBytes();
  // Those and the remote model's tokenizer pack.
  static std::int64_t openRouterDownloadBytes();
  // Those and the local language-model pack.
  static std::int64_t firstRunDownloadBytes();
  // minimumFirstRunFreeDiskBytes less firstRunDownloadBytes: the working
  // space a first install must leave free.
  static std::int64_t firstRunDiskHeadroomBytes();

  // DEDAVA_PHYSICAL_MEMORY_GB × 2^30 when the environment holds a valid value
  // (ASCII digits after at most one "+", or "-" before zeros only, within 64
  // bits; bits shifted out above 64 are dropped), else the operating system's
  // physical memory.
  static std::uint64_t physicalMemoryBytes(const std::map<std::string, std::string>& environment);
  // The override's value in units of 2^30 bytes; none when it is void.
  static std::optional<std::uint64_t> memoryOverrideUnits(std::string_view value);

  // The Boolean under memoryFloorOverrideKey; false when absent.
  static bool memoryFloorOverridden(const SettingsStore& settings);

  // None when this computer meets every floor that applies to the backend.
  static std::optional<MemoryAdvice> memoryAdvice(std::uint64_t physicalMemoryBytes, LLMBackend backend);

  // None when work may start; otherwise the text with which a session
  // refuses to start (the advice, what to choose in Settings, and that
  // nothing was generated). Never refuses when the user overrode the floor.
  static std::optional<std::string> refusalMessage(std::uint64_t physicalMemoryBytes, LLMBackend backend,
                                                   bool overridden);

  // None when the volume has room to finish the install: `remainingBytes`
  // still to download plus the first-run headroom (whatever the backend).
  // `fullDownloadBytes` is the whole download of the backend being set up;
  // when less than that remains, the text says the part already downloaded
  // is kept.
  static std::optional<std::string> firstRunDiskRefusalMessage(std::int64_t freeDiskBytes, std::int64_t remainingBytes,
                                                               std::int64_t fullDownloadBytes);
};

}  // namespace dedava::dezuza

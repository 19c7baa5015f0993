#include "shell/dezuza_system_requirements.h"

#include "foundation/format.h"
#include "look/dezuza_branding.h"

#include <unistd.h>

#include <cmath>
#include <limits>

namespace dedava {

namespace {

constexpr std::string_view memoryOverrideVariable = "DEDAVA_PHYSICAL_MEMORY_GB";

// The override's whole GiB; none when the text is not one.
std::optional<std::uint64_t> overrideGiB(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative && value != 0) return std::nullopt;
  return value;
}

std::string shownGB(std::uint64_t bytes) {
  return formatInteger(static_cast<std::int64_t>(std::round(static_cast<double>(bytes) / double(1ull << 30))));
}

}  // namespace

std::uint64_t DezuzaSystemRequirements::physicalMemoryBytes(const std::map<std::string, std::string>& environment) {
  if (const auto found = environment.find(std::string(memoryOverrideVariable)); found != environment.end()) {
    if (const auto gib = overrideGiB(found->second)) return *gib << 30;
  }
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::string> DezuzaSystemRequirements::refusalMessage(std::uint64_t physicalMemoryBytes,
                                                                    LLMBackend backend, bool overridden) {
  if (overridden || physicalMemoryBytes >= minimumRAMBytes) return std::nullopt;
  const std::string name(dezuza::DezuzaBranding::productName);
  const std::string memory = "This computer has " + shownGB(physicalMemoryBytes) + " GB of memory. ";
  std::string advice;
  bool openRouterLiftsIt = false;
  if (physicalMemoryBytes >= speechMinimumRAMBytes) {
    if (backend == LLMBackend::openRouter) return std::nullopt;
    advice = memory + name + "'s local AI is built for at least " + shownGB(minimumRAMBytes) +
             " GB; with less, finding clips can be very slow and can make your computer unresponsive. We recommend "
             "running the AI on OpenRouter with your own API key.";
    openRouterLiftsIt = true;
  } else {
    advice = memory + name + "'s speech recognition runs on this computer in both AI modes and is built for at least " +
             shownGB(speechMinimumRAMBytes) +
             " GB; with less, transcribing can be very slow and can make your computer unresponsive.";
    if (backend == LLMBackend::local) {
      advice += " Finding clips on this computer is built for at least " + shownGB(minimumRAMBytes) +
                " GB as well; running the AI on OpenRouter removes only that second requirement.";
    }
  }
  return advice + " " +
         (openRouterLiftsIt ? "Choose OpenRouter in Settings, or choose to run on this computer anyway there."
                            : "Choose to run on this computer anyway in Settings.") +
         " Nothing was generated.";
}

}  // namespace dedava

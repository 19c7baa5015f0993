/*
 * Turns memory, disk and download figures into the advice and refusal texts shown to the user, or
 * into nothing when the requirement is met. physicalMemoryBytes prefers a valid override from the
 * environment to the operating system's count; memoryAdvice weighs such a figure against the two
 * floors, and refusalMessage adds to that advice what to choose in Settings. The disk check starts
 * from the declared download sizes, whose sum fixes the working space added to whatever is still
 * to download. Nothing is kept between calls.
 */
#include "shell/dezuza_system_requirements.h"

#include "foundation/format.h"
#include "look/dezuza_branding.h"
#include "modelinstall/pinned_model.h"
#include "runtime/settings_store.h"
#include "speakers/speaker_model_bootstrap.h"
#include "transcription/nemotron_speech_models.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace dedava::dezuza {

namespace {

// Memory is divided by this one and disk figures by the next; mixing them shifts a shown number by
// about 7 percent.
constexpr double bytesPerGibibyte = 1073741824.0;
constexpr double bytesPerGigabyte = 1e9;

std::string productName() { return std::string(DezuzaBranding::productName); }

// "%.0f" of a figure already rounded, and "%.1f", without the locale.
std::string whole(double value) { return formatFixed(value, 0); }
std::string tenths(double value) { return formatFixed(value, 1); }

std::uint64_t operatingSystemMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageBytes = ::sysconf(_SC_PAGE_SIZE);
  // sysconf answers -1 for a figure it cannot give, which the casts below would turn into a huge
  // count; 0 stands for unknown.
  if (pages <= 0 || pageBytes <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes);
}

// The memory as shown beside the floor it misses: a whole number, except in
// the last gigabyte below the floor, where a whole number reads like the
// floor rounded (23.6 GB is not "24 GB" beside a floor of 24, and 23.4 GB is
// nearer the floor than "23 GB" says): there with tenths, never rounded up to
// the floor itself (23.96 GB reads 23.9).
std::string shownMemory(std::uint64_t bytes, std::uint64_t missedFloorBytes) {
  const double gibibytes = static_cast<double>(bytes) / bytesPerGibibyte;
  const double floorGibibytes = static_cast<double>(missedFloorBytes) / bytesPerGibibyte;
  // At least one unit below the floor, so 22.5 against a floor of 24 reads "23".
  if (gibibytes <= floorGibibytes - 1) return whole(std::round(gibibytes));
  // Works in tenths: 31.26 against a floor of 32 becomes 313 and reads "31.3", while the cap of
  // 319 keeps 31.97 at "31.9".
  return tenths(std::min(std::round(gibibytes * 10), floorGibibytes * 10 - 1) / 10);
}

std::string localAdvice(const std::string& shown) {
  return "This computer has " + shown + " GB of memory. " + productName() + "'s local AI is built for at least " +
         whole(DezuzaSystemRequirements::minimumRAMBytes / bytesPerGibibyte) +
         " GB; with less, finding clips can be very slow and can make your computer unresponsive. We recommend "
         "running the AI on OpenRouter with your own API key.";
}

std::string speechAdvice(const std::string& shown) {
  return "This computer has " + shown + " GB of memory. " + productName() +
         "'s speech recognition runs on this computer in both AI modes and is built for at least " +
         whole(DezuzaSystemRequirements::speechMinimumRAMBytes / bytesPerGibibyte) +
         " GB; with less, transcribing can be very slow and can make your computer unresponsive.";
}

// Begins with a space because it is appended to speechAdvice, whose text ends without one.
std::string localFloorToo() {
  return " Finding clips on this computer is built for at least " +
         whole(DezuzaSystemRequirements::minimumRAMBytes / bytesPerGibibyte) +
         " GB as well; running the AI on OpenRouter removes only that second requirement.";
}

}  // namespace

std::int64_t DezuzaSystemRequirements::speechDownloadBytes() {
  return NemotronSpeechModels::totalBytes + SpeakerModelBootstrap::productionTotalBytes();
}

// The speech models count here too, since speech recognition stays on this computer when the AI
// runs remotely.
std::int64_t DezuzaSystemRequirements::openRouterDownloadBytes() {
  return speechDownloadBytes() + LLMPackBootstrap::PinnedPack::productionTokenizer().expectedBytes();
}

std::int64_t DezuzaSystemRequirements::firstRunDownloadBytes() {
  return LLMPackBootstrap::PinnedPack::production().expectedBytes() + speechDownloadBytes();
}

// The minimum is fixed, so a larger pinned download shrinks the headroom by the same amount; the
// minimum must stay above the download for this to be positive.
std::int64_t DezuzaSystemRequirements::firstRunDiskHeadroomBytes() {
  return minimumFirstRunFreeDiskBytes - firstRunDownloadBytes();
}

std::optional<std::uint64_t> DezuzaSystemRequirements::memoryOverrideUnits(std::string_view value) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // Catches a lone sign as well as an empty value, which would otherwise pass as 0.
  if (value.empty()) return std::nullopt;
  std::uint64_t units = 0;
  for (char character : value) {
    if (character < '0' || character > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(character - '0');
    // Tested before multiplying, because unsigned arithmetic wraps silently: 18446744073709551615
    // is accepted, and the same number ending in 6 is void.
    if (units > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    units = units * 10 + digit;
  }
  // "-0" passes as 0, "-5" is void.
  if (negative && units != 0) return std::nullopt;
  return units;
}

std::uint64_t DezuzaSystemRequirements::physicalMemoryBytes(const std::map<std::string, std::string>& environment) {
  if (auto found = environment.find(std::string(physicalMemoryEnvironmentKey)); found != environment.end()) {
    // "16" gives 17179869184 bytes. A valid "0" is used as it stands; only a void value falls
    // through to the operating system's figure.
    if (auto units = memoryOverrideUnits(found->second)) return *units << 30;
  }
  return operatingSystemMemoryBytes();
}

bool DezuzaSystemRequirements::memoryFloorOverridden(const SettingsStore& settings) {
  return settings.boolean(std::string(memoryFloorOverrideKey)).value_or(false);
}

std::optional<DezuzaSystemRequirements::MemoryAdvice> DezuzaSystemRequirements::memoryAdvice(
    std::uint64_t physicalMemoryBytes, LLMBackend backend) {
  // Relies on the local floor being the higher one: whoever meets it meets the speech floor too. A
  // figure exactly at a floor meets it.
  if (physicalMemoryBytes >= minimumRAMBytes) return std::nullopt;
  if (physicalMemoryBytes >= speechMinimumRAMBytes) {
    // Between the floors only the local AI falls short: 28 GB brings advice for the local backend
    // and none for OpenRouter.
    if (backend == LLMBackend::openRouter) return std::nullopt;
    return MemoryAdvice{localAdvice(shownMemory(physicalMemoryBytes, minimumRAMBytes)), true};
  }
  // Shown against the speech floor, the nearer one, so 23.5 keeps its tenths. The flag is false
  // for both backends below, as changing the backend leaves speech recognition here.
  const std::string shown = shownMemory(physicalMemoryBytes, speechMinimumRAMBytes);
  if (backend == LLMBackend::openRouter) return MemoryAdvice{speechAdvice(shown), false};
  return MemoryAdvice{speechAdvice(shown) + localFloorToo(), false};
}

std::optional<std::string> DezuzaSystemRequirements::refusalMessage(std::uint64_t physicalMemoryBytes,
                                                                    LLMBackend backend, bool overridden) {
  // Comes before the advice is looked up, so an override silences both floors and not just the
  // local one.
  if (overridden) return std::nullopt;
  auto advice = memoryAdvice(physicalMemoryBytes, backend);
  if (!advice) return std::nullopt;
  return advice->message + " " +
         (advice->openRouterLiftsIt ? "Choose OpenRouter in Settings, or choose to run on this computer anyway there."
                                    : "Choose to run on this computer anyway in Settings.") +
         " Nothing was generated.";
}

std::optional<std::string> DezuzaSystemRequirements::firstRunDiskRefusalMessage(std::int64_t freeDiskBytes,
                                                                                std::int64_t remainingBytes,
                                                                                std::int64_t fullDownloadBytes) {
  const std::int64_t headroom = firstRunDiskHeadroomBytes();
  // On a fresh local install the remaining bytes equal the full download, so this comes to exactly
  // the 41 GB minimum; with 10 GB already fetched it is 31 GB.
  const std::int64_t needed = remainingBytes + headroom;
  if (freeDiskBytes >= needed) return std::nullopt;
  // Rounded up so that the text never asks for less than the check demands: 30.2 reads "31".
  const std::string neededText = whole(std::ceil(static_cast<double>(needed) / bytesPerGigabyte));
  const std::string headroomText = whole(static_cast<double>(headroom) / bytesPerGigabyte);
  const std::string freeText = tenths(static_cast<double>(freeDiskBytes) / bytesPerGigabyte);
  // Something is already on disk, so the text speaks of finishing and names the remainder; when
  // the two are equal, the text below can say that nothing was downloaded.
  if (remainingBytes < fullDownloadBytes) {
    return productName() + " needs " + neededText +
           " GB of free disk space to finish installing its AI models (the remaining ~" +
           tenths(static_cast<double>(remainingBytes) / bytesPerGigabyte) + " GB of the download plus about " +
           headroomText + " GB of working space for your recordings), but only " + freeText +
           " GB is free. Free up space and relaunch. The part already downloaded is kept, and the download resumes "
           "where it left off.";
  }
  return productName() + " needs " + neededText + " GB of free disk space to install its AI models (a one-time ~" +
         tenths(static_cast<double>(fullDownloadBytes) / bytesPerGigabyte) + " GB download plus about " + headroomText +
         " GB of working space for your recordings), but only " + freeText +
         " GB is free. Free up space and relaunch. Nothing was downloaded.";
}

}  // namespace dedava::dezuza

/*
 * Deletes scratch folders whose build is gone and words the refusal when a disk has too little
 * room. A sweep picks folders by name, reads each one's owner record and compares it with the
 * processes running now; where that leaves the owner live or unknown, the age of the newest change
 * decides. An owner is a pid together with its start time, because the system hands out pids
 * again. Process, clock and file-time questions go through one `System` value, so each decision
 * can be replayed with made-up answers.
 */
#include "preview/preview_scratch_hygiene.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/uuid.h"
#include "media/ephemeral_store_hygiene.h"
#include "runtime/child_process_reaper.h"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

namespace dedava::dezuza {

namespace fs = std::filesystem;
using Hygiene = DezuzaPreviewScratchHygiene;

namespace {

// The owner file's first bytes, up to the limit; none when it can't be read
// or is a link.
std::optional<std::string> readOwnerFile(const fs::path& file) {
  // A record is at most 33 bytes (11 for the pid, a tab, 20 for the start, a line feed), so the
  // limit never cuts one that `record()` wrote.
  return DurableFile::readIfReadable(file, {.limit = Hygiene::ownerReadLimit, .extent = DurableFile::Extent::head});
}

// Digits with at most one leading minus: "-5" passes, while "-", "+5" and " 5" are refused here,
// whatever `parseInteger` would make of them.
std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool sign = i == 0 && text[i] == '-' && text.size() > 1;
    if (!sign && (text[i] < '0' || text[i] > '9')) return std::nullopt;
  }
  return parseInteger(text);
}

// The latest time of the folder and everything below it; links count by
// their own times and are not entered.
FileTimes::Clock::time_point newestIn(const fs::path& folder, const FileTimesReader& times) {
  auto newest = FileTimes::Clock::time_point::min();
  if (auto own = times(folder)) newest = own->latest();
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
  // An error ends the walk, and the newest time found until then is the answer.
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (auto entry = times(walk->path())) newest = std::max(newest, entry->latest());
  }
  return newest;
}

}  // namespace

std::optional<Hygiene::ScratchOwner> Hygiene::ScratchOwner::of(std::int32_t pid) {
  auto started = ChildProcessReaper::startTime(pid);
  if (!started || !std::isfinite(*started)) return std::nullopt;
  double micro = std::round(*started * 1e6);
  // Keeps the cast below inside 64 bits, whose limit is about 9.22e18. Written as a negated "less
  // than" so that an infinite product is refused too.
  if (!(std::fabs(micro) < 9.2e18)) return std::nullopt;
  return ScratchOwner{pid, static_cast<std::int64_t>(micro)};
}

std::optional<Hygiene::ScratchOwner> Hygiene::ScratchOwner::fromRecord(std::string_view record) {
  while (!record.empty() && (record.front() == '\n' || record.front() == '\r')) record.remove_prefix(1);
  while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.remove_suffix(1);
  std::size_t tab = record.find('\t');
  // Exactly one tab: "412\t1700" has two fields, while "412" and "412\t1700\t3" are no record.
  if (tab == std::string_view::npos || record.find('\t', tab + 1) != std::string_view::npos) return std::nullopt;
  auto pid = decimal(record.substr(0, tab));
  auto start = decimal(record.substr(tab + 1));
  // A pid below 1 names no single process, and one above the 32-bit limit would turn into another
  // number in the cast.
  if (!pid || !start || *pid < 1 || *pid > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return ScratchOwner{static_cast<std::int32_t>(*pid), *start};
}

std::string Hygiene::ScratchOwner::record() const {
  return std::to_string(pid) + "\t" + std::to_string(startMicroseconds) + "\n";
}

Hygiene::System Hygiene::System::real() {
  // The values follow the order of the fields in `System`.
  return {EphemeralStoreHygiene::defaultProcessLiveness, ScratchOwner::of,
          [](const fs::path& entry) { return FileTimes::read(entry); }, [] { return FileTimes::Clock::now(); }};
}

// With a record of pid 412 and start 1000: no process 412 means orphaned, a process 412 started at
// 1000 means live, and one started at 5000 has merely been given the old number, so the folder is
// orphaned.
Hygiene::ScratchOwnerState Hygiene::scratchOwnerState(const fs::path& ownerFile,
                                                      const std::optional<ScratchOwner>& current,
                                                      const System& system) {
  auto text = readOwnerFile(ownerFile);
  if (!text) return ScratchOwnerState::unknown;
  auto owner = ScratchOwner::fromRecord(*text);
  if (!owner) return ScratchOwnerState::unknown;
  if (current && *current == *owner) return ScratchOwnerState::mine;
  if (!system.isProcessAlive(owner->pid)) return ScratchOwnerState::orphaned;
  auto now = system.ownerOf(owner->pid);
  // A start time that can't be read counts as live, so doubt leads to the age test and not to
  // removal at once.
  if (!now || now->startMicroseconds == owner->startMicroseconds) return ScratchOwnerState::live;
  return ScratchOwnerState::orphaned;
}

bool Hygiene::isScratchFolderName(std::string_view name) {
  return name.starts_with(scratchPrefix) && Uuid::parse(name.substr(scratchPrefix.size())).has_value();
}

void Hygiene::sweepOrphanedScratch(const fs::path& previewFolder, const System& system) {
  std::error_code error;
  fs::directory_iterator listing(previewFolder, error);
  if (error) return;
  // Names are gathered before anything is removed, since a directory iterator needn't show a
  // consistent listing while entries disappear.
  std::vector<fs::path> candidates;
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    if (isScratchFolderName(listing->path().filename().string())) candidates.push_back(listing->path());
  }
  auto current = system.ownerOf(static_cast<std::int32_t>(::getpid()));
  for (const auto& folder : candidates) {
    auto times = system.fileTimes(folder);
    if (!times || !times->isDirectory) continue;  // a link or a file with a scratch name is left alone
    bool remove = false;
    switch (scratchOwnerState(folder / ownerFileName, current, system)) {
      case ScratchOwnerState::mine: break;
      case ScratchOwnerState::orphaned: remove = true; break;
      case ScratchOwnerState::live:
      case ScratchOwnerState::unknown: {
        // A change anywhere below the folder restarts the hour, so a build that keeps writing
        // keeps its folder. Exactly 3600 seconds, or a negative age after the clock was set back,
        // still spares it.
        auto idle = std::chrono::duration<double>(system.now() - newestIn(folder, system.fileTimes)).count();
        remove = idle > staleAgeSeconds;
        break;
      }
    }
    if (remove) {
      HeldFolder::removePathQuietly(folder);
    }
  }
}

std::optional<std::string> Hygiene::capacityShortfall(std::int64_t planBytes, std::int64_t freeBytes,
                                                      const std::string& disk, std::int64_t marginBytes) {
  std::int64_t needed = 0;
  // A sum too large for 64 bits becomes the largest value instead of wrapping to a negative need
  // that any disk would meet.
  if (__builtin_add_overflow(planBytes, marginBytes, &needed)) needed = std::numeric_limits<std::int64_t>::max();
  // Equality is enough: a plan of 5000000000 bytes with the default margin needs 7147483648, and
  // exactly that much free passes.
  if (freeBytes >= needed) return std::nullopt;
  return "Making a preview copy needs " + formatFileSize(needed) + " free on " + disk + " (" +
         formatFileSize(planBytes) + " of video plus a " + formatFileSize(marginBytes) + " working margin) but only " +
         formatFileSize(freeBytes) + " is free. Free up space and click Try Again.";
}

}  // namespace dedava::dezuza

/*
 * Reads the machine's heat, memory load and processor count from kernel files and system calls,
 * and condenses each into a plain answer a caller can act on. Small readers turn text into
 * optional numbers, pure functions judge the resulting readings, and the noexcept entry points
 * join the two. A value that is missing or does not parse is left out instead of raised as an
 * error, so a machine without these files reads as cool and unpressed. No state is kept between
 * calls, so each call reads the system afresh.
 */
#include "runtime/system_conditions.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// One of the kernel's small files of /proc or /sys (a root the tests give
// stands in for it), as much of it as such a file holds.
std::optional<std::string> readKernelFile(const fs::path& file) {
  constexpr std::size_t largestKernelFileBytes = 64 << 10;
  return DurableFile::readIfReadable(
      file,
      {.limit = largestKernelFileBytes, .links = DurableFile::Links::follow, .extent = DurableFile::Extent::head});
}

// A temperature file holds millidegrees Celsius.
std::optional<double> readCelsius(const fs::path& file) {
  auto text = readKernelFile(file);
  if (!text) return std::nullopt;
  auto millidegrees = parseInteger(trimmedAsciiBlanks(*text));
  if (!millidegrees) return std::nullopt;
  // Dividing by a floating-point 1000 keeps the fraction: 45500 becomes 45.5.
  return static_cast<double>(*millidegrees) / 1000.0;
}

// Trip points numbered from 0 up to the first missing one. Drivers mark
// unused trip points with a temperature of zero or below; those are left out.
std::vector<ThermalTripPoint> readTripPoints(const fs::path& zone) {
  std::vector<ThermalTripPoint> tripPoints;
  for (int index = 0;; ++index) {
    std::string prefix = "trip_point_" + formatInteger(index) + "_";
    auto type = readKernelFile(zone / (prefix + "type"));
    // Only a missing type file ends the numbering. A trip point with an unusable temperature is
    // skipped below, and the ones after it are still read.
    if (!type) break;
    auto celsius = readCelsius(zone / (prefix + "temp"));
    if (!celsius || *celsius <= 0) continue;
    tripPoints.push_back({std::string(trimmedAsciiBlanks(*type)), *celsius});
  }
  return tripPoints;
}

}  // namespace

std::string_view thermalStateName(ThermalState state) {
  switch (state) {
    case ThermalState::nominal: return "nominal";
    case ThermalState::fair: return "fair";
    case ThermalState::serious: return "serious";
    case ThermalState::critical: return "critical";
  }
  return "unknown";
}

std::vector<ThermalZone> readThermalZones(const fs::path& root) {
  std::vector<ThermalZone> zones;
  std::error_code error;
  // An unopenable root gives an empty list, and an error partway ends the walk with the zones
  // found so far, because both calls report through the error code instead of throwing.
  for (fs::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (!name.starts_with("thermal_zone")) continue;
    auto celsius = readCelsius(entry->path() / "temp");
    // A zone without a readable temperature cannot be judged and is dropped, while one without a
    // type is kept with an empty type.
    if (!celsius) continue;
    auto type = readKernelFile(entry->path() / "type");
    zones.push_back({name, type ? std::string(trimmedAsciiBlanks(*type)) : std::string(), *celsius,
                     readTripPoints(entry->path())});
  }
  // Directory order is unspecified, so sorting makes the result repeatable. Names compare as text:
  // thermal_zone10 comes before thermal_zone2.
  std::sort(zones.begin(), zones.end(), [](const ThermalZone& a, const ThermalZone& b) { return a.name < b.name; });
  return zones;
}

ThermalState thermalStateOfZone(const ThermalZone& zone) {
  ThermalState state = ThermalState::nominal;
  // The state can only rise, so the order of the trip points does not matter. This needs the
  // ThermalState enumerators to be declared from mildest to most severe. A zone at 96 degrees with
  // a passive point at 95 and a critical one at 105 ends as serious.
  auto atLeast = [&state](ThermalState candidate) { state = std::max(state, candidate); };
  for (const auto& trip : zone.tripPoints) {
    bool reached = zone.celsius >= trip.celsius;
    if (trip.type == "critical") {
      if (reached) atLeast(ThermalState::critical);
    } else if (trip.type == "passive") {
      if (reached) atLeast(ThermalState::serious);
      // Only passive points warn early, from fairMarginCelsius below their temperature.
      if (zone.celsius >= trip.celsius - fairMarginCelsius) atLeast(ThermalState::fair);
    } else if (trip.type == "hot") {
      if (reached) atLeast(ThermalState::serious);
    } else if (reached) {
      atLeast(ThermalState::fair);  // an active (fan) trip point or one the kernel may add later
    }
  }
  return state;
}

ThermalState thermalStateOfZones(const std::vector<ThermalZone>& zones) {
  ThermalState state = ThermalState::nominal;
  for (const auto& zone : zones) state = std::max(state, thermalStateOfZone(zone));
  return state;
}

ThermalState systemThermalState() noexcept {
  try {
    return thermalStateOfZones(readThermalZones());
  } catch (...) {
    return ThermalState::nominal;
  }
}

bool MemoryPressureReading::isUnderPressure() const {
  // When the pressure average is present it decides alone, even if little memory is available; the
  // available share is only a fallback.
  if (someAverage10) return *someAverage10 >= someAverage10Threshold;
  if (availableKilobytes && totalKilobytes && *totalKilobytes > 0) {
    return static_cast<double>(*availableKilobytes) <
           static_cast<double>(*totalKilobytes) * availableFractionThreshold;
  }
  return false;
}

// "some avg10=0.00 avg60=0.00 avg300=0.00 total=0"
std::optional<double> parseMemoryPressureSomeAverage10(std::string_view pressureText) {
  std::istringstream lines{std::string(pressureText)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind != "some") continue;
    std::string field;
    while (fields >> field) {
      // The equals sign belongs to the prefix, whose six characters are cut off: "avg10=1.25"
      // parses as 1.25.
      if (field.starts_with("avg10=")) return parseDouble(std::string_view(field).substr(6));
    }
  }
  return std::nullopt;
}

// "MemTotal:       24682156 kB"
MemoryPressureReading parseMemoryInfo(std::string_view memInfoText) {
  MemoryPressureReading reading;
  std::istringstream lines{std::string(memInfoText)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string key;
    std::string value;
    fields >> key >> value;
    // The key keeps its colon because fields split at blanks; the unit after the number is never
    // read.
    if (key == "MemTotal:") reading.totalKilobytes = parseInteger(value);
    if (key == "MemAvailable:") reading.availableKilobytes = parseInteger(value);
  }
  return reading;
}

MemoryPressureReading readMemoryPressure(const fs::path& procRoot) {
  MemoryPressureReading reading;
  // This assigns the whole reading, so it must come before the pressure average is set, which it
  // would otherwise wipe out.
  if (auto memInfo = readKernelFile(procRoot / "meminfo")) reading = parseMemoryInfo(*memInfo);
  if (auto pressure = readKernelFile(procRoot / "pressure" / "memory")) {
    reading.someAverage10 = parseMemoryPressureSomeAverage10(*pressure);
  }
  return reading;
}

bool systemMemoryIsUnderPressure() noexcept {
  try {
    return readMemoryPressure().isUnderPressure();
  } catch (...) {
    return false;
  }
}

int activeProcessorCount() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors the calling thread may be scheduled on, which can be fewer than those
  // online. The call fails if the kernel's mask does not fit in the fixed-size set, and the online
  // count then serves.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; the result stays at least 1, which threadsFor relies on when it
  // casts it to an unsigned size.
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace dedava

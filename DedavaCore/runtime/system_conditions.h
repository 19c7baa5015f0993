// What this computer says about its own load: the thermal zones of the kernel
// (/sys/class/thermal) and memory pressure (/proc/pressure/memory, else
// /proc/meminfo). The concurrency governor turns these into a parallelism.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// How hot the machine runs, mildest first.
//   nominal  - below every trip point
//   fair     - within 5 °C of a passive trip point, or past an active (fan) one
//   serious  - at or past a passive or hot trip point
//   critical - at or past a critical trip point
enum class ThermalState { nominal, fair, serious, critical };

// "nominal", "fair", "serious", "critical"; "unknown" for any other value.
std::string_view thermalStateName(ThermalState state);

struct ThermalTripPoint {
  std::string type;  // "passive", "active", "hot", "critical", ...
  double celsius = 0;
  bool operator==(const ThermalTripPoint&) const = default;
};

struct ThermalZone {
  std::string name;  // "thermal_zone0"
  std::string type;  // "x86_pkg_temp", "acpitz", ...
  double celsius = 0;
  std::vector<ThermalTripPoint> tripPoints;  // only those with a usable temperature
  bool operator==(const ThermalZone&) const = default;
};

inline constexpr double fairMarginCelsius = 5;

// The zones under `root` whose temperature can be read, in name order.
std::vector<ThermalZone> readThermalZones(const std::filesystem::path& root = "/sys/class/thermal");
ThermalState thermalStateOfZone(const ThermalZone& zone);
// The hottest verdict over all zones; no zone is nominal.
ThermalState thermalStateOfZones(const std::vector<ThermalZone>& zones);
// The verdict of this computer's zones, read now. Never throws.
ThermalState systemThermalState() noexcept;

struct MemoryPressureReading {
  static constexpr double someAverage10Threshold = 10;
  static constexpr double availableFractionThreshold = 0.05;

  // "some avg10" of /proc/pressure/memory: the share of the last 10 s (in
  // percent) in which some task waited for memory.
  std::optional<double> someAverage10;
  // MemAvailable and MemTotal of /proc/meminfo, in kB.
  std::optional<std::int64_t> availableKilobytes;
  std::optional<std::int64_t> totalKilobytes;

  // By the pressure figure when the kernel offers one, else by the free share
  // of memory; nothing readable is no pressure.
  bool isUnderPressure() const;
  bool operator==(const MemoryPressureReading&) const = default;
};

std::optional<double> parseMemoryPressureSomeAverage10(std::string_view pressureText);
MemoryPressureReading parseMemoryInfo(std::string_view memInfoText);
MemoryPressureReading readMemoryPressure(const std::filesystem::path& procRoot = "/proc");
// The reading of this computer, now. Never throws.
bool systemMemoryIsUnderPressure() noexcept;

// The processors this process may run on (its affinity mask), at least 1.
int activeProcessorCount() noexcept;

}  // namespace dedava

// How much analysis work may run in parallel, from the machine's thermal
// state and recent memory pressure. The level tightens at once when
// conditions get worse and relaxes only after a calm period, so a machine
// near a limit does not flap between levels.
#pragma once

#include "runtime/system_conditions.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace dedava {

// The monitor thread of a governor: it reads the thermal state (through the
// governor's thermal reading) and evaluates when it changed, and counts each
// memory reading under pressure as one pressure event.
struct GovernorMonitoring {
  std::function<bool()> memoryIsUnderPressure = systemMemoryIsUnderPressure;
  std::chrono::milliseconds thermalInterval{5000};
  std::chrono::milliseconds memoryInterval{2000};
};

class AdaptiveConcurrencyGovernor {
 public:
  // Least restrictive first; levels compare by that order.
  enum class Level { nominal, reduced, serial };

  using Clock = std::chrono::system_clock;
  using ThermalReading = std::function<ThermalState()>;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::chrono::seconds calmPeriod{60};
  static constexpr std::chrono::seconds memoryPressureWindow{60};

  using Monitoring = GovernorMonitoring;

  struct PendingRecovery {
    Level level = Level::nominal;
    Clock::time_point since;
    bool operator==(const PendingRecovery&) const = default;
  };

  // Monitors nothing until startSystemMonitoring.
  explicit AdaptiveConcurrencyGovernor(ThermalReading thermalState = systemThermalState,
                                       Now now = [] { return Clock::now(); }, Monitoring monitoring = {});
  // Stops and joins the monitor thread before anything else goes away.
  ~AdaptiveConcurrencyGovernor();
  AdaptiveConcurrencyGovernor(const AdaptiveConcurrencyGovernor&) = delete;
  AdaptiveConcurrencyGovernor& operator=(const AdaptiveConcurrencyGovernor&) = delete;

  // Starts the one monitor thread; true when this call started it, false when
  // it was running already.
  bool startSystemMonitoring();
  bool isMonitoring() const;

  // Evaluates the inputs, updates the level in force and returns it.
  Level currentLevel();
  // A memory-pressure event now: serial for the next 60 s, then evaluates.
  void noteMemoryPressure();
  // The configured parallelism at the current level: the value itself (at
  // least 1) at nominal, half of it (at least 1) at reduced, 1 at serial.
  int effectiveLimit(int configured);
  static int effectiveLimit(int configured, Level level);

  // The relaxation waiting for its calm period, as of the last evaluation.
  std::optional<PendingRecovery> pendingRecovery() const;

  static std::string_view levelName(Level level);

 private:
  Level evaluateLocked();
  void monitor();
  void monitorThermal(std::optional<ThermalState>& lastThermal);
  void monitorMemory();

  ThermalReading thermalState_;
  Now now_;
  Monitoring monitoring_;

  mutable std::mutex mutex_;  // guards the level state below
  Level appliedLevel_ = Level::nominal;
  std::optional<PendingRecovery> pendingRecovery_;
  Clock::time_point memoryElevatedUntil_ = Clock::time_point::min();

  mutable std::mutex monitorMutex_;  // guards the monitor thread and its stop flag
  std::condition_variable monitorWake_;
  bool stopMonitoring_ = false;
  std::thread monitorThread_;
  bool monitorFailureLogged_ = false;  // touched by the monitor thread only
};

}  // namespace dedava

/*
 * Turns thermal readings and memory-pressure events into one parallelism level and scales
 * configured limits by it. evaluateLocked alone changes the level; callers reach it through
 * currentLevel, and so does the monitor thread when it sees a thermal change or memory pressure.
 * mutex_ covers the level state and monitorMutex_ the thread's life; the monitor lets go of the
 * second before it takes a reading, so it never holds both. Nothing relaxes by a timer: a recovery
 * that is due takes effect at the next evaluation.
 */
#include "runtime/adaptive_concurrency_governor.h"

#include "foundation/core_log.h"
#include "foundation/format.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace dedava {

namespace {

// Monitor waits are cut into pieces of at most this, so a stop is never
// missed for long even if a wake-up is.
constexpr std::chrono::milliseconds longestMonitorWait{1000};

// The target level of one reading: memory pressure forces serial, otherwise
// the thermal state decides.
AdaptiveConcurrencyGovernor::Level targetLevel(bool memoryIsElevated, ThermalState thermal) {
  using Level = AdaptiveConcurrencyGovernor::Level;
  if (memoryIsElevated) return Level::serial;
  switch (thermal) {
    case ThermalState::nominal:
    case ThermalState::fair: return Level::nominal;
    case ThermalState::serious: return Level::reduced;
    case ThermalState::critical: return Level::serial;
  }
  // Reached only by a value outside the enumeration, which gets the middle level.
  return Level::reduced;
}

}  // namespace

AdaptiveConcurrencyGovernor::AdaptiveConcurrencyGovernor(ThermalReading thermalState, Now now, Monitoring monitoring)
    : thermalState_(std::move(thermalState)), now_(std::move(now)), monitoring_(std::move(monitoring)) {
  // An empty function passed by the caller would throw at each memory reading, so the system's
  // reading takes its place.
  if (!monitoring_.memoryIsUnderPressure) monitoring_.memoryIsUnderPressure = systemMemoryIsUnderPressure;
}

AdaptiveConcurrencyGovernor::~AdaptiveConcurrencyGovernor() {
  {
    // Set under the lock, so the monitor cannot check the flag, miss the change and then go to
    // sleep on it.
    std::lock_guard lock(monitorMutex_);
    stopMonitoring_ = true;
  }
  monitorWake_.notify_all();
  // Joined with the lock released, because the monitor has to take monitorMutex_ again to see the
  // flag and leave.
  if (monitorThread_.joinable()) monitorThread_.join();
}

std::string_view AdaptiveConcurrencyGovernor::levelName(Level level) {
  switch (level) {
    case Level::nominal: return "nominal";
    case Level::reduced: return "reduced";
    case Level::serial: return "serial";
  }
  return "unknown";
}

// Tightening happens at once; a relaxation waits until its target has held
// for the calm period. Any reading at or above the applied level cancels it.
AdaptiveConcurrencyGovernor::Level AdaptiveConcurrencyGovernor::evaluateLocked() {
  // Both callbacks run with mutex_ held, so neither may call back into this governor. If one
  // throws, the level state is still untouched.
  Clock::time_point now = now_();
  ThermalState thermal = thermalState_();
  bool memoryIsElevated = now < memoryElevatedUntil_;
  Level target = targetLevel(memoryIsElevated, thermal);

  if (target > appliedLevel_) {
    CoreLog::info("concurrency governor: " + std::string(levelName(appliedLevel_)) + " → " +
                  std::string(levelName(target)) + " (thermal=" + std::string(thermalStateName(thermal)) +
                  ", memory=" + (memoryIsElevated ? "elevated" : "ok") + ")");
    appliedLevel_ = target;
    pendingRecovery_.reset();
  } else if (target == appliedLevel_) {
    pendingRecovery_.reset();
  } else {
    // A stricter target than the pending one restarts the calm period; a looser one keeps the
    // pending level and its clock. From serial, with reduced seen at 0 s and nominal at 30 s, an
    // evaluation at 60 s applies reduced, and nominal then needs 60 s of its own.
    if (!pendingRecovery_ || pendingRecovery_->level < target) pendingRecovery_ = PendingRecovery{target, now};
    if (now - pendingRecovery_->since >= calmPeriod) {
      CoreLog::info("concurrency governor: " + std::string(levelName(appliedLevel_)) + " → " +
                    std::string(levelName(pendingRecovery_->level)) + " (recovered after " +
                    formatInteger(calmPeriod.count()) + "s of calm)");
      appliedLevel_ = pendingRecovery_->level;
      pendingRecovery_.reset();
    }
  }
  return appliedLevel_;
}

AdaptiveConcurrencyGovernor::Level AdaptiveConcurrencyGovernor::currentLevel() {
  std::lock_guard lock(mutex_);
  return evaluateLocked();
}

void AdaptiveConcurrencyGovernor::noteMemoryPressure() {
  {
    // The lock ends with this block, since currentLevel takes the same mutex. Each event moves the
    // end of the window to 60 s from now.
    std::lock_guard lock(mutex_);
    memoryElevatedUntil_ = now_() + memoryPressureWindow;
  }
  currentLevel();
}

int AdaptiveConcurrencyGovernor::effectiveLimit(int configured, Level level) {
  switch (level) {
    case Level::nominal: return std::max(configured, 1);
    // Halves round down: 8 gives 4, 5 gives 2, and 1 or less gives 1.
    case Level::reduced: return configured > 1 ? configured / 2 : 1;
    case Level::serial: return 1;
  }
  return 1;
}

int AdaptiveConcurrencyGovernor::effectiveLimit(int configured) { return effectiveLimit(configured, currentLevel()); }

std::optional<AdaptiveConcurrencyGovernor::PendingRecovery> AdaptiveConcurrencyGovernor::pendingRecovery() const {
  std::lock_guard lock(mutex_);
  return pendingRecovery_;
}

bool AdaptiveConcurrencyGovernor::startSystemMonitoring() {
  std::lock_guard lock(monitorMutex_);
  // The thread stays joinable until the destructor joins it, so a second call starts nothing.
  if (monitorThread_.joinable() || stopMonitoring_) return false;
  monitorThread_ = std::thread([this] { monitor(); });
  return true;
}

bool AdaptiveConcurrencyGovernor::isMonitoring() const {
  std::lock_guard lock(monitorMutex_);
  return monitorThread_.joinable() && !stopMonitoring_;
}

// The thread entry: every failure of a reading is logged once and the
// monitor goes on; nothing escapes the thread.
void AdaptiveConcurrencyGovernor::monitor() {
  using Steady = std::chrono::steady_clock;
  std::optional<ThermalState> lastThermal;
  monitorThermal(lastThermal);  // the first reading is the baseline, not a change
  Steady::time_point nextThermal = Steady::now() + monitoring_.thermalInterval;
  Steady::time_point nextMemory = Steady::now();
  std::unique_lock lock(monitorMutex_);
  while (!stopMonitoring_) {
    Steady::time_point due = std::min({nextThermal, nextMemory, Steady::now() + longestMonitorWait});
    if (monitorWake_.wait_until(lock, due, [this] { return stopMonitoring_; })) break;
    Steady::time_point now = Steady::now();
    // Woken only by the cap on the wait, with no reading due yet.
    if (now < nextThermal && now < nextMemory) continue;
    // A slow reading must not hold up isMonitoring or the destructor's stop request.
    lock.unlock();
    if (now >= nextMemory) {
      monitorMemory();
      // Counted from this wake-up, not from the missed due time, so a late thread takes one
      // reading instead of catching up on several.
      nextMemory = now + monitoring_.memoryInterval;
    }
    if (now >= nextThermal) {
      monitorThermal(lastThermal);
      nextThermal = now + monitoring_.thermalInterval;
    }
    lock.lock();
  }
}

void AdaptiveConcurrencyGovernor::monitorThermal(std::optional<ThermalState>& lastThermal) {
  try {
    ThermalState thermal = thermalState_();
    bool changed = lastThermal && *lastThermal != thermal;
    // Stored before the evaluation, so one change is acted on once. After a failed first reading
    // this is still empty, and the next good one becomes the baseline.
    lastThermal = thermal;
    if (changed) currentLevel();
  } catch (const std::exception& error) {
    // The flag is shared with the memory reading: once either has logged a failure, later ones
    // from both stay quiet.
    if (!std::exchange(monitorFailureLogged_, true)) {
      CoreLog::error("AdaptiveConcurrencyGovernor.monitor: the thermal reading failed: " +
                     CoreLog::escaped(error.what()));
    }
  } catch (...) {
  }
}

void AdaptiveConcurrencyGovernor::monitorMemory() {
  try {
    if (monitoring_.memoryIsUnderPressure()) noteMemoryPressure();
  } catch (const std::exception& error) {
    if (!std::exchange(monitorFailureLogged_, true)) {
      CoreLog::error("AdaptiveConcurrencyGovernor.monitor: the memory-pressure reading failed: " +
                     CoreLog::escaped(error.what()));
    }
  } catch (...) {
  }
}

}  // namespace dedava

/*
 * Drives the governor through a clock and a thermal reading that the tests set by hand, so a
 * minute of calm passes without waiting. The fixture gives the governor callbacks that read
 * atomics; at() sets those atomics and asks for the level, while the log sink collects the lines
 * written. Tightening is expected at once, relaxing only after 60 seconds counted from the first
 * calmer evaluation. The last tests run the monitor thread with short intervals and poll for its
 * effects, so the state it shares with the test is atomic or behind a mutex.
 */
#include "runtime/adaptive_concurrency_governor.h"

#include "foundation/core_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dedava {
namespace {

using Level = AdaptiveConcurrencyGovernor::Level;
using Clock = AdaptiveConcurrencyGovernor::Clock;
using std::chrono::seconds;

// A governor on a clock and a thermal reading the test moves by hand, with
// its log lines captured.
class GovernorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreLog::setSinkForTesting([this](const std::string& line) {
      // The monitor thread can log while the test takes lines, so both sides hold this mutex.
      std::lock_guard lock(linesMutex_);
      lines_.push_back(line);
    });
  }
  // The sink captures the fixture, so it is taken out before the fixture is destroyed.
  void TearDown() override { CoreLog::setSinkForTesting({}); }

  // The callback loads the value when it is called, so a later change of thermal_ reaches a
  // governor that already exists.
  AdaptiveConcurrencyGovernor::ThermalReading thermalReading() {
    return [this] { return thermal_.load(); };
  }
  AdaptiveConcurrencyGovernor::Now clock() {
    return [this] { return start_ + seconds(elapsed_.load()); };
  }

  // Sets the conditions at `second` and evaluates.
  Level at(int second, ThermalState thermal) {
    // Time and temperature are both set before the level is asked for, because that one evaluation
    // reads both.
    elapsed_ = second;
    thermal_ = thermal;
    return governor_.currentLevel();
  }
  Clock::time_point time(int second) const { return start_ + seconds(second); }

  std::vector<std::string> takeLines() {
    std::lock_guard lock(linesMutex_);
    // Leaves the list empty, so each expectation sees just the lines logged since the previous
    // take.
    return std::exchange(lines_, {});
  }

  const Clock::time_point start_ = Clock::time_point(seconds(1'800'000'000));
  std::atomic<int> elapsed_{0};
  std::atomic<ThermalState> thermal_{ThermalState::nominal};
  // Declared after start_, elapsed_ and thermal_, since members are built in this order and the
  // callbacks read those three.
  AdaptiveConcurrencyGovernor governor_{thermalReading(), clock()};
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

TEST_F(GovernorTest, TightensAtOnceAndRelaxesAfterSixtySecondsOfCalm) {
  EXPECT_EQ(at(0, ThermalState::fair), Level::nominal);
  // Fair maps to the nominal level, so nothing changed and nothing is logged.
  EXPECT_TRUE(takeLines().empty());
  EXPECT_EQ(at(1, ThermalState::serious), Level::reduced);
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"concurrency governor: nominal → reduced (thermal=serious, memory=ok)\n"});

  // The calm period starts here, at second 2: second 61 is 59 s in and still reduced, second 62
  // completes the 60 s.
  EXPECT_EQ(at(2, ThermalState::nominal), Level::reduced);
  EXPECT_EQ(at(61, ThermalState::nominal), Level::reduced);
  EXPECT_TRUE(takeLines().empty());
  EXPECT_EQ(at(62, ThermalState::nominal), Level::nominal);
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"concurrency governor: reduced → nominal (recovered after 60s of calm)\n"});
  EXPECT_FALSE(governor_.pendingRecovery());
}

TEST_F(GovernorTest, PendingRecoveryKeepsItsTargetAndRestartsOnAWorseOne) {
  EXPECT_EQ(at(0, ThermalState::critical), Level::serial);
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"concurrency governor: nominal → serial (thermal=critical, memory=ok)\n"});

  // critical, fair, serious within the calm period
  EXPECT_EQ(at(10, ThermalState::fair), Level::serial);
  // The pending recovery holds the level to relax to and the time its calm period began.
  EXPECT_EQ(governor_.pendingRecovery(), (AdaptiveConcurrencyGovernor::PendingRecovery{Level::nominal, time(10)}));
  // Reduced is a worse target than the pending nominal, so the wait starts over at 20 and ends at
  // 80, not at 70.
  EXPECT_EQ(at(20, ThermalState::serious), Level::serial);
  EXPECT_EQ(governor_.pendingRecovery(), (AdaptiveConcurrencyGovernor::PendingRecovery{Level::reduced, time(20)}));
  EXPECT_EQ(at(79, ThermalState::serious), Level::serial);
  EXPECT_EQ(at(80, ThermalState::serious), Level::reduced);
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"concurrency governor: serial → reduced (recovered after 60s of calm)\n"});

  // From serial: serious at t, nominal from t + 10 on. The pending level is
  // not lowered while it waits; nominal needs a calm period of its own.
  EXPECT_EQ(at(100, ThermalState::critical), Level::serial);
  EXPECT_EQ(at(200, ThermalState::serious), Level::serial);
  EXPECT_EQ(at(210, ThermalState::nominal), Level::serial);
  EXPECT_EQ(governor_.pendingRecovery(), (AdaptiveConcurrencyGovernor::PendingRecovery{Level::reduced, time(200)}));
  // 260 is 60 s after the start at 200, so the reduced target is applied although the reading has
  // been nominal since 210. The wait for nominal begins with the next evaluation, at 261, and ends
  // at 321.
  EXPECT_EQ(at(260, ThermalState::nominal), Level::reduced);
  EXPECT_EQ(at(261, ThermalState::nominal), Level::reduced);
  EXPECT_EQ(governor_.pendingRecovery(), (AdaptiveConcurrencyGovernor::PendingRecovery{Level::nominal, time(261)}));
  EXPECT_EQ(at(320, ThermalState::nominal), Level::reduced);
  EXPECT_EQ(at(321, ThermalState::nominal), Level::nominal);
}

TEST_F(GovernorTest, SerialRelaxesToNominalInOneStep) {
  at(0, ThermalState::critical);
  EXPECT_EQ(at(5, ThermalState::nominal), Level::serial);
  EXPECT_EQ(at(64, ThermalState::nominal), Level::serial);
  // Drops the line of the first change to serial, so the next check sees the recovery alone.
  takeLines();
  EXPECT_EQ(at(65, ThermalState::nominal), Level::nominal);
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"concurrency governor: serial → nominal (recovered after 60s of calm)\n"});
}

TEST_F(GovernorTest, AnEvaluationAtTheAppliedLevelCancelsTheCalmPeriod) {
  at(0, ThermalState::serious);
  EXPECT_EQ(at(10, ThermalState::nominal), Level::reduced);
  // Serious asks for the level already applied, which clears the wait begun at 10. The new one
  // runs from 50 to 110; had the old start survived, the evaluation at 70 would have relaxed.
  EXPECT_EQ(at(40, ThermalState::serious), Level::reduced);
  EXPECT_FALSE(governor_.pendingRecovery());
  EXPECT_EQ(at(50, ThermalState::nominal), Level::reduced);
  EXPECT_EQ(at(70, ThermalState::nominal), Level::reduced);
  EXPECT_EQ(at(109, ThermalState::nominal), Level::reduced);
  EXPECT_EQ(at(110, ThermalState::nominal), Level::nominal);
}

TEST_F(GovernorTest, MemoryPressureForcesSerialForSixtySeconds) {
  at(0, ThermalState::nominal);
  elapsed_ = 100;
  // The event evaluates by itself: the line is there before anything asks for the level.
  governor_.noteMemoryPressure();
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"concurrency governor: nominal → serial (thermal=nominal, memory=elevated)\n"});
  // The window covers seconds 100 to 159. While it lasts serial is the wanted level too, so no
  // recovery is pending.
  EXPECT_EQ(at(159, ThermalState::nominal), Level::serial);
  EXPECT_FALSE(governor_.pendingRecovery());
  // The window has ended; its end is noticed here, which starts the calm period.
  EXPECT_EQ(at(160, ThermalState::nominal), Level::serial);
  EXPECT_EQ(governor_.pendingRecovery(), (AdaptiveConcurrencyGovernor::PendingRecovery{Level::nominal, time(160)}));
  EXPECT_EQ(at(219, ThermalState::nominal), Level::serial);
  // An event at 100 therefore holds the level down for 120 s: 60 s of window, then 60 s of calm.
  EXPECT_EQ(at(220, ThermalState::nominal), Level::nominal);

  // Repeated events extend the window from the latest one.
  elapsed_ = 300;
  governor_.noteMemoryPressure();
  elapsed_ = 350;
  governor_.noteMemoryPressure();
  // The event at 350 moves the end from 360 to 410. If the window had ended at 360, this
  // evaluation would have started a recovery.
  EXPECT_EQ(at(409, ThermalState::nominal), Level::serial);
  EXPECT_FALSE(governor_.pendingRecovery());
  at(410, ThermalState::nominal);
  EXPECT_TRUE(governor_.pendingRecovery());
}

TEST_F(GovernorTest, AnUnknownThermalValueReducesAndIsLoggedAsUnknown) {
  // An enum class has int as its underlying type, so 17 is a valid value that matches no
  // enumerator.
  EXPECT_EQ(at(0, static_cast<ThermalState>(17)), Level::reduced);
  EXPECT_EQ(takeLines(),
            std::vector<std::string>{"concurrency governor: nominal → reduced (thermal=unknown, memory=ok)\n"});
}

TEST_F(GovernorTest, EffectiveLimitFollowsTheLevel) {
  struct Case {
    ThermalState thermal;
    int configured;
    int expected;
  };
  // Reduced halves with integer division and serial gives 1, with 1 as the floor at each level: 8
  // becomes 4, 3 becomes 1, and 1 / 2 = 0 is raised to 1.
  const Case cases[] = {
      {ThermalState::nominal, 0, 1},  {ThermalState::nominal, 1, 1}, {ThermalState::nominal, 6, 6},
      {ThermalState::serious, 8, 4},  {ThermalState::serious, 3, 1}, {ThermalState::serious, 1, 1},
      {ThermalState::serious, 0, 1},  {ThermalState::critical, 8, 1}, {ThermalState::critical, 1, 1},
      {ThermalState::critical, 0, 1},
  };
  for (const auto& c : cases) {
    // A new governor for each case, since one that had tightened would stay there for the
    // following cases on this unmoving clock.
    AdaptiveConcurrencyGovernor governor([&] { return c.thermal; }, clock());
    EXPECT_EQ(governor.effectiveLimit(c.configured), c.expected)
        << thermalStateName(c.thermal) << " configured " << c.configured;
  }
  EXPECT_EQ(AdaptiveConcurrencyGovernor::effectiveLimit(9, Level::reduced), 4);
}

TEST_F(GovernorTest, StartingMonitoringTwiceRunsOneThread) {
  // The memory reading is replaced by a constant, so the load of the test machine plays no part.
  AdaptiveConcurrencyGovernor governor(thermalReading(), clock(), {[] { return false; }});
  std::atomic<int> started{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (governor.startSystemMonitoring()) ++started;
    });
  }
  for (auto& caller : callers) caller.join();
  // True goes to the one caller that started the thread; the other three, and the later call
  // below, get false.
  EXPECT_EQ(started.load(), 1);
  EXPECT_TRUE(governor.isMonitoring());
  EXPECT_FALSE(governor.startSystemMonitoring());
}

// The monitor thread evaluates on a thermal change and counts a pressure
// reading as an event, with no reader asking for the level.
TEST_F(GovernorTest, TheMonitorThreadReactsToThermalChangesAndMemoryPressure) {
  std::atomic<bool> pressure{false};
  AdaptiveConcurrencyGovernor::Monitoring monitoring{[&] { return pressure.load(); }, std::chrono::milliseconds(10),
                                                     std::chrono::milliseconds(10)};
  // Polls for about 5 s at most. Each poll empties the captured lines, so a line that does not
  // match is gone for later waits.
  auto waitForLine = [&](const std::string& line) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& taken : takeLines()) {
        if (taken == line) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  std::atomic<int> thermalReadings{0};
  auto countedThermal = [&] {
    ++thermalReadings;
    return thermal_.load();
  };
  {
    // Lives in a block of its own so that its destructor has run before the silence is checked.
    AdaptiveConcurrencyGovernor governor(countedThermal, clock(), monitoring);
    ASSERT_TRUE(governor.startSystemMonitoring());
    // The monitor's first reading is its baseline; change the state after it.
    for (int i = 0; i < 500 && thermalReadings == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    thermal_ = ThermalState::serious;
    EXPECT_TRUE(waitForLine("concurrency governor: nominal → reduced (thermal=serious, memory=ok)\n"));
    // Set after the first line has been seen, so the level before this change is known to be
    // reduced.
    pressure = true;
    EXPECT_TRUE(waitForLine("concurrency governor: reduced → serial (thermal=serious, memory=elevated)\n"));
  }
  // The governor joined its thread: no line comes after it is gone.
  takeLines();
  thermal_ = ThermalState::critical;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(takeLines().empty());
}

TEST_F(GovernorTest, AFailingReadingIsLoggedOnceAndMonitoringGoesOn) {
  std::atomic<int> readings{0};
  // The return type is spelled out because a body that only throws would be deduced as void.
  AdaptiveConcurrencyGovernor::Monitoring monitoring{[&]() -> bool {
                                                       ++readings;
                                                       throw std::runtime_error("no pressure file");
                                                     },
                                                     std::chrono::milliseconds(10), std::chrono::milliseconds(5)};
  AdaptiveConcurrencyGovernor governor(thermalReading(), clock(), monitoring);
  governor.startSystemMonitoring();
  for (int i = 0; i < 500 && readings < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(readings.load(), 3);
  // Three or more failed readings leave exactly one line, which also shows that a failure does not
  // change the level.
  EXPECT_EQ(takeLines(), std::vector<std::string>{"ERROR: AdaptiveConcurrencyGovernor.monitor: the memory-pressure "
                                                  "reading failed: no pressure file\n"});
}

}  // namespace
}  // namespace dedava

/*
 * Builds small trees of attribute files in scratch folders and checks what the thermal and memory
 * readers make of them. The rules that turn readings into a thermal state or a pressure verdict
 * are tested without files, on tables of hand-built values set at a threshold or close to it. The
 * last test joins both steps: it reads one folder twice, and the second reading still depends on
 * the meminfo file written for the first.
 */
#include "runtime/system_conditions.h"

#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because an ofstream does not create them and would lose the
// text without an error. The stream is a temporary, so the file is flushed and closed at the end
// of the statement, before a reader opens it.
void writeAttribute(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

ThermalZone zone(double celsius, std::vector<ThermalTripPoint> tripPoints) {
  return ThermalZone{"thermal_zone0", "acpitz", celsius, std::move(tripPoints)};
}

TEST(ThermalZones, ReadsZonesWithUsableTemperaturesAndTripPoints) {
  testing::ScratchFolder root("thermal");
  fs::path first = root.path() / "thermal_zone1";
  writeAttribute(first / "type", "x86_pkg_temp\n");
  // Temperatures are written in thousandths of a degree: 48500 has to come back as 48.5.
  writeAttribute(first / "temp", "48500\n");
  writeAttribute(first / "trip_point_0_type", "passive\n");
  writeAttribute(first / "trip_point_0_temp", "95000\n");
  writeAttribute(first / "trip_point_1_type", "active\n");
  // A trip point at 0 must be left out, yet the one numbered after it must still be found, so the
  // gap may not end the search.
  writeAttribute(first / "trip_point_1_temp", "0\n");  // unused
  writeAttribute(first / "trip_point_2_type", "critical\n");
  writeAttribute(first / "trip_point_2_temp", "105000\n");
  fs::path second = root.path() / "thermal_zone0";
  writeAttribute(second / "type", "acpitz\n");
  writeAttribute(second / "temp", "30000\n");
  // Neither of these two folders may add a zone: the first has no numeric temperature, the second
  // has one but is not named as a thermal zone.
  writeAttribute(root.path() / "thermal_zone2" / "temp", "not a number\n");
  writeAttribute(root.path() / "cooling_device0" / "temp", "99000\n");

  auto zones = readThermalZones(root.path());
  ASSERT_EQ(zones.size(), 2u);
  // Zone 0 was created last and is expected first, so the order must come from the zones and not
  // from their creation.
  EXPECT_EQ(zones[0], (ThermalZone{"thermal_zone0", "acpitz", 30, {}}));
  EXPECT_EQ(zones[1], (ThermalZone{"thermal_zone1", "x86_pkg_temp", 48.5, {{"passive", 95}, {"critical", 105}}}));
  EXPECT_TRUE(readThermalZones(root.path() / "absent").empty());
}

TEST(ThermalZones, StateFollowsTheTripPoints) {
  struct Case {
    double celsius;
    std::vector<ThermalTripPoint> tripPoints;
    ThermalState expected;
  };
  const std::vector<ThermalTripPoint> laptop{{"active", 70}, {"passive", 90}, {"hot", 100}, {"critical", 110}};
  // With passive at 90, 84.9 is nominal and 85 is already fair. A lone hot point at 100 has no
  // such margin: 99 stays nominal.
  const Case cases[] = {
      {40, {}, ThermalState::nominal},
      {60, laptop, ThermalState::nominal},
      {70, laptop, ThermalState::fair},   // the fan trip point
      {84.9, {{"passive", 90}}, ThermalState::nominal},
      {85, laptop, ThermalState::fair},   // within 5 °C of passive
      {90, laptop, ThermalState::serious},
      {100, {{"hot", 100}}, ThermalState::serious},
      {99, {{"hot", 100}}, ThermalState::nominal},
      {110, laptop, ThermalState::critical},
      {120, {{"critical", 110}}, ThermalState::critical},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thermalStateOfZone(zone(c.celsius, c.tripPoints)), c.expected) << c.celsius;
  }
  EXPECT_EQ(thermalStateOfZones({}), ThermalState::nominal);
  // The worst zone decides, whatever its position: 20 is nominal, 95 serious and 86 fair, which
  // gives serious.
  EXPECT_EQ(thermalStateOfZones({zone(20, laptop), zone(95, laptop), zone(86, laptop)}), ThermalState::serious);
  EXPECT_EQ(thermalStateName(ThermalState::fair), "fair");
  EXPECT_EQ(thermalStateName(static_cast<ThermalState>(9)), "unknown");
}

TEST(MemoryPressure, ReadsThePressureFigureElseTheFreeShare) {
  EXPECT_EQ(parseMemoryPressureSomeAverage10("some avg10=12.50 avg60=3.00 avg300=1.00 total=1\n"
                                             "full avg10=1.00 avg60=0.00 avg300=0.00 total=0\n"),
            12.5);
  EXPECT_EQ(parseMemoryPressureSomeAverage10("full avg10=50.00\n"), std::nullopt);
  EXPECT_EQ(parseMemoryPressureSomeAverage10("some avg10=x\n"), std::nullopt);

  auto info = parseMemoryInfo("MemTotal:       1000000 kB\nMemFree:  10 kB\nMemAvailable:     49999 kB\n");
  EXPECT_EQ(info.totalKilobytes, 1000000);
  EXPECT_EQ(info.availableKilobytes, 49999);

  struct Case {
    MemoryPressureReading reading;
    bool expected;
  };
  // Without a pressure figure the limit is a free share of 5 %: 49999 of 1000000 is just below it,
  // 50000 is exactly on it and does not count. A missing or zero total gives no verdict of
  // pressure.
  const Case cases[] = {
      {{10.0, 1, 100}, true},           // the pressure figure wins over the free share
      {{9.99, 1, 100}, false},
      {{std::nullopt, 49999, 1000000}, true},
      {{std::nullopt, 50000, 1000000}, false},
      {{std::nullopt, 10, std::nullopt}, false},
      {{std::nullopt, 0, 0}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reading.isUnderPressure(), c.expected);

  testing::ScratchFolder proc("proc");
  writeAttribute(proc.path() / "meminfo", "MemTotal: 2000 kB\nMemAvailable: 50 kB\n");
  // 50 of 2000 kB is 2.5 % free, so the fallback reports pressure.
  EXPECT_TRUE(readMemoryPressure(proc.path()).isUnderPressure());
  writeAttribute(proc.path() / "pressure" / "memory", "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n");
  auto reading = readMemoryPressure(proc.path());
  // A figure of 0.0 is present, not missing, so it overrides the low free share that still stands
  // in meminfo.
  EXPECT_EQ(reading.someAverage10, 0.0);
  EXPECT_EQ(reading.availableKilobytes, 50);
  EXPECT_FALSE(reading.isUnderPressure());
}

}  // namespace
}  // namespace dedava

/*
 * Builds two text reports without printing them. The governor report reads the thermal zones and
 * the memory pressure, writes both out, then feeds the memory verdict to a governor made for the
 * occasion to get a level. The package report makes one metadata read and walks its recordings and
 * speakers in stored order. Values that may be absent are either worded as missing or left out, so
 * a partial reading still gives a report.
 */
#include "inspection_commands.h"

#include "foundation/format.h"
#include "project/project_package.h"
#include "runtime/adaptive_concurrency_governor.h"
#include "runtime/system_conditions.h"

namespace dedava {

namespace {

std::string celsius(double value) { return formatFixed(value, 1) + " °C"; }

// A zone's line reads like "thermal zone zone0 (cpu): 45.0 °C, trip points: passive 95.0 °C,
// critical 105.0 °C, state ...".
std::string thermalReport() {
  auto zones = readThermalZones();
  std::string text;
  if (zones.empty()) text += "thermal zones: none readable (counts as nominal)\n";
  for (const auto& zone : zones) {
    text += "thermal zone " + zone.name + " (" + (zone.type.empty() ? "no type" : zone.type) +
            "): " + celsius(zone.celsius) + ", trip points:";
    if (zone.tripPoints.empty()) text += " none";
    for (std::size_t i = 0; i < zone.tripPoints.size(); ++i) {
      text += std::string(i == 0 ? " " : ", ") + zone.tripPoints[i].type + " " + celsius(zone.tripPoints[i].celsius);
    }
    text += ", state " + std::string(thermalStateName(thermalStateOfZone(zone))) + "\n";
  }
  // Worked out from the whole list, also when it is empty, so this line is present on a machine
  // without readable zones.
  text += "thermal state: " + std::string(thermalStateName(thermalStateOfZones(zones))) + "\n";
  return text;
}

// The pressure average and the memory amounts are independent optionals: one may be missing while
// the other is printed.
std::string memoryReport(const MemoryPressureReading& reading) {
  std::string text = "memory pressure: ";
  text += reading.someAverage10 ? "some avg10=" + formatFixed(*reading.someAverage10, 2) + " (pressure from " +
                                      formatShortest(MemoryPressureReading::someAverage10Threshold) + ")\n"
                                : std::string("not offered by this kernel\n");
  text += "memory: ";
  // Both amounts are needed; with just one of them the line says "not readable".
  if (reading.availableKilobytes && reading.totalKilobytes) {
    text += "MemAvailable " + formatInteger(*reading.availableKilobytes) + " kB of MemTotal " +
            formatInteger(*reading.totalKilobytes) + " kB\n";
  } else {
    text += "not readable\n";
  }
  text += std::string("memory under pressure: ") + (reading.isUnderPressure() ? "yes" : "no") + "\n";
  return text;
}

}  // namespace

std::string governorProbeReport() {
  std::string text = thermalReport();
  MemoryPressureReading memory = readMemoryPressure();
  // The same reading is printed and passed to the governor, so the verdict shown and the level
  // below come from one moment.
  text += memoryReport(memory);

  // The level as a freshly started application would see it: a pressure
  // reading now counts as an event, as the monitor thread counts it.
  AdaptiveConcurrencyGovernor governor;
  // Must come before currentLevel(), or the level would not reflect this reading.
  if (memory.isUnderPressure()) governor.noteMemoryPressure();
  auto level = governor.currentLevel();
  // The job figure is what effectiveLimit gives for 2 at this level, not a count of running jobs.
  text += "level: " + std::string(AdaptiveConcurrencyGovernor::levelName(level)) +
          " (analysis jobs at once: " + formatInteger(AdaptiveConcurrencyGovernor::effectiveLimit(2, level)) + ")\n";
  return text;
}

std::string packageInspectReport(const std::string& packagePath) {
  Project project = DedavaProjectPackage::readMetadataOnly(packagePath);
  std::string text = "session: " + project.effectiveName() + "\n";
  text += "provenance: " + std::string(enumName(project.packageProvenance)) + "\n";
  text += "recordings: " + formatInteger(static_cast<std::int64_t>(project.sourceAssets.size())) + "\n";
  for (const auto& asset : project.sourceAssets) {
    text += "recording " + asset.id.text() + " \"" + asset.displayName + "\": analysis " +
            std::string(enumName(asset.analysisState)) + ", speakers " +
            std::string(enumName(asset.speakerIdentificationState)) + "\n";
    // The message decides whether a failure is shown: a phase without a message prints nothing.
    // With both, the line reads "  failed in transcribe: " and the message.
    if (asset.failureMessage) {
      text += "  failed";
      if (asset.failedProcessingPhase) text += " in " + std::string(enumName(*asset.failedProcessingPhase));
      text += ": " + *asset.failureMessage + "\n";
    }
  }
  text += "speakers: " + formatInteger(static_cast<std::int64_t>(project.speakers.size())) + "\n";
  for (const auto& speaker : project.speakers) {
    text += "speaker " + speaker.id + " \"" + speaker.displayName + "\"";
    // A speaker tied to no recording ends after the quoted name.
    if (speaker.sourceAssetID) text += " of " + speaker.sourceAssetID->text();
    text += "\n";
  }
  return text;
}

}  // namespace dedava

/*
 * Saves projects of three recordings into a package folder and reads them back, checking both what
 * lands on disk and what returns. The tests start from threeRecordings() and write it to package_;
 * several then edit or delete project.json or a transcript file by hand before reading. The faults
 * tried in project.json make the whole read throw, while a bad transcript file marks only its own
 * recording. Saving is held to the same care: a package that is gone is not created again, and a
 * save that cannot be encoded leaves the old file as it was.
 */
#include "foundation/json_codec.h"
#include "project/project_package.h"
#include "project_package_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

TEST_F(ProjectPackageTest, ThreeRecordingsRoundTrip) {
  Project project = threeRecordings();
  // This state is not kept across a save and load: the expected project below has it back at
  // notStarted.
  project.sourceAssets[1].automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selecting;
  DedavaProjectPackage::write(project, package_, true);

  std::string text = readText(package_ / "project.json");
  Json stored = parseJson(text);
  EXPECT_EQ(stored["schemaVersion"], 2);
  EXPECT_TRUE(stored["producerBuild"].is_object());
  EXPECT_EQ(text.find("\"segments\""), std::string::npos);
  // Two-space indentation and a whole-second UTC time are part of the stored form; 1,700,000,000
  // seconds after the start of 1970 gives this text.
  EXPECT_NE(text.find("\n  \"createdAt\": \"2023-11-14T22:13:20Z\""), std::string::npos);
  for (const auto& asset : project.sourceAssets) {
    EXPECT_TRUE(DedavaProjectPackage::transcriptSidecarExists(package_, asset.id));
    EXPECT_TRUE(fs::exists(package_ / "sources" / asset.id.text() / "transcript.json"));
  }

  Project read = DedavaProjectPackage::read(package_);
  Project expected = project;
  expected.sourceAssets[1].automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::notStarted;
  EXPECT_EQ(read, expected);
}

TEST_F(ProjectPackageTest, UnchangedProjectIsNotRewritten) {
  Project project = threeRecordings();
  DedavaProjectPackage::write(project, package_, true);
  auto file = package_ / "project.json";
  // Set an hour back so that a rewrite would show even where file times are coarse. The time is
  // then read back, since the file system may round what it was given.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto before = fs::last_write_time(file);
  DedavaProjectPackage::write(project, package_, true);
  EXPECT_EQ(fs::last_write_time(file), before);
  project.name = "Renamed";
  DedavaProjectPackage::write(project, package_, false);
  EXPECT_NE(fs::last_write_time(file), before);
  for (const auto& entry : fs::directory_iterator(package_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(ProjectPackageTest, FinishedRecordingsAreStoredWithSpeakersSkipped) {
  Project project = threeRecordings();
  project.sourceAssets[0].analysisState = SourceAsset::AnalysisState::noSpeech;
  project.sourceAssets[0].speakerIdentificationState = SourceAsset::SpeakerIdentificationState::notStarted;
  DedavaProjectPackage::write(project, package_, false);
  // The change to skipped is made only in what is stored; the caller's project keeps notStarted.
  EXPECT_EQ(project.sourceAssets[0].speakerIdentificationState, SourceAsset::SpeakerIdentificationState::notStarted);
  Json stored = parseJson(readText(package_ / "project.json"));
  EXPECT_EQ(stored["sourceAssets"][0]["speakerIdentificationState"], "skipped");
}

TEST_F(ProjectPackageTest, ReadRefusals) {
  Project project = threeRecordings();
  DedavaProjectPackage::write(project, package_, false);
  Json stored = parseJson(readText(package_ / "project.json"));

  // Each edited record below starts from its own copy of the good one, so no case inherits the
  // fault of the one before.
  Json newer = stored;
  newer["schemaVersion"] = 3;
  writeText(package_ / "project.json", newer.dump());
  try {
    DedavaProjectPackage::read(package_);
    FAIL();
  } catch (const SchemaVersionError& error) {
    EXPECT_STREQ(error.what(),
                 "DedavaProjectPackage: file schema version 3 is newer than this app supports (up to 2). Update the "
                 "app to open it.");
  }

  Json legacy = stored;
  // A file with no version and a transcript inside a recording is refused with its own message,
  // instead of being read with that transcript dropped.
  legacy.erase("schemaVersion");
  legacy["sourceAssets"][0]["transcript"] = Json::object({{"segments", Json::array()}});
  writeText(package_ / "project.json", legacy.dump());
  try {
    DedavaProjectPackage::read(package_);
    FAIL();
  } catch (const JsonDecodeError& error) {
    EXPECT_NE(std::string(error.what()).find("stores its transcript inside project.json"), std::string::npos);
  }

  Json duplicate = stored;
  duplicate["sourceAssets"][1]["id"] = duplicate["sourceAssets"][0]["id"];
  writeText(package_ / "project.json", duplicate.dump());
  EXPECT_THROW(DedavaProjectPackage::read(package_), JsonDecodeError);

  Json unknown = stored;
  unknown["sourceAssets"][2]["analysisState"] = "done";
  writeText(package_ / "project.json", unknown.dump());
  EXPECT_THROW(DedavaProjectPackage::read(package_), JsonDecodeError);

  writeText(package_ / "project.json", "{\"id\": ");
  EXPECT_THROW(DedavaProjectPackage::read(package_), JsonDecodeError);

  fs::remove(package_ / "project.json");
  EXPECT_THROW(DedavaProjectPackage::read(package_), std::runtime_error);
}

TEST_F(ProjectPackageTest, SidecarFailuresMarkTheirRecording) {
  Project project = threeRecordings();
  // Set so that the read can be seen to clear it when the transcript fails to load.
  project.sourceAssets[0].transcriptDurationClamp = Transcript::MediaDurationClampRecord{60, 1, 0, 61};
  DedavaProjectPackage::write(project, package_, true);
  auto stale = DedavaProjectPackage::transcriptURL(package_, project.sourceAssets[0].id);
  // Version 10 counts as outdated and 12 as written by a newer app. Each raises its own error when
  // loaded directly, while read() does not throw for either and leaves a failure message on the
  // recording concerned.
  writeText(stale, R"({"schemaVersion": 10, "segments": []})");
  auto newer = DedavaProjectPackage::transcriptURL(package_, project.sourceAssets[1].id);
  writeText(newer, R"({"schemaVersion": 12})");

  EXPECT_THROW(DedavaProjectPackage::loadTranscript(package_, project.sourceAssets[0].id), TranscriptStaleSchemaError);
  try {
    DedavaProjectPackage::loadTranscript(package_, project.sourceAssets[1].id);
    FAIL();
  } catch (const TranscriptLoadError& error) {
    EXPECT_TRUE(error.isFromNewerApp());
    EXPECT_EQ(error.kind(), TranscriptLoadError::Kind::undecodable);
  }

  Project read = DedavaProjectPackage::read(package_);
  const auto& first = read.sourceAssets[0];
  EXPECT_EQ(first.analysisState, SourceAsset::AnalysisState::failed);
  EXPECT_EQ(first.failedProcessingPhase, SourceProcessingPhase::transcribe);
  EXPECT_EQ(first.failureMessage, std::string(TranscriptStaleSchemaError::message));
  EXPECT_EQ(first.speakerIdentificationState, SourceAsset::SpeakerIdentificationState::failed);
  EXPECT_FALSE(first.transcriptDurationClamp);
  const auto& second = read.sourceAssets[1];
  ASSERT_TRUE(second.failureMessage);
  // Searching backwards from position 0 tests for a prefix; the rest of the message depends on
  // where the file lies.
  EXPECT_EQ(second.failureMessage->rfind("Saved transcript could not be read: Saved transcript at ", 0), 0u);
  EXPECT_TRUE(read.sourceAssets[2].transcript);
}

TEST_F(ProjectPackageTest, MissingSidecarAndMissingPackage) {
  Project project = threeRecordings();
  // No transcript files are written here. A missing one is no error: loading gives nullopt, and
  // the recording stays transcribed without a transcript.
  DedavaProjectPackage::write(project, package_, false);
  EXPECT_FALSE(DedavaProjectPackage::transcriptSidecarExists(package_, project.sourceAssets[0].id));
  EXPECT_EQ(DedavaProjectPackage::loadTranscript(package_, project.sourceAssets[0].id), std::nullopt);
  Project read = DedavaProjectPackage::read(package_);
  EXPECT_EQ(read.sourceAssets[0].analysisState, SourceAsset::AnalysisState::transcribed);
  EXPECT_FALSE(read.sourceAssets[0].transcript);

  fs::remove_all(package_);
  try {
    DedavaProjectPackage::write(project, package_, true);
    FAIL();
  } catch (const DedavaPackageMissingError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The session folder " + package_.string() + " was moved or deleted, so nothing can be saved into it.");
  }
  // A refused save must not create the folder again, or a moved package would leave a second one
  // at its old place.
  EXPECT_FALSE(fs::exists(package_));
}

TEST_F(ProjectPackageTest, DamagedSidecarsAreMovedAsideUnderDistinctNames) {
  Project project = threeRecordings();
  DedavaProjectPackage::write(project, package_, true);
  const Uuid& id = project.sourceAssets[0].id;
  fs::path folder = package_ / "sources" / id.text();
  // This is 250 ms past the second, and the 500 ms added below give 750, still 09:30:00. The names
  // carry whole seconds, so the second move meets a taken name and adds a UUID instead of
  // overwriting the first file.
  TimePoint when = std::chrono::sys_days{std::chrono::March / 1 / 2025} + std::chrono::hours(9) +
                   std::chrono::minutes(30) + std::chrono::milliseconds(250);

  fs::path first = DedavaProjectPackage::quarantineTranscriptSidecar(package_, id, when);
  EXPECT_EQ(first, folder / "transcript.corrupt-20250301T093000Z.json");
  EXPECT_TRUE(fs::exists(first));
  EXPECT_FALSE(DedavaProjectPackage::transcriptSidecarExists(package_, id));

  // The first move left no transcript in place, so a new one is saved to give the second something
  // to move.
  DedavaProjectPackage::saveTranscript(*project.sourceAssets[0].transcript, package_, id);
  fs::path second =
      DedavaProjectPackage::quarantineTranscriptSidecar(package_, id, when + std::chrono::milliseconds(500));
  std::string name = second.filename().string();
  EXPECT_EQ(second.parent_path(), folder);
  EXPECT_EQ(name.rfind("transcript.corrupt-20250301T093000Z-", 0), 0u) << name;
  // The prefix has 19 characters, the time 16 and the dash 1, so the UUID starts at 36; its own 36
  // characters put the extension at 72.
  EXPECT_TRUE(Uuid::parse(name.substr(36, 36))) << name;
  EXPECT_EQ(name.substr(72), ".json");
  EXPECT_TRUE(fs::exists(first) && fs::exists(second));

  // Nothing left to move.
  EXPECT_THROW(DedavaProjectPackage::quarantineTranscriptSidecar(package_, id, when), fs::filesystem_error);
}

TEST_F(ProjectPackageTest, QAMockMarker) {
  Project project = threeRecordings();
  project.packageProvenance = Project::PackageProvenance::qaMock;
  DedavaProjectPackage::write(project, package_, false);
  EXPECT_EQ(readText(package_ / "qa-mock-project.json"), R"({"kind":"dedava-qa-mock-project"})");
  EXPECT_TRUE(DedavaProjectPackage::read(package_).isQAMockProject());
  // Writing the package as a user project also removes the marker left by the earlier write.
  project.packageProvenance = Project::PackageProvenance::user;
  DedavaProjectPackage::write(project, package_, false);
  EXPECT_FALSE(fs::exists(package_ / "qa-mock-project.json"));
  // The marker counts by being there: its content is an empty object and project.json says user,
  // yet the project reads as a mock.
  writeText(package_ / "qa-mock-project.json", "{}");
  EXPECT_TRUE(DedavaProjectPackage::read(package_).isQAMockProject());
}

TEST_F(ProjectPackageTest, NonFiniteTimeFailsTheWriteAndLeavesTheOldFile) {
  Project project = threeRecordings();
  DedavaProjectPackage::write(project, package_, true);
  std::string before = readText(package_ / "project.json");
  // JSON has no form for NaN, so encoding fails. It has to fail before project.json is replaced,
  // or the last good save would be lost.
  project.sourceAssets[0].duration = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(DedavaProjectPackage::write(project, package_, false), JsonEncodeError);
  EXPECT_EQ(readText(package_ / "project.json"), before);
}

}  // namespace
}  // namespace dedava

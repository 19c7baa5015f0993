/*
 * Checks the gate a decoded schema version passes through and the JSON form of the processing
 * phases. The gate takes the version found in a file, or nothing, and either hands back a number
 * or throws once the version is above the store type's currentSchemaVersion. The store name in the
 * error is the type's own schemaStoreName if it declares one, else the type name. The phase tests
 * run the codec in both directions and pin the two ends of the automatic order.
 */
#include "foundation/json_codec.h"
#include "foundation/schema_version.h"
#include "project/source_processing_phase.h"

#include <gtest/gtest.h>

namespace dedava {

// A stand-in named like the project package, apart from the real one: the
// default store name is the bare type name, whatever namespace it lives in.
namespace schema_stand_in {
struct DedavaProjectPackage {
  static constexpr int currentSchemaVersion = 2;
};
}  // namespace schema_stand_in

namespace {

// The declared store name differs from the type name, so a message built from the type name would
// fail the text comparison below.
struct TranscriptStore {
  static constexpr int currentSchemaVersion = 11;
  static constexpr std::string_view schemaStoreName = "TranscriptCache";
};

TEST(SchemaGate, AbsentMeansLegacyAndOldVersionsPass) {
  EXPECT_EQ(gateDecodedSchemaVersion<TranscriptStore>(std::nullopt), 1);
  // The limit itself, 11, passes. Nothing is clamped at the low end either: 0 and -5 come back as
  // they are.
  for (int version : {11, 10, 1, 0, -5}) EXPECT_EQ(gateDecodedSchemaVersion<TranscriptStore>(version), version);
}

TEST(SchemaGate, NewerVersionIsRefusedWithTheStoreName) {
  try {
    gateDecodedSchemaVersion<TranscriptStore>(12);
    // Reached when the gate lets 12 through. Without it a gate that stopped throwing would pass
    // this test unnoticed.
    FAIL();
  } catch (const SchemaVersionError& error) {
    EXPECT_EQ(error, SchemaVersionError::fileFromNewerApp("TranscriptCache", 12, 11));
    EXPECT_EQ(error.description(),
              "TranscriptCache: file schema version 12 is newer than this app supports (up to 11). Update the app to open it.");
    EXPECT_EQ(error.errorDescription(), error.description());
  }
}

TEST(SchemaGate, DefaultStoreNameIsTheTypeName) {
  EXPECT_EQ(schemaStoreName<schema_stand_in::DedavaProjectPackage>(), "DedavaProjectPackage");
  try {
    gateDecodedSchemaVersion<schema_stand_in::DedavaProjectPackage>(3);
    FAIL();
  } catch (const SchemaVersionError& error) {
    EXPECT_EQ(std::string(error.what()),
              "DedavaProjectPackage: file schema version 3 is newer than this app supports (up to 2). Update the app to open it.");
  }
}

TEST(SourceProcessingPhase, StoredAsCaseNames) {
  EXPECT_EQ(decodeJson<SourceProcessingPhase>(Json("identifySpeakers")), SourceProcessingPhase::identifySpeakers);
  EXPECT_EQ(encodeJson(SourceProcessingPhase::selectAudioSource), Json("selectAudioSource"));
  // Names match by exact spelling and case, and a number is refused both as a JSON number and as
  // text.
  for (const Json& bad : {Json(1), Json("1"), Json("IdentifySpeakers"), Json("identifyspeakers"), Json("")}) {
    EXPECT_THROW(decodeJson<SourceProcessingPhase>(bad), JsonDecodeError) << bad.dump();
  }
  for (auto status : {SourceProcessingPhaseStatus::pending, SourceProcessingPhaseStatus::running,
                      SourceProcessingPhaseStatus::complete, SourceProcessingPhaseStatus::skipped,
                      SourceProcessingPhaseStatus::failed}) {
    EXPECT_EQ(decodeJson<SourceProcessingPhaseStatus>(encodeJson(status)), status);
  }
  EXPECT_EQ(automaticSourceProcessingOrder.front(), SourceProcessingPhase::transcribe);
  EXPECT_EQ(automaticSourceProcessingOrder.back(), SourceProcessingPhase::selectAudioSource);
}

}  // namespace
}  // namespace dedava

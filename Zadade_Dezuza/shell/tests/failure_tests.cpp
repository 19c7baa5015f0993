/*
 * Pins down how a failure presents itself: its stage decides the title, the retry offer and the
 * action title, while the message is free text. One table walks through the stages and also takes
 * their raw names to a stage and back, so a change to a stage's texts has to be made here too. The
 * other tests fix two narrower contracts: a raw name matches exactly or gives no stage, and
 * equality looks at stage and message but not at the identifier.
 */
#include "shell/dezuza_failure.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

using Stage = DezuzaFailure::Stage;

TEST(DezuzaFailure, EachStageHasItsTitleRetryOfferAndActionTitle) {
  struct Row {
    Stage stage;
    const char* raw;
    const char* title;
    bool offersRetry;
    const char* actionTitle;
  };
  // The retry offer and the action title are separate answers: nothingToImport and sessionGone
  // offer no retry, yet their action title is still "Retry". Only damagedModel and uncheckedModel
  // say "Repair".
  const Row rows[] = {
      {Stage::systemRequirements, "systemRequirements", "This computer can't run Zareve Veduri", true, "Retry"},
      {Stage::importing, "importing", "Couldn't import the recording", true, "Retry"},
      {Stage::nothingToImport, "nothingToImport", "Nothing to import", false, "Retry"},
      {Stage::libraryOpen, "libraryOpen", "Couldn't open this recording", true, "Retry"},
      {Stage::sessionGone, "sessionGone", "This session is no longer in the Library", false, "Retry"},
      {Stage::aiUnavailable, "aiUnavailable", "The AI couldn't start", true, "Retry"},
      {Stage::damagedModel, "damagedModel", "The AI model is damaged", true, "Repair"},
      {Stage::uncheckedModel, "uncheckedModel", "The AI model couldn't be checked", true, "Repair"},
      {Stage::analysis, "analysis", "Couldn't read the recording", true, "Retry"},
      {Stage::clipping, "clipping", "Couldn't put the strongest clips first", true, "Retry"},
      {Stage::persistence, "persistence", "Couldn't save", true, "Retry"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    const DezuzaFailure failure(row.stage, "A message.");
    EXPECT_EQ(failure.title(), row.title);
    EXPECT_EQ(failure.offersRetry(), row.offersRetry);
    EXPECT_EQ(failure.actionTitle(), row.actionTitle);
    EXPECT_EQ(rawValue(row.stage), row.raw);
    EXPECT_EQ(failureStageFromRawValue(row.raw), row.stage);
  }
}

TEST(DezuzaFailure, RawValuesAreExactCaseNames) {
  EXPECT_EQ(failureStageFromRawValue("persistence"), Stage::persistence);
  EXPECT_EQ(failureStageFromRawValue("Persistence"), std::nullopt);
  EXPECT_EQ(failureStageFromRawValue(""), std::nullopt);
  EXPECT_EQ(failureStageFromRawValue("persistence "), std::nullopt);
}

TEST(DezuzaFailure, EqualityIgnoresTheIdentifier) {
  const DezuzaFailure first(Stage::analysis, "The analysis stopped.");
  const DezuzaFailure second(Stage::analysis, "The analysis stopped.");
  // Both were built from the same arguments, so the identifier is what tells them apart.
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, DezuzaFailure(Stage::clipping, "The analysis stopped."));
  EXPECT_NE(first, DezuzaFailure(Stage::analysis, "Another message."));
}

}  // namespace
}  // namespace dedava::dezuza

/*
 * Pins down the wording a user sees when clipping goes wrong, character for character. A table
 * pairs errors built by ClippingError's factories with the kind and full sentence they must carry,
 * and a loop compares both through the error's accessors. A second test calls outdatedReadingText
 * with stored records that differ in one respect at a time, to show which difference makes it
 * blame the reader and which leaves the recording's material as the cause.
 */
#include "clipfinding/clipping_error.h"

#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

TEST(ClippingErrorTest, EachCaseSaysWhatHappenedAndWhatRetryDoes) {
  const struct {
    ClippingError error;
    ClippingError::Kind kind;
    std::string text;
  } cases[] = {
      {ClippingError::manifestCheckpointFailed("the disk is full"), ClippingError::Kind::manifestCheckpointFailed,
       "The project checkpoint failed: the disk is full"},
      {ClippingError::transcriptUnavailable("Talk.mov"), ClippingError::Kind::transcriptUnavailable,
       "The transcript of Talk.mov could not be loaded, so nothing was read. Retry reads it again."},
      {ClippingError::wordTimingsUnavailable("Talk.mov"), ClippingError::Kind::wordTimingsUnavailable,
       "The transcript of Talk.mov contains speech or unread ranges but no usable word timings, so no clips could "
       "be selected. Retry checks the transcript again."},
      {ClippingError::sourceChanged("Talk.mov"), ClippingError::Kind::sourceChanged,
       "Talk.mov or its transcript changed while it was being read, so the reading was discarded. Retry reads the "
       "current material."},
      {ClippingError::staleRecord("Talk.mov"), ClippingError::Kind::staleRecord,
       "The saved reading of Talk.mov was made by an earlier version and needs to be rebuilt. Retry reads it again "
       "and replaces unedited automatic clips. Your own clips, saved edits and curation are kept."},
      {ClippingError::unknownOlderClipOwnership("Talk.mov"), ClippingError::Kind::unknownOlderClipOwnership,
       "The older automatic clips in Talk.mov cannot be safely matched to this reader. They have been kept. Start a "
       "new session from the recording to read it again."},
      {ClippingError::outdatedReading("Whole message."), ClippingError::Kind::outdatedReading, "Whole message."},
      {ClippingError::projectUnavailable(), ClippingError::Kind::projectUnavailable,
       "The project is no longer open, so nothing was read."},
      {ClippingError::sourceUnavailable(), ClippingError::Kind::sourceUnavailable,
       "The source is no longer an analyzed part of the project, so nothing was read."},
  };
  for (const auto& c : cases) {
    // The three accessors must agree on one error. The last check uses EXPECT_STREQ because what()
    // returns a char pointer, and EXPECT_EQ would compare addresses instead of characters.
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.description(), c.text);
    EXPECT_STREQ(c.error.what(), c.text.c_str());
  }
}

TEST(ClippingErrorTest, OutdatedReadingSaysWhetherTheMaterialOrTheReaderChanged) {
  // Starts with a space because it is joined straight onto the first sentence; both causes share
  // this ending.
  const std::string closing =
      " Its clips are kept as they were. Re-read reads it again and replaces the clips you haven't edited; your own "
      "clips, edits and removed clips stay.";
  const auto production = TranscriptReader::Parameters::production();
  TranscriptReader::Record current(Uuid::random(), dedava::testing::sampleServingIdentity());
  current.parameters = production;
  // A copy of the current record with one field changed, so a different message can come from that
  // field alone. The copy below does the same with one reader parameter.
  TranscriptReader::Record olderPrompt = current;
  olderPrompt.promptRevision = "an older prompt";
  TranscriptReader::Record otherParameters = current;
  otherParameters.parameters.maximumRowWords += 1;

  const std::string changed = "Talk.mov's transcript, its speakers or the recorder it plays changed after it was read.";
  const std::string earlier = "Talk.mov was read by an earlier version of Zareve Veduri.";
  // Prompt revision and parameters both match here, so the reader is ruled out and the material is
  // named. The function gets no transcript to compare: it reaches this answer by elimination.
  EXPECT_EQ(ClippingError::outdatedReadingText("Talk.mov", current, production), changed + closing);
  EXPECT_EQ(ClippingError::outdatedReadingText("Talk.mov", olderPrompt, production), earlier + closing);
  EXPECT_EQ(ClippingError::outdatedReadingText("Talk.mov", otherParameters, production), earlier + closing);
}

}  // namespace
}  // namespace dedava::dezuza

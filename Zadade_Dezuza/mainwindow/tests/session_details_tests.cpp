// The session Details values: section title, state symbols, availability
// words with Locate… only when locatable, and the rows' status lines.
#include "mainwindow/dezuza_session_details.h"

#include "session/tests/model_test_support.h"

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {

namespace {

using Details = DezuzaSessionDetails;
using State = DezuzaSourceReport::State;
using Availability = DezuzaRecordingAvailability;

// Each report gets its own random id, which is the key a recording's status is filed under. The
// proposal details keep their default, so a report whose test adds none has an empty list in its
// row.
DezuzaSourceReport detailsReport(const std::string& name, State state) {
  DezuzaSourceReport made;
  made.id = Uuid::random();
  made.displayName = name;
  made.state = std::move(state);
  return made;
}

TEST(SessionDetailsTest, SectionTitleGlyphsAndAvailabilityWords) {
  // The singular is for a count of one; zero takes the plural, just as two does.
  EXPECT_EQ(Details::sectionTitle(0), "Recordings");
  EXPECT_EQ(Details::sectionTitle(1), "Recording");
  EXPECT_EQ(Details::sectionTitle(2), "Recordings");
  EXPECT_EQ(Details::benignStateGlyph(State::clipped(1)).symbol, "checkmark.circle.fill");
  EXPECT_EQ(Details::benignStateGlyph(State::failed("x")).color, ThemeColor::red);
  EXPECT_EQ(Details::benignStateGlyph(State::clipping()).symbol, "scissors");
  EXPECT_EQ(Details::benignStateGlyph(State::noSpeech()).symbol, "speaker.slash");
  // A recording that is in place gets no value at all, not an empty text, so a row has nothing to
  // show for it.
  EXPECT_EQ(Details::availabilityWord(Availability::Kind::present), std::nullopt);
  EXPECT_EQ(Details::availabilityWord(Availability::Kind::differentFile), "Replaced by another file");
  EXPECT_EQ(Details::availabilityWord(Availability::Kind::unreadable), "Can't be read");
  EXPECT_EQ(Details::availabilityWord(Availability::Kind::missing), "Missing");
  EXPECT_EQ(Details::availabilityWord(Availability::Kind::inTrash), "In the Trash");
}

TEST(SessionDetailsTest, RowsFollowReportsAndStatuses) {
  SessionFixture s;
  auto flow = s.attachSession();
  const auto kept = detailsReport("Talk.mov", State::clipped(2));
  auto broken = detailsReport("Other.mov", State::failed("The reader stopped."));
  broken.proposalDetails = {"One proposal was too short."};
  flow->sourceReports.set({kept, broken});
  // Only the failed report gets a status, under its id. The first row therefore covers the case
  // without an entry: no availability word, as the expectation for rows[0] says below.
  flow->recordingStatuses.set(
      {{broken.id, DezuzaRecordingStatus{"Other.mov", "/gone/Other.mov", Availability::missing()}}});
  const auto rows = Details::sourceRows(*s.model, *flow);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, "2 clips");
  EXPECT_FALSE(rows[0].statusIsFailure);
  EXPECT_EQ(rows[0].availability, std::nullopt);
  EXPECT_EQ(rows[0].revealLabel, "Show Talk.mov in File Manager");
  EXPECT_TRUE(rows[0].proposalDetails.empty());
  EXPECT_EQ(rows[1].status, "The reader stopped.");
  EXPECT_TRUE(rows[1].statusIsFailure);
  EXPECT_EQ(rows[1].availability, "Missing");
  // Compared with the model's own answer instead of a fixed value, so the check holds whether or
  // not the fixture's model can locate recordings.
  EXPECT_EQ(rows[1].offersLocate, s.model->canLocateRecordings());
  EXPECT_EQ(rows[1].locateHelp, "Choose where Other.mov is now: the file, or a folder it was copied into.");
  EXPECT_EQ(rows[1].proposalDetails.size(), 1u);
}

}  // namespace
}  // namespace dedava::dezuza::testing

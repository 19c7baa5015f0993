// The Export All record: counts, summary and folder lines, retry texts, the
// current clip's place, and what it tells its observers.

#include "session/dezuza_batch_export.h"
#include "testsupport/scoped_environment.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using State = DezuzaBatchExport::State;
using namespace std::chrono_literals;

// The candidate and its recording both get fresh random identifiers, so clips made with the same
// title still count as different ones.
DezuzaMoment clip(const std::string& title) {
  ClipCandidate candidate;
  candidate.id = Uuid::random();
  candidate.start = 1;
  candidate.end = 9;
  candidate.title = title;
  return DezuzaMoment(Uuid::random(), "Talk", 60, candidate);
}

std::vector<DezuzaMoment> clips(std::size_t count) {
  std::vector<DezuzaMoment> made;
  for (std::size_t index = 0; index < count; ++index) made.push_back(clip("Clip " + std::to_string(index + 1)));
  return made;
}

State exportedInto(const std::string& folder) {
  const fs::path media = fs::path("/out") / folder / "clip.mp4";
  return State::exported(media, {media, fs::path("/out") / folder / "clip.srt"});
}

// The folder reaches the state only through the media path of the record inside the error; the
// folder line and the delivered files are later checked against it.
State unrecordedIn(const std::string& folder) {
  DezuzaExportRecord record;
  record.mediaPath = (fs::path("/out") / folder / "clip.mp4").string();
  record.provenancePath = (fs::path("/out") / folder / "clip.provenance.json").string();
  return State::unrecorded(DezuzaExportLedgerRecordError(record, "/sessions/one", "disk full"), "not recorded");
}

// A record over `states.size()` clips, each given its state.
std::unique_ptr<DezuzaBatchExport> recordWith(const std::vector<State>& states, fs::path destination = "/out/Exports") {
  auto record = std::make_unique<DezuzaBatchExport>(std::move(destination), clips(states.size()));
  // States are matched to clips by position, but setState finds a clip by its identifier, which is
  // random, so it has to be read back from the record's own items.
  for (std::size_t index = 0; index < states.size(); ++index) {
    record->setState(states[index], record->items.get()[index].momentID);
  }
  return record;
}

TEST(BatchExport, MadeWaitingOverTheClipsInOrder) {
  auto moments = clips(3);
  // A clip may have no display title. The item's title is compared with the moment's optional
  // below, so it has to stay empty rather than take a substitute text.
  moments[1].displayTitle.reset();
  const DezuzaBatchExport record("/out/Exports", moments);
  ASSERT_EQ(record.items.get().size(), 3u);
  for (std::size_t index = 0; index < 3; ++index) {
    EXPECT_EQ(record.items.get()[index].momentID, moments[index].id());
    EXPECT_EQ(record.items.get()[index].title, moments[index].displayTitle);
    EXPECT_EQ(record.items.get()[index].state.kind, State::Kind::waiting);
  }
  EXPECT_FALSE(record.isRunning.get());
  EXPECT_EQ(record.currentProgress.get(), std::nullopt);
  EXPECT_EQ(record.retriedAt.get(), std::nullopt);
}

// A clip that was written but not recorded still counts as exported: three exported, one
// unrecorded and one failed give "4 of 5", with the other two facts added behind. Waiting and
// exporting clips lower the first number without appearing as "not exported", as the last case
// shows.
TEST(BatchExport, SummaryLines) {
  const State failed = State::failed("no");
  const State exported = exportedInto("Exports");
  const struct {
    std::vector<State> states;
    std::string summary;
  } cases[] = {
      {{exported}, "1 clip exported"},
      {{exported, exported, exported, exported, exported}, "All 5 clips exported"},
      {{failed}, "0 of 1 clips exported \u00B7 1 not exported"},
      {{exported, exported, exported, unrecordedIn("Exports"), failed},
       "4 of 5 clips exported \u00B7 1 not recorded in the Library \u00B7 1 not exported"},
      {{exported, unrecordedIn("Exports"), unrecordedIn("Exports")},
       "All 3 clips exported \u00B7 2 not recorded in the Library"},
      {{exported, State::exporting(), State::waiting(), State::waiting()}, "1 of 4 clips exported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recordWith(c.states)->summary(), c.summary);
  }
}

// The retry count is the sum of the unrecorded and the not exported clips: 1 and 2 give 3 in the
// third case. The title says what is retried only when all of them are of one sort, and a mixture
// gets the bare number. Cancelled clips count as not exported, while waiting and exporting ones
// are not retried.
TEST(BatchExport, RetryTitlesAndCounts) {
  const State failed = State::failed("no");
  const struct {
    std::vector<State> states;
    std::optional<std::string> title;
    std::int64_t retry, unrecorded, notExported;
  } cases[] = {
      {{unrecordedIn("A"), unrecordedIn("A"), exportedInto("A")}, "Retry Library Recording", 2, 2, 0},
      {{failed, failed, State::cancelled()}, "Retry 3 Not Exported", 3, 0, 3},
      {{unrecordedIn("A"), failed, failed}, "Retry 3", 3, 1, 2},
      {{exportedInto("A"), State::waiting(), State::exporting()}, std::nullopt, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto record = recordWith(c.states);
    EXPECT_EQ(record->retryTitle(), c.title);
    EXPECT_EQ(record->retryCount(), c.retry);
    EXPECT_EQ(record->unrecordedCount(), c.unrecorded);
    EXPECT_EQ(record->notExportedCount(), c.notExported);
  }
}

TEST(BatchExport, FolderLineNamesEachFolderOnceInItemOrder) {
  const auto mixed =
      recordWith({exportedInto("Exports"), unrecordedIn("Old"), exportedInto("Exports"), State::failed("no")});
  EXPECT_EQ(mixed->folderLine(), "Saved to Exports and Old");
  // Unlike the folder line, the list of files is not reduced to distinct entries: Exports appears
  // twice because two items delivered there, and the failed item adds nothing.
  EXPECT_EQ(mixed->deliveredMediaURLs(),
            (std::vector<fs::path>{"/out/Exports/clip.mp4", "/out/Old/clip.mp4", "/out/Exports/clip.mp4"}));
  EXPECT_EQ(recordWith({exportedInto("A"), exportedInto("B"), exportedInto("C")})->folderLine(), "Saved to A, B and C");
  EXPECT_EQ(recordWith({State::failed("no")})->folderLine(), "Nothing was saved to Exports");
  // A path that ends in a slash has an empty filename, so the folder's name must be taken from the
  // part before the slash for this text to come out.
  EXPECT_EQ(recordWith({State::cancelled()}, "/out/Exports/")->folderLine(), "Nothing was saved to Exports");
}

TEST(BatchExport, RetryNoteOnlyAfterARetryThatLeftSomething) {
  // The note shows the time in the user's zone and language, so both are fixed here; under another
  // zone or locale the expected text would differ.
  dedava::testing::ScopedEnvironmentValue zone("TZ", "Europe/Berlin");
  dedava::testing::ScopedEnvironmentValue language("LC_ALL", "en_US.UTF-8");
  // 15:07 in Berlin on the first of January 2026 is 14:07 UTC.
  const auto at = DezuzaBatchExport::TimePoint{} +
                  std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}.time_since_epoch() + 14h + 7min;
  const auto record = recordWith({exportedInto("A"), State::failed("no")});
  EXPECT_EQ(record->retryNote(), std::nullopt) << "no retry yet";
  record->retriedAt.set(at);
  // The character before PM is a narrow no-break space, U+202F, and an ordinary space would not
  // compare equal.
  EXPECT_EQ(record->retryNote(), "Still not exported after the Retry at 3:07\u202fPM.");
  record->isRunning.set(true);
  EXPECT_EQ(record->retryNote(), std::nullopt) << "while a pass runs";
  record->isRunning.set(false);
  record->setState(exportedInto("A"), record->items.get()[1].momentID);
  EXPECT_EQ(record->retryNote(), std::nullopt) << "the retry got every clip through";
}

TEST(BatchExport, AnotherFolderIsOfferedOnlyForFailuresItMightCure) {
  const auto record = recordWith({State::failed("moved"), State::cancelled(), exportedInto("A")});
  // The first clip's failure is marked as lying with its recording, which another folder cannot
  // change. The cancelled clip beside it does not count as a failure, so no folder is offered. In
  // the second record the "disk full" clip is left unmarked, and that one failure is enough for
  // the offer.
  record->recordingFailureIDs.insert(record->items.get()[0].momentID);
  EXPECT_FALSE(record->offersAnotherFolder()) << "only a clip whose recording is unavailable failed";
  const auto other = recordWith({State::failed("moved"), State::failed("disk full")});
  other->recordingFailureIDs.insert(other->items.get()[0].momentID);
  EXPECT_TRUE(other->offersAnotherFolder());
}

TEST(BatchExport, CurrentPositionCountsWithinThePass) {
  const auto record = recordWith({exportedInto("A"), State::failed("no"), State::waiting(), State::failed("no")});
  const auto& items = record->items.get();
  // The pass holds only the items at index 1 and 3, so the position of the last item is counted as
  // 2 and not as 4.
  record->runMomentIDs.set({items[1].momentID, items[3].momentID});
  EXPECT_EQ(record->currentItem(), std::nullopt);
  EXPECT_EQ(record->currentPosition(), std::nullopt);
  record->setState(State::exporting(), items[3].momentID);
  EXPECT_EQ(record->currentItem()->momentID, items[3].momentID);
  EXPECT_EQ(record->currentPosition(), 2) << "the second clip of the retry, fourth of all";
  // Two items are exporting now, and the current one is the first in list order, at index 2. As it
  // is not among the clips of the pass it has no position, even though the item behind it would
  // have one.
  record->setState(State::exporting(), items[2].momentID);  // first exporting item, not in the pass
  EXPECT_EQ(record->currentPosition(), std::nullopt);
}

TEST(BatchExport, SetStateOfAnUnknownClipChangesNothingAndTellsNobody) {
  const auto record = recordWith({State::waiting(), State::waiting()});
  int changes = 0;
  // Only didChange adds to the count, so a notification of another kind would not disturb the
  // numbers. The token must be kept, since the registration lasts no longer than it does.
  auto token = record->observe([&](ObservedChange change) { changes += change == ObservedChange::didChange; });
  record->setState(State::failed("no"), Uuid::random());
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(record->retryCount(), 0);
  record->setState(State::failed("no"), record->items.get()[1].momentID);
  record->isRunning.set(true);
  record->currentProgress.set(DezuzaExportProgress{DezuzaExportProgress::Stage::rendering, 0.5});
  // One change each for the state of a known clip, the running flag and the progress; the unknown
  // identifier before them added none.
  EXPECT_EQ(changes, 3);
  token.reset();
  record->isRunning.set(false);
  // Resetting the token ended the registration, so clearing the running flag no longer reaches the
  // counter.
  EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace dedava::dezuza

// The run record: its first values, which writes its listeners hear of, the
// side effects of writing the phase and the spend, and its derived values.
#include "session/flow.h"

#include "counting_listener.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include "session_clips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

namespace dedava::dezuza {

namespace {

using testing::CountingListener;
using testing::observing;
using Phase = DezuzaFlow::Phase;
using Stage = DezuzaFailure::Stage;
using namespace std::chrono_literals;

// A run record on a clock the test moves.
struct ClockedFlow {
  // Declared before the flow, because members are initialised in this order and the flow already
  // reads the clock while it is constructed. The start is a fixed moment, 56 years of 365 days
  // after the clock's epoch, so times can be compared exactly.
  DezuzaFlow::TimePoint time = DezuzaFlow::TimePoint{} + std::chrono::hours(24 * 365 * 56);
  // The clock captures this, so a ClockedFlow must stay where it was made: a copy or a moved
  // object would go on reading the time of the old one.
  DezuzaFlow flow{{"/recordings/talk.mov"}, std::nullopt, std::nullopt, [this] { return time; }};
};

using testing::sessionClip;

// The reading summary and the speaker flag keep their defaults; these tests need only the ID, the
// name and the state.
DezuzaSourceReport report(const Uuid& id, const std::string& name, DezuzaSourceReport::State state) {
  DezuzaSourceReport result;
  result.id = id;
  result.displayName = name;
  result.state = std::move(state);
  return result;
}

DezuzaSourceEnrichment enrichment(DezuzaEnrichmentState state) {
  DezuzaSourceEnrichment result;
  result.state = std::move(state);
  return result;
}

// Reads through a const reference, so nothing here can change the record between the checks.
TEST(FlowTest, ANewRecord) {
  ClockedFlow clocked;
  const DezuzaFlow& flow = clocked.flow;
  EXPECT_EQ(flow.phase(), Phase::starting);
  // The exact comparison holds because the test's clock stands still until it is moved by hand.
  EXPECT_EQ(flow.startedAt.get(), clocked.time);
  EXPECT_EQ(flow.statusDetail.get(), "Starting…");
  // With no connection notice set, the line is the detail alone.
  EXPECT_EQ(flow.statusLine(), "Starting…");
  EXPECT_EQ(flow.analysisFraction.get(), 0.0) << "measurable from the start, not indeterminate";
  EXPECT_EQ(flow.clippingFraction.get(), 0.0);
  EXPECT_EQ(flow.spendLine(), std::nullopt);
  EXPECT_TRUE(flow.generatedWorkIsAuthorized);
  EXPECT_EQ(flow.droppedURLs, std::vector<std::filesystem::path>{"/recordings/talk.mov"});
  EXPECT_FALSE(flow.failure.get());
  EXPECT_EQ(flow.spend(), DezuzaRunSpend{});
}

// Each row attaches its listeners first, runs its writes on a new record and compares the number
// of changes heard. Writing an equal value must stay silent, so the rows probe what counts as
// equal for each field.
TEST(FlowTest, WritesAndWhatListenersHear) {
  // How many changes a field's listener hears while `write` runs.
  auto heard = [](auto field) {
    // Turns a function that picks a field into a row's listen function. The listener lives only
    // for this call, so its count covers exactly the writes of the row.
    return [field](ClockedFlow& c, std::function<void(ClockedFlow&)> write) {
      CountingListener listener(field(c.flow));
      write(c);
      return listener.count();
    };
  };
  // The phase is observed through a method of the flow and not as a field, so heard() does not fit
  // it.
  auto phaseListener = [](ClockedFlow& c, std::function<void(ClockedFlow&)> write) {
    CountingListener listener([&](auto l) { return c.flow.observePhase(std::move(l)); });
    write(c);
    return listener.count();
  };
  // The listen function gets the write function as an argument, because it must attach its
  // listeners before the writes run and read the count after them.
  const struct {
    const char* name;
    std::function<void(ClockedFlow&)> write;
    std::function<int(ClockedFlow&, std::function<void(ClockedFlow&)>)> listen;
    int expected;
  } cases[] = {
      {"complete written twice",
       [](ClockedFlow& c) {
         // The first write moves the record from starting to complete and is heard; the second
         // changes nothing and is not.
         c.flow.setPhase(Phase::complete);
         c.flow.setPhase(Phase::complete);
       },
       phaseListener, 1},
      {"an idle progress write",
       [](ClockedFlow& c) {
         // These are the values a new record already holds. The three counts are added up, so the
         // expected 0 means that none of the fields reported anything.
         c.flow.importCompleted.set(0);
         c.flow.analysisFraction.set(0.0);
         c.flow.statusDetail.set("Starting…");
       },
       [](ClockedFlow& c, std::function<void(ClockedFlow&)> write) {
         CountingListener imported(observing(c.flow.importCompleted));
         CountingListener fraction(observing(c.flow.analysisFraction));
         CountingListener status(observing(c.flow.statusDetail));
         write(c);
         return imported.count() + fraction.count() + status.count();
       },
       0},
      {"an equal failure with a new ID",
       [](ClockedFlow& c) {
         // The two failures have the same stage and text but different IDs. The ID takes no part
         // in the comparison, so only the first write is heard.
         c.flow.failure.set(DezuzaFailure(Stage::analysis, "It broke."));
         c.flow.failure.set(DezuzaFailure(Stage::analysis, "It broke."));
       },
       heard([](DezuzaFlow& f) { return observing(f.failure); }), 1},
      {"activities differing only in an opening check's clip count",
       [](ClockedFlow& c) {
         // Three writes, two heard: the first one, and the one whose opening check counts 4 clips
         // instead of 3. The repeated write in between is silent.
         DezuzaReaderActivity activity{"Talk.mov", 2, 5,           DezuzaReaderActivity::Step::openingCheck(3),
                                       400,        7, std::nullopt};
         c.flow.readerActivity.set(activity);
         c.flow.readerActivity.set(activity);
         activity.step = DezuzaReaderActivity::Step::openingCheck(4);
         c.flow.readerActivity.set(activity);
       },
       heard([](DezuzaFlow& f) { return observing(f.readerActivity); }), 2},
      {"an unchanged spend still recomposes the line",
       [](ClockedFlow& c) {
         // Assigned directly, so nobody hears of it until the line is composed again. Setting the
         // same spend afterwards does that, even though the spend itself has not changed.
         c.flow.streamed = LLMStreamProgress::Reading{10, 0.5};
         c.flow.setSpend(c.flow.spend());
       },
       [](ClockedFlow& c, std::function<void(ClockedFlow&)> write) {
         CountingListener spend([&](auto l) { return c.flow.observeSpend(std::move(l)); });
         CountingListener line([&](auto l) { return c.flow.observeSpendLine(std::move(l)); });
         write(c);
         // Weights the two counts so that one number tells them apart: 1 is one change of the line
         // and none of the spend, while a change of the spend would add 10.
         return spend.count() * 10 + line.count();
       },
       1},
  };
  // The spend line holds formatted amounts, so the locale is fixed for the rows below.
  dedava::testing::ScopedEnvironmentValue english("LC_ALL", "en_US.UTF-8");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row needs a new record: the idle row, for one, holds only against the first values.
    ClockedFlow clocked;
    EXPECT_EQ(c.listen(clocked, c.write), c.expected);
  }

  // The silently stored equal failure is the new one.
  ClockedFlow clocked;
  const DezuzaFailure older(Stage::analysis, "It broke."), newer(Stage::analysis, "It broke.");
  clocked.flow.failure.set(older);
  // Listeners are not told of this write, but the value is still stored, so get() returns the
  // failure with the newer ID.
  clocked.flow.failure.set(newer);
  EXPECT_EQ(clocked.flow.failure.get()->id, newer.id);
}

// The clock restarts only when a finished run, failed or complete, goes back to a working phase.
// Going on from one working phase to the next keeps the start, and so does moving between the two
// finished phases.
TEST(FlowTest, WritingThePhase) {
  struct Case {
    Phase from;
    Phase to;
    bool restartsTheClock;
  };
  const Case cases[] = {
      {Phase::failed, Phase::clipping, true},     {Phase::complete, Phase::analyzing, true},
      {Phase::analyzing, Phase::clipping, false}, {Phase::failed, Phase::complete, false},
      {Phase::starting, Phase::importing, false}, {Phase::complete, Phase::failed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(DezuzaFlow::label(c.from)) + " to " + std::string(DezuzaFlow::label(c.to)));
    ClockedFlow clocked;
    clocked.flow.setPhase(c.from);
    // Read after the first phase is written, so that only the second write is judged.
    const auto started = clocked.flow.startedAt.get();
    // Moves the clock between the writes; otherwise a restarted time would equal the old one and
    // the rows could not be told apart.
    clocked.time += 90s;
    clocked.flow.setPhase(c.to);
    EXPECT_EQ(clocked.flow.startedAt.get(), c.restartsTheClock ? clocked.time : started);
  }

  // Reaching complete clears the failure's retry time each time.
  ClockedFlow clocked;
  clocked.flow.failureRetryAt.set(clocked.time);
  clocked.flow.setPhase(Phase::complete);
  EXPECT_EQ(clocked.flow.failureRetryAt.get(), std::nullopt);
  // The phase is already complete here. The second write is silent for listeners, as the table of
  // writes shows, but it must still clear the retry time.
  clocked.flow.failureRetryAt.set(clocked.time);
  clocked.flow.setPhase(Phase::complete);
  EXPECT_EQ(clocked.flow.failureRetryAt.get(), std::nullopt);
}

TEST(FlowTest, FailedRecordingsAndRetryNotes) {
  dedava::testing::ScopedEnvironmentValue english("LC_ALL", "en_US.UTF-8");
  // The notes show local time, so both the zone and the locale are fixed.
  dedava::testing::ScopedEnvironmentValue zone("TZ", "Europe/Berlin");
  ClockedFlow clocked;
  DezuzaFlow& flow = clocked.flow;
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random(), d = Uuid::random();
  // Reported in the order b, a; c failed clip finding without a report; d only its analysis.
  flow.sourceReports.set(
      {report(b, "B", DezuzaSourceReport::State::failed("x")), report(a, "A", DezuzaSourceReport::State::clipped(2))});
  // b and a count as failed through these entries. c has no report at all, and d's outdated
  // reading is not a failure, so d needs the list below.
  flow.enrichment.set({{a, enrichment(DezuzaEnrichmentState::failed("Reading failed."))},
                       {b, enrichment(DezuzaEnrichmentState::failed("Reading failed."))},
                       {c, enrichment(DezuzaEnrichmentState::failed("Reading failed."))},
                       {d, enrichment(DezuzaEnrichmentState::outdated("Read by an earlier version."))}});
  flow.analysisFailedSourceIDs.set({d, a});
  // Reported recordings come first, in report order and not in the order of the failed list; then
  // c, and then d. a fails in both places and is still listed once.
  EXPECT_EQ(flow.failedSourceIDs(), (std::vector<Uuid>{b, a, c, d}));
  EXPECT_EQ(flow.outdatedSourceIDs(), std::vector<Uuid>{}) << "d has no report";

  // 15:07 in Berlin on the first of January 2026 is 14:07 UTC.
  const auto retryAt =
      DezuzaFlow::TimePoint{} + std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}.time_since_epoch() + 14h + 7min;
  // The time alone does not show a note: the run must be complete, a recording must still fail,
  // and the run's own failure must permit the retry. The checks below take these conditions away
  // one by one.
  flow.failedSourceRetryAt.set(retryAt);
  EXPECT_EQ(flow.failedSourceRetryNote(), std::nullopt) << "the run is still going";
  flow.setPhase(Phase::complete);
  EXPECT_EQ(flow.failedSourceRetryNote(), "Still failing after the Retry at 3:07\u202fPM.");
  // A failure of the analysis stage withholds the retry of single recordings, and its note with
  // it, although the phase is still complete.
  flow.failure.set(DezuzaFailure(Stage::analysis, "Couldn't read it."));
  EXPECT_FALSE(flow.permitsFailedSourceRetry());
  EXPECT_EQ(flow.failedSourceRetryNote(), std::nullopt);
  // A failure while finding clips leaves the retry of single recordings available.
  flow.failure.set(DezuzaFailure(Stage::clipping, "Couldn't order it."));
  EXPECT_TRUE(flow.permitsFailedSourceRetry());

  flow.failure.set(std::nullopt);
  // b's report still has the failed state. Emptying the enrichment and the failed list is
  // nevertheless enough, so a report's state alone does not count as a failed recording.
  flow.enrichment.set({});
  flow.analysisFailedSourceIDs.set({});
  EXPECT_EQ(flow.failedSourceRetryNote(), std::nullopt) << "nothing fails any more";
  // Only the note is withheld; the stored time stays.
  EXPECT_TRUE(flow.failedSourceRetryAt.get().has_value());

  // The whole run's retry note shows only while the run has failed again.
  flow.failureRetryAt.set(retryAt);
  flow.setPhase(Phase::analyzing);
  EXPECT_EQ(flow.failureRetryNote(), std::nullopt);
  // The failure is set while the phase is still analyzing. The note is checked only after the
  // phase below has become failed as well.
  flow.failure.set(DezuzaFailure(Stage::analysis, "Couldn't read it."));
  flow.setPhase(Phase::failed);
  EXPECT_EQ(flow.failureRetryNote(), "Still failing after the Retry at 3:07\u202fPM.");
}

TEST(FlowTest, StatusAndSpendLines) {
  dedava::testing::ScopedEnvironmentValue english("LC_ALL", "en_US.UTF-8");
  ClockedFlow clocked;
  DezuzaFlow& flow = clocked.flow;
  flow.statusDetail.set("Finding clips…");
  EXPECT_EQ(flow.statusLine(), "Finding clips…");
  // The notice is joined to the detail with a space when the line is read; the detail itself is
  // not rewritten.
  flow.connectionNotice.set("Waiting for the internet connection to reach OpenRouter…");
  EXPECT_EQ(flow.statusLine(), "Finding clips… Waiting for the internet connection to reach OpenRouter…");

  // Composing the line with no spend recorded leaves it absent, not at zero dollars.
  flow.refreshSpendLine();
  EXPECT_EQ(flow.spendLine(), std::nullopt);
  // Recomposes the line by itself, so no refresh is needed before the next check. The balance is
  // read first and the bill comes after it: 10 less 0.30 leaves $9.70.
  flow.changeSpend([&](DezuzaRunSpend& spend) {
    spend.balanceRead(10, clocked.time);
    spend.add(OpenRouterSpend::billed(0.30), clocked.time);
  });
  EXPECT_EQ(flow.spendLine(), "$0.3000 spent so far \u00b7 $9.70 left on OpenRouter");
  // The cost streamed so far is an estimate on top of the billed spend: 0.30 and 0.05 give about
  // $0.3500 spent, and 10 less 0.35 gives about $9.65 left. As a direct assignment it needs the
  // refresh that follows.
  flow.streamed = LLMStreamProgress::Reading{120, 0.05};
  flow.refreshSpendLine();
  EXPECT_EQ(flow.spendLine(), "about $0.3500 spent so far \u00b7 about $9.65 left on OpenRouter");
}

TEST(FlowTest, ClipsStandingForOthersAndShownRanges) {
  ClockedFlow clocked;
  DezuzaFlow& flow = clocked.flow;
  const DezuzaMoment kept = sessionClip("Kept");
  const Uuid a = Uuid::random(), b = Uuid::random(), x = Uuid::random(), y = Uuid::random();
  flow.moments.set({kept});
  // Two chains: a leads over b to the clip that is kept, while x and y stand for each other and
  // never reach a clip. Following the second chain must end with no result instead of running
  // forever.
  flow.momentReplacements = {{a, b}, {b, kept.id()}, {x, y}, {y, x}};
  EXPECT_EQ(flow.survivingMomentID(kept.id()), kept.id());
  EXPECT_EQ(flow.survivingMomentID(a), kept.id()) << "A by B, B by C";
  EXPECT_EQ(flow.survivingMomentID(x), std::nullopt) << "a loop";
  // An ID that is neither a clip nor replaced by one has no survivor.
  EXPECT_EQ(flow.survivingMomentID(Uuid::random()), std::nullopt);

  // Every ordered comparison with NaN is false, so a check that only rejects an end at or before
  // the start would let such a trim through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<std::pair<double, double>> trim;
    DezuzaExportSupport::Range shown;
  };
  // The clip itself runs from 10 to 20. A trim is shown only when its end lies after its start;
  // otherwise the clip's own range comes back unchanged.
  const Case cases[] = {
      {"no saved edit", std::nullopt, {10, 20}},
      {"a saved trim", std::pair{12.5, 18.0}, {12.5, 18}},
      {"an empty trim", std::pair{10.0, 10.0}, {10, 20}},
      {"an inverted trim", std::pair{15.0, 11.0}, {10, 20}},
      {"a trim that is not a number", std::pair{nan, 18.0}, {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<Uuid, DezuzaMomentEdit> edits;
    if (c.trim) {
      DezuzaMomentEdit edit;
      edit.trimStart = c.trim->first;
      edit.trimEnd = c.trim->second;
      edits[kept.id()] = edit;
    }
    // Set in every row, also with an empty map, so the trim of the row before is gone.
    flow.presentationEdits.set(edits);
    EXPECT_EQ(flow.shownRange(kept), c.shown);
  }
}

// Moves one clip through its marks: none, exported, edited since export, exported again, and none.
// The records stay the same after they are set; only files on disk and the saved edit change.
TEST(FlowTest, ExportMarksOverFilesOnDisk) {
  dedava::testing::ScratchFolder folder("flow-exports");
  ClockedFlow clocked;
  DezuzaFlow& flow = clocked.flow;
  const DezuzaMoment moment = sessionClip("Exported");
  const DezuzaMomentEdit edit = DezuzaExportMark::defaultEdit(moment);
  // Writes a real file for the record, so that removing it later changes what fileExists finds.
  // Each record ends at 20 and has the rendering of the default edit, which leaves the start as
  // the only difference in range.
  auto exportOf = [&](const std::string& name, std::int64_t at, double start) {
    DezuzaExportRecord record;
    record.exportedAt = DezuzaFlow::TimePoint(std::chrono::seconds(at));
    record.mediaPath = folder.write(name, "video").string();
    record.provenancePath = record.mediaPath + ".provenance.json";
    record.preset = "vertical";
    record.momentID = moment.id();
    record.exportedStart = start;
    record.exportedEnd = 20;
    record.rendering = DezuzaExportRendering(edit);
    return record;
  };
  // Asks the disk on each call, which is why a removed file counts at once without any write to
  // the flow.
  const DezuzaFlow::FileExists fileExists = [](const std::string& path) { return std::filesystem::exists(path); };
  EXPECT_EQ(flow.exportMark(moment, fileExists), std::nullopt);
  EXPECT_EQ(flow.shownExport(moment, fileExists), std::nullopt);

  // Two matching exports at the same time, and an older one of another range.
  const DezuzaExportRecord first = exportOf("first.mp4", 2000, 10);
  const DezuzaExportRecord twin = exportOf("twin.mp4", 2000, 10);
  const DezuzaExportRecord older = exportOf("older.mp4", 1000, 12);
  // The older record is put first, so the choice of the first of the twins below cannot come from
  // list position alone: the later time wins, and only between equal times does the earlier place
  // decide.
  flow.exportRecords.set({older, first, twin});
  EXPECT_EQ(flow.exportMark(moment, fileExists), DezuzaExportMark::Kind::exported);
  EXPECT_EQ(flow.shownExport(moment, fileExists)->id, first.id) << "of equal times the first stays";

  std::filesystem::remove(first.mediaPath);
  EXPECT_EQ(flow.shownExport(moment, fileExists)->id, twin.id);
  std::filesystem::remove(twin.mediaPath);
  // The only file left was exported from 12 to 20 while the clip is shown from 10 to 20, so the
  // mark changes, but that export can still be shown.
  EXPECT_EQ(flow.exportMark(moment, fileExists), DezuzaExportMark::Kind::editedSinceExport);
  EXPECT_EQ(flow.shownExport(moment, fileExists)->id, older.id);

  // The saved edit now matches the older export's range.
  DezuzaMomentEdit trimmed = edit;
  // The rest of the default edit is kept, so the range becomes 12 to 20 and agrees with the older
  // export again.
  trimmed.trimStart = 12;
  flow.presentationEdits.set({{moment.id(), trimmed}});
  EXPECT_EQ(flow.exportMark(moment, fileExists), DezuzaExportMark::Kind::exported);
  std::filesystem::remove(older.mediaPath);
  EXPECT_EQ(flow.exportMark(moment, fileExists), std::nullopt) << "no export left on disk";
  EXPECT_EQ(flow.shownExport(moment, fileExists), std::nullopt);
}

TEST(FlowTest, RecordingCountAndProblemNotes) {
  ClockedFlow clocked;
  DezuzaFlow& flow = clocked.flow;
  // The number of picks stands in until there are reports. After that the reports count, even when
  // they are fewer: 3 becomes 1.
  flow.pickedRecordingCount.set(3);
  EXPECT_EQ(flow.recordingCount(), 3);
  flow.sourceReports.set({report(Uuid::random(), "A", DezuzaSourceReport::State::clipPending())});
  EXPECT_EQ(flow.recordingCount(), 1);

  // Notes as given: the same note given twice shows twice.
  flow.problemMessages.set({"A project line."});
  // Attached after the first line is set, so the counts below cover only the notes. They add up
  // over the whole test: 2, then 3, then 4.
  CountingListener listener(observing(flow.problemMessages));
  flow.appendProblemNote("A note.");
  flow.appendProblemNote("A note.");
  EXPECT_EQ(flow.problemMessages.get(), (std::vector<std::string>{"A project line.", "A note.", "A note."}));
  // The appended notes are kept in a list of their own as well, without the project line, which
  // was set directly.
  EXPECT_EQ(flow.appendedProblemNotes, (std::vector<std::string>{"A note.", "A note."}));
  EXPECT_EQ(listener.count(), 2);

  // A caller that may give its note again gives it once while it is listed.
  flow.appendProblemNoteOnce("Another note.");
  flow.appendProblemNoteOnce("Another note.");
  // This note was given by the plain call and is still listed, so nothing is added. Of the three
  // calls here just the first is heard.
  flow.appendProblemNoteOnce("A note.");
  EXPECT_EQ(flow.appendedProblemNotes, (std::vector<std::string>{"A note.", "A note.", "Another note."}));
  EXPECT_EQ(flow.problemMessages.get(),
            (std::vector<std::string>{"A project line.", "A note.", "A note.", "Another note."}));
  EXPECT_EQ(listener.count(), 3);

  // A note taken back leaves with every copy of it; one never given changes nothing.
  flow.takeBackProblemNote("A note.");
  flow.takeBackProblemNote("No such note.");
  EXPECT_EQ(flow.appendedProblemNotes, std::vector<std::string>{"Another note."});
  EXPECT_EQ(flow.problemMessages.get(), (std::vector<std::string>{"A project line.", "Another note."}));
  EXPECT_EQ(listener.count(), 4);
}

}  // namespace
}  // namespace dedava::dezuza

/*
 * Runs the whole timeline export against real recordings in a scratch session and inspects what it
 * leaves behind. A test opens a session, may change the session, the stored edits or the media
 * tools, then calls run or failure. It then looks at the destination folder, the provenance
 * sidecar, the history and requests noted by FileSession, the call counts of CountingTools and the
 * timing records in the package. Table tests rebuild folders and session for each case, so a case
 * must not depend on the one before. The last test checks the clip order alone, without files.
 */
#include "foundation/json_codec.h"
#include "timelineexport/timeline_export.h"

#include "project/processing_timeline.h"
#include "rendering/export_result.h"
#include "testsupport/scratch_folder.h"
#include "timelineexport/tests/file_session.h"
#include "testsupport/camera_media.h"
#include "timelineexport/timeline_provenance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <stop_token>

namespace dedava {
namespace {

using namespace dedava::testing;
using Provenance = DezuzaTimelineExportProvenance;
namespace camera = dedava::testing::camera;

// Common start of the published file names. The session folder, the project and the package are
// all called "Studio Talk" here, so these tests do not tell which of them the name is taken from.
const std::string stem = "Studio Talk timeline";

class TimelineExportTest : public ::testing::Test {
 public:
  fs::path root;
  fs::path sessionFolder;
  fs::path exportsFolder;
  FileSession session;
  CountingTools counting;
  std::stop_source stop;

  // Table tests call this again for every case to get new folders. It sets only the chooser's
  // answer in the session and resets neither the counters nor the stop source, so a loop that
  // changes those has to renew them itself.
  void SetUp() override {
    root = freshTestFolder("timeline-export");
    sessionFolder = root / "Studio Talk";
    exportsFolder = root / "Exports";
    fs::create_directories(sessionFolder);
    fs::create_directories(exportsFolder);
    session.chooserAnswer = exportsFolder;
  }
  void TearDown() override { fs::remove_all(root); }

  // The recording is a copy inside the session folder, so a test may delete it without harming the
  // media it was made from. The name must be new in that folder, because copy_file refuses to
  // overwrite.
  SourceAsset addRecording(const fs::path& media, const std::string& name) {
    fs::path copy = sessionFolder / name;
    fs::copy_file(media, copy);
    return SourceAsset::inspect(copy, TaskContext{});
  }

  // Writes the session's package and takes the project read back from it.
  void openSession(std::vector<SourceAsset> recordings) {
    // Needs at least one recording, since front() of an empty vector is undefined. The reference
    // is to an element, not to the vector, so it stays valid when the vector is moved in the call
    // below.
    const SourceAsset& first = recordings.front();
    Project project = Project::make(Uuid::random(), "Studio Talk", first.url, first.contentHash, first.kind,
                                    first.duration, TimePoint(std::chrono::seconds(1'700'000'000)),
                                    std::move(recordings), std::nullopt, {}, {}, Project::PackageProvenance::user,
                                    std::nullopt);
    fs::path package = sessionFolder / "Studio Talk.dedavaproj";
    fs::create_directories(package);
    DedavaProjectPackage::write(project, package, false);
    session.packageURL = package;
    // Tests see the project as it was stored. What they later change through recording() alters
    // only this copy in memory, not the package on disk, which is how a stored hash or length is
    // made to disagree with the file.
    session.project = DedavaProjectPackage::read(package);
  }

  // Refers into the session's current project, so it must not be kept once the session is
  // replaced. Throws when the index is out of range or no recording is there.
  SourceAsset& recording(std::size_t index) { return session.project->sourceAssets.at(index); }

  // A video and a mono recording; the clip list holds the voice clip, then a
  // video clip proposed at 1–4 s and trimmed to 7–10.5 s, then an untrimmed
  // video clip at 5–8 s.
  void openThreeClipSession() {
    // The order here sets the order on the timeline: talk.mov is recording 0 and voice.m4a
    // recording 1, although the voice clip comes first in the clip list.
    openSession({addRecording(talkVideo(), "talk.mov"), addRecording(voiceAudio(), "voice.m4a")});
    session.moments = {moment(recording(1), 2, 6, "Voice", std::nullopt), moment(recording(0), 1, 4, "Trimmed"),
                       moment(recording(0), 5, 8, std::nullopt)};
    // This clip's candidate has no title, so moment() left the shown title empty, and a clip
    // without a shown title is refused. Setting only the shown one also proves that the export
    // does not go back to the candidate's.
    session.moments[2].displayTitle = "Shown Plain";
    // Only the second clip has a saved edit. Its trim moves its start from 1 s to 7 s, past the
    // plain clip's 5 s, so that sorting by the proposed start and by the effective start give
    // different orders.
    saveMomentEdits({{session.moments[1].id().text(), trimmed(7, 10.5)}}, sessionFolder);
  }
  // These three name places in the clip list, not on the timeline, and need openThreeClipSession
  // to have run.
  const DezuzaMoment& voiceClip() const { return session.moments[0]; }
  const DezuzaMoment& trimmedClip() const { return session.moments[1]; }
  const DezuzaMoment& plainClip() const { return session.moments[2]; }

  DezuzaTimelineExportResult run(const std::optional<fs::path>& destination = std::nullopt,
                                 const TimelineExportTools* tools = nullptr) {
    // The context carries the fixture's stop token, so a tool replaced by a test can cancel the
    // very export that is calling it.
    TaskContext context;
    context.stopToken = stop.get_token();
    return exportTimeline(session, destination, context, tools ? *tools : counting.tools);
  }

  // The error text of a run that must fail.
  std::string failure(const std::optional<fs::path>& destination = std::nullopt,
                      const TimelineExportTools* tools = nullptr) {
    // Cancellation arrives here as an exception like other failures, so its text can be compared
    // in the same way. An export that succeeds is reported as a test failure, and the empty text
    // returned then is only a filler.
    try {
      run(destination, tools);
    } catch (const std::exception& error) {
      return error.what();
    }
    ADD_FAILURE() << "the export succeeded";
    return {};
  }

  // Reads every entry of the package's timing folder. A session without a package, or a package
  // without that folder, gives an empty list and not an error.
  std::vector<ProcessingTimeline::Record> timingRecords() const {
    std::vector<ProcessingTimeline::Record> records;
    if (!session.packageURL) return records;
    fs::path folder = ProcessingTimeline::directory(*session.packageURL);
    for (const auto& name : folderEntries(folder)) {
      records.push_back(ProcessingTimeline::Record::fromJson(parseJson(fileContents(folder / name)), JsonPath(name)));
    }
    return records;
  }
};

// Sorted the same way as folderEntries, so the two lists can be compared directly.
std::vector<std::string> names(const std::vector<std::string>& suffixes) {
  std::vector<std::string> files;
  for (const auto& suffix : suffixes) files.push_back(stem + suffix);
  std::sort(files.begin(), files.end());
  return files;
}

Provenance readSidecar(const fs::path& file) {
  return Provenance::fromJson(parseJson(fileContents(file)), JsonPath(file.filename().string()));
}

TEST_F(TimelineExportTest, PublishesTheSessionAsOneTimelineInRecordingThenStartOrder) {
  openThreeClipSession();
  auto result = run();

  EXPECT_EQ(folderEntries(exportsFolder), names({".fcpxml", ".xml", ".edl", ".provenance.json"}));
  EXPECT_EQ(result.fcpxmlURL, exportsFolder / (stem + ".fcpxml"));
  EXPECT_EQ(result.xmlURL, exportsFolder / (stem + ".xml"));
  EXPECT_EQ(result.edlURL, exportsFolder / (stem + ".edl"));
  EXPECT_EQ(result.provenanceURL, exportsFolder / (stem + ".provenance.json"));
  EXPECT_FALSE(result.xmlLeftOutReason.has_value());
  EXPECT_FALSE(result.edlLeftOutReason.has_value());
  EXPECT_EQ(result.cutCount, 3);
  EXPECT_DOUBLE_EQ(result.timelineFPS, 30000.0 / 1001.0);
  EXPECT_TRUE(result.edlDropFrame);

  // By recording, then by the saved trim's start: the trimmed clip now starts after the plain one.
  Provenance sidecar = readSidecar(result.provenanceURL);
  // By recording first, then by effective start: 5 s and 7 s in talk.mov, then 2 s in voice.m4a.
  // The voice clip starts earliest but belongs to the second recording.
  std::vector<Provenance::Cut> expectedCuts{Provenance::Cut::make(plainClip().candidate, "talk.mov", 5, 8),
                                            Provenance::Cut::make(trimmedClip().candidate, "talk.mov", 7, 10.5),
                                            Provenance::Cut::make(voiceClip().candidate, "voice.m4a", 2, 6)};
  EXPECT_EQ(sidecar.cuts, expectedCuts);
  EXPECT_EQ(std::vector<bool>({sidecar.cuts[0].userTrimmed, sidecar.cuts[1].userTrimmed}),
            std::vector<bool>({false, true}));
  EXPECT_EQ(sidecar.exportedAt, counting.tools.now());
  EXPECT_EQ(sidecar.timelineName, "Studio Talk timeline");
  EXPECT_EQ(sidecar.fcpxmlFileName, stem + ".fcpxml");
  EXPECT_EQ(sidecar.xmlFileName, stem + ".xml");
  EXPECT_EQ(sidecar.edlFileName, stem + ".edl");
  EXPECT_TRUE(sidecar.edlDropFrame);
  std::string fcpxml = fileContents(result.fcpxmlURL);
  auto plainAt = fcpxml.find("Shown Plain");
  auto trimmedAt = fcpxml.find("Shown Trimmed");
  auto voiceAt = fcpxml.find("Shown Voice");
  // A text that is not found gives npos, the largest value there is. The chain of strict
  // comparisons therefore fails if any of the three titles is missing, as well as when they are
  // out of order.
  EXPECT_TRUE(plainAt < trimmedAt && trimmedAt < voiceAt && voiceAt != std::string::npos) << fcpxml;
  // The plain clip starts 5 s into a recording whose timecode begins at 01:00:00;00. At 29.97 fps
  // that is 149.85 frames, so frame 150, which reads 01:00:05;00.
  EXPECT_NE(fileContents(*result.edlURL).find("01:00:05;00"), std::string::npos) << "the recording's timecode";

  ASSERT_EQ(session.history.size(), 1u);
  const DezuzaExportRecord& entry = session.history[0];
  EXPECT_EQ(entry.kind, DezuzaExportRecord::Kind::timeline);
  EXPECT_EQ(entry.momentTitle, "Timeline (3 cuts)");
  EXPECT_EQ(entry.sourceName, "talk.mov, voice.m4a");
  EXPECT_EQ(entry.preset, "timeline");
  EXPECT_EQ(entry.mediaPath, result.fcpxmlURL.string());
  EXPECT_EQ(entry.xmlPath, result.xmlURL->string());
  EXPECT_EQ(entry.edlPath, result.edlURL->string());
  EXPECT_EQ(entry.provenancePath, result.provenanceURL.string());
  // A timeline entry stands for no single clip, so it has no clip id and no subtitles, and its
  // exported range stays 0 to 0.
  EXPECT_FALSE(entry.srtPath || entry.momentID);
  EXPECT_EQ(std::make_pair(entry.exportedStart, entry.exportedEnd), std::make_pair(0.0, 0.0));

  EXPECT_TRUE(session.keptAwakeOnce());
  using Request = std::pair<std::string, std::string>;
  EXPECT_EQ(session.chooserRequests,
            (std::vector<Request>{{"Export Timeline", "Choose a folder for the timeline of all 3 clips."}}));
  EXPECT_EQ(session.revealed, std::vector<std::vector<fs::path>>{result.outputURLs()});
  ASSERT_TRUE(session.presentationEdits.has_value());
  // One trim was saved, so one edit is handed back for display; clips without a saved edit get no
  // entry.
  EXPECT_EQ(session.presentationEdits->size(), 1u);

  // Two of the three clips come from talk.mov, yet each file is inspected, checked and probed
  // once. The work goes by recording, not by clip.
  std::map<fs::path, int> once{{recording(0).url, 1}, {recording(1).url, 1}};
  EXPECT_EQ(counting.inspected, once);
  EXPECT_EQ(counting.checked, once);
  EXPECT_EQ(counting.probed, once);

  auto records = timingRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].stage, "export.clip-timeline");
  EXPECT_EQ(records[0].termination, ProcessingTimeline::Termination::returned);
}

// Published files are for an editor or a colleague under another user:
// under umask 022 each has mode 0644, not the owner-only mode of private files.
TEST_F(TimelineExportTest, PublishedFilesGetTheOrdinaryModeOfNewFiles) {
  openThreeClipSession();
  // The umask belongs to the whole process, so the earlier one is put back right after the run,
  // before any check can end the test.
  const mode_t earlier = ::umask(022);
  auto result = run();
  ::umask(earlier);
  ASSERT_EQ(result.outputURLs().size(), 4u);
  for (const auto& file : result.outputURLs()) {
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
    // The mask drops the file type and keeps the permission and special bits. New files asked for
    // with 0666 under umask 022 end up as 0644.
    EXPECT_EQ(status.st_mode & 07777, 0644u) << file.filename();
  }
}

TEST_F(TimelineExportTest, TimingRecordOnlyInAnAuthorizedPackageAndEditsOnlyFromAPackage) {
  struct Case {
    std::string name;
    bool authorized;
    bool withPackage;
    std::vector<double> exportedStarts;  // in timeline order
    std::size_t historyEntries;
  };
  // Lack of authorization stops only the timing record: the saved trim still applies, giving
  // starts 5, 7, 2, and the history gets its entry. Without a package the edits are not loaded, so
  // the second clip keeps its proposed start of 1 s and comes before the plain one.
  const std::vector<Case> cases{
      {"unauthorized package", false, true, {5, 7, 2}, 1},
      {"no package: own bounds, no history", true, false, {1, 5, 2}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    openThreeClipSession();
    session.generatedWorkIsAuthorized = c.authorized;
    // Kept before the session forgets its package, because the check below looks into the package
    // on disk in both cases.
    fs::path package = *session.packageURL;
    if (!c.withPackage) session.packageURL.reset();
    auto result = run();
    std::vector<double> starts;
    for (const auto& cut : readSidecar(result.provenanceURL).cuts) starts.push_back(cut.exportedStart);
    EXPECT_EQ(starts, c.exportedStarts);
    EXPECT_EQ(session.history.size(), c.historyEntries);
    EXPECT_EQ(session.presentationEdits.has_value(), c.withPackage);
    EXPECT_FALSE(fs::exists(ProcessingTimeline::directory(package)));
    session = FileSession();
    session.chooserAnswer = exportsFolder;
  }
}

TEST_F(TimelineExportTest, DestinationFromTheArgumentTheOverrideOrTheUserWhoAloneSeesTheFiles) {
  struct Case {
    std::string name;
    std::optional<std::string> argument;
    std::optional<std::string> configured;
    std::string expectedFolder;
    bool asksAndReveals;
  };
  // The first case sets both the argument and the override, so it shows which one wins. The
  // chooser would answer in every case, so the request count tells whether it was asked. The given
  // folders do not exist beforehand and have to be made, parents included.
  const std::vector<Case> cases{
      {"argument wins over the override", "Given/Deep", "Configured", "Given/Deep", false},
      {"override made when missing", std::nullopt, "Configured/Timelines", "Configured/Timelines", false},
      {"the user chooses", std::nullopt, std::nullopt, "Exports", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    openThreeClipSession();
    std::optional<fs::path> argument;
    if (c.argument) argument = root / *c.argument;
    if (c.configured) session.destinationOverride = root / *c.configured;
    auto result = run(argument);
    EXPECT_EQ(result.fcpxmlURL.parent_path(), root / c.expectedFolder);
    EXPECT_EQ(folderEntries(root / c.expectedFolder).size(), 4u);
    EXPECT_EQ(session.chooserRequests.size(), c.asksAndReveals ? 1u : 0u);
    EXPECT_EQ(session.revealed.size(), c.asksAndReveals ? 1u : 0u);
    session = FileSession();
    session.chooserAnswer = exportsFolder;
  }
}

TEST_F(TimelineExportTest, FormatsThatCannotCarryTheRateAreLeftOutWithTheirReasons) {
  // At 12.5 fps only the FCPXML can be written. The other two formats are left out without failing
  // the export, and each reason must reach the result, its report and the sidecar in the same
  // words.
  openSession({addRecording(slowVideo(), "slow.mp4")});
  session.moments = {moment(recording(0), 1, 4, "Slow")};
  auto result = run();

  EXPECT_EQ(folderEntries(exportsFolder), names({".fcpxml", ".provenance.json"}));
  ASSERT_TRUE(result.xmlLeftOutReason && result.edlLeftOutReason);
  EXPECT_FALSE(result.xmlURL || result.edlURL);
  EXPECT_FALSE(result.edlDropFrame);
  EXPECT_EQ(result.outputURLs(), (std::vector<fs::path>{result.fcpxmlURL, result.provenanceURL}));
  EXPECT_EQ(result.userReport(), "1 cut \u2192 " + stem +
                                     ".fcpxml (+ provenance sidecar). Open the FCPXML in Final Cut Pro or DaVinci "
                                     "Resolve. No Premiere XML was written: " +
                                     *result.xmlLeftOutReason + " No EDL was written: " + *result.edlLeftOutReason);

  Provenance sidecar = readSidecar(result.provenanceURL);
  EXPECT_EQ(sidecar.xmlLeftOutReason, result.xmlLeftOutReason);
  EXPECT_EQ(sidecar.edlLeftOutReason, result.edlLeftOutReason);
  EXPECT_FALSE(sidecar.xmlFileName || sidecar.edlFileName);

  ASSERT_EQ(session.history.size(), 1u);
  EXPECT_FALSE(session.history[0].xmlPath || session.history[0].edlPath);
  EXPECT_EQ(session.history[0].momentTitle, "Timeline (1 cut)");
  // With a single clip the request says "the clip", without a number.
  EXPECT_EQ(session.chooserRequests.at(0).second, "Choose a folder for the timeline of the clip.");
}

TEST_F(TimelineExportTest, RefusalsBeforeTheFolderNeverAskForOne) {
  struct Case {
    std::string name;
    std::function<void(TimelineExportTest&)> change;
    std::function<std::string(TimelineExportTest&)> expected;
  };
  // The shared ending of both messages for an unsaved edit. What comes before it is the editor's
  // own reason, or a general sentence when the editor gives none.
  const std::string unsaved =
      " The timeline would cut that clip at its older trim, so nothing was exported. Retry Save in the clip, then "
      "export again.";
  // The expected text is a function because several messages contain a clip id or file path that
  // exists only once the case's session is open. Each change breaks one thing in a session that
  // would otherwise export.
  const std::vector<Case> cases{
      {"leaving the session", [](auto& t) { t.session.leaving = true; }, [](auto&) { return "Export cancelled."; }},
      {"no flow", [](auto& t) { t.session.hasFlow = false; },
       [](auto&) { return "Export is available once there are clips."; }},
      {"no project", [](auto& t) { t.session.project.reset(); },
       [](auto&) { return "Export is available once there are clips."; }},
      {"no clips", [](auto& t) { t.session.moments.clear(); },
       [](auto&) { return "There are no clips to place on a timeline yet."; }},
      {"unsaved edit with the editor's reason",
       [](auto& t) {
         t.session.editsSaved = false;
         t.session.blockedReason = "The latest edit is not saved yet: the disk is full.";
       },
       [&](auto&) { return "The latest edit is not saved yet: the disk is full." + unsaved; }},
      {"unsaved edit without a reason", [](auto& t) { t.session.editsSaved = false; },
       [&](auto&) { return "The latest clip edit is not saved yet." + unsaved; }},
      {"clip without a title", [](auto& t) { t.session.moments[2].displayTitle.reset(); },
       [](auto& t) {
         return "Clip " + t.plainClip().id().text() +
                " has no title, so its edit record is incomplete. Re-edit the source. Nothing was exported.";
       }},
      {"recording gone from the project", [](auto& t) { t.session.moments[0].sourceAssetID = Uuid::random(); },
       [](auto&) { return "The clip's source file is no longer part of this project."; }},
      {"recording file missing", [](auto& t) { fs::remove(t.recording(1).url); },
       [](auto& t) {
         return "The original recording is missing at " + t.recording(1).url.string() + ". Restore it and retry.";
       }},
      {"separate production audio",
       [](auto& t) {
         SourceAsset& video = t.recording(0);
         // All three fields describe a video whose sound comes from another recording, here
         // voice.m4a shifted by 0.25 s. The export refuses this instead of falling back to the
         // camera's own sound.
         video.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selected;
         video.defaultAudioSourceAssetID = t.recording(1).id;
         video.defaultAudioSourceOffset = 0.25;
       },
       [](auto&) {
         return "talk.mov uses a separate synchronized audio recording, which timeline export cannot currently "
                "preserve. Export rendered clips to keep the selected audio. Nothing was exported.";
       }},
      {"recording changed since analysis", [](auto& t) { t.recording(0).contentHash = std::string(64, '0'); },
       [](auto& t) {
         return "talk.mov has changed since this session analysed it: the file at " + t.recording(0).url.string() +
                " is not the same recording, so the clip times and transcript no longer line up with it. Put the "
                "original file back and export again, or start a new session from the changed file. Nothing was "
                "exported.";
       }},
      {"unreadable clip edits",
       [](auto& t) { saveMomentEdits({{"clip-1", trimmed(1, 3)}}, t.sessionFolder); },
       [](auto&) { return "moment-edits.json has a non-UUID moment key: clip-1"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    openThreeClipSession();
    c.change(*this);
    EXPECT_EQ(failure(), c.expected(*this));
    // A refusal comes before the folder is asked for, before keep-awake begins and before ffprobe
    // runs. Inspecting the recordings is not ruled out here, since some refusals depend on the
    // state of the files.
    EXPECT_TRUE(session.chooserRequests.empty());
    EXPECT_TRUE(session.keepAwakeReasons.empty());
    EXPECT_TRUE(counting.probed.empty());
    EXPECT_TRUE(folderEntries(exportsFolder).empty());
    // The next case starts from a default session, so flags, edits and noted requests of this one
    // do not carry over.
    session = FileSession();
    session.chooserAnswer = exportsFolder;
    counting.reset();
  }
}

TEST_F(TimelineExportTest, FailuresAfterTheFolderLeaveTheDestinationAsItWas) {
  using Termination = ProcessingTimeline::Termination;
  struct Case {
    std::string name;
    std::function<void(TimelineExportTest&, TimelineExportTools&)> change;
    std::string expected;
    bool keptAwake;
    Termination termination;
    int videoProbes;
  };
  const std::string cancelled = CancelledError().what();
  // The columns show how far each case gets. Dismissing the chooser ends before keep-awake begins.
  // Unknown audio fails before any probe of the video, while the short trim, 5.8 - 5 = 0.8 s,
  // fails after one. A cancelled export is recorded as cancelled, but a dismissed chooser as
  // threw, although its message also speaks of cancelling.
  const std::vector<Case> cases{
      {"folder chooser dismissed", [](auto& t, auto&) { t.session.chooserAnswer.reset(); }, "Export cancelled.", false,
       Termination::threw, 0},
      {"trim of 0.8 s",
       [](auto& t, auto&) { saveMomentEdits({{t.plainClip().id().text(), trimmed(5, 5.8)}}, t.sessionFolder); },
       "The trimmed range is not exportable \u2014 it must be at least 1 second inside the source.", true,
       Termination::threw, 1},
      {"audio presence unknown",
       [](auto&, auto& tools) {
         // The capture copies the current function before the assignment replaces it. The new one
         // can therefore call the counting tool, and through it the real one, without calling
         // itself.
         tools.inspect = [inspect = tools.inspect](const fs::path& url, const std::stop_token& token) {
           MediaFile file = inspect(url, token);
           // An empty value means not known, which differs from false, a file known to have no
           // sound.
           file.hasAudio.reset();
           return file;
         };
       },
       "Could not determine whether talk.mov carries an audio stream, so its timeline tracks cannot be written "
       "honestly. Nothing was exported.",
       true, Termination::threw, 0},
      {"unreadable start timecode",
       [](auto&, auto& tools) {
         tools.probe = [probe = tools.probe](const fs::path& url, const std::stop_token& token) {
           FFmpegTool::ProbeResult result = probe(url, token);
           // Only the video gets the unreadable timecode, so the message has to name talk.mov.
           if (result.hasVideo) result.startTimecode = "1 o'clock";
           return result;
         };
       },
       "talk.mov reports its start timecode as \u201C1 o'clock\u201D, which cannot be read as HH:MM:SS:FF, so an "
       "editor could not line the timeline up with the media. Nothing was exported.",
       true, Termination::threw, 1},
      {"cancelled while ffprobe runs",
       [](auto& t, auto& tools) {
         tools.probe = [&t, probe = tools.probe](const fs::path& url, const std::stop_token& token) {
           // The stop is requested before the real probe is called. The probe is still counted,
           // which is why this case expects 1.
           t.stop.request_stop();
           return probe(url, token);
         };
       },
       cancelled, true, Termination::cancelled, 1},
      {"cancelled once the files are staged",
       [](auto& t, auto& tools) {
         // Runs when the staging folder is complete but nothing has been published. A stop at this
         // point must still leave the destination empty.
         tools.staged = [&t](const fs::path& staging) {
           // The four files, beside the staging's owner marker.
           std::vector<std::string> staged = names({".fcpxml", ".xml", ".edl", ".provenance.json"});
           // A dot sorts before the "S" of the file names, so putting the marker in front keeps
           // the list sorted as folderEntries returns it.
           staged.insert(staged.begin(), ".dedava-owner.pid");
           EXPECT_EQ(folderEntries(staging), staged);
           t.stop.request_stop();
         };
       },
       cancelled, true, Termination::cancelled, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A stop once requested cannot be withdrawn, so each case needs a new source. Otherwise the
    // case after a cancelled one would begin already cancelled.
    stop = std::stop_source();
    openThreeClipSession();
    // Changes go into a copy, so a replaced tool is gone in the next case. The copied functions
    // still count into the shared counters.
    TimelineExportTools tools = counting.tools;
    c.change(*this, tools);
    EXPECT_EQ(failure(std::nullopt, &tools), c.expected);
    EXPECT_TRUE(folderEntries(exportsFolder).empty());
    EXPECT_EQ(session.keptAwakeOnce(), c.keptAwake);
    // However the export ends, each keep-awake that was begun has been ended. With the chooser
    // dismissed both counts are 0.
    EXPECT_EQ(session.keepAwakeReasons.size(), session.keepAwakeEnded.size());
    EXPECT_TRUE(session.history.empty() && session.revealed.empty());
    // A file that was never probed has no entry yet; the lookup adds one with 0, which is the
    // number expected for it.
    EXPECT_EQ(counting.probed[recording(0).url], c.videoProbes);
    auto records = timingRecords();
    // Every one of these failures leaves exactly one timing record, even when the user dismissed
    // the chooser.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].termination, c.termination);
    session = FileSession();
    session.chooserAnswer = exportsFolder;
    counting.reset();
  }
}

TEST_F(TimelineExportTest, AFailedHistoryEntryKeepsTheFilesAndShowsNothing) {
  openThreeClipSession();
  session.historyFailure =
      "Zareve Veduri doesn't have permission to update this session's export history in your Library.";
  try {
    run();
    FAIL() << "the export succeeded";
  } catch (const DezuzaExportLedgerRecordError& error) {
    EXPECT_EQ(error.record().momentTitle, "Timeline (3 cuts)");
    // The container is the folder that holds the package, here the session folder, and not the
    // export destination. A retry needs it to find the history.
    EXPECT_EQ(error.containerURL(), sessionFolder);
    EXPECT_EQ(error.errorDescription(),
              "The timeline files are saved in " + exportsFolder.string() +
                  ", but recording this export in the Library failed: " + *session.historyFailure +
                  "\n\nRetry Library Recording saves the existing export record without exporting the files again.");
  }
  // The files were already published when the history entry failed, and they stay. They are not
  // revealed, because the run ends with the error.
  EXPECT_EQ(folderEntries(exportsFolder), names({".fcpxml", ".xml", ".edl", ".provenance.json"}));
  EXPECT_TRUE(session.revealed.empty());
  EXPECT_TRUE(session.keptAwakeOnce());
}

// The writers check a cut against the length of the file as inspected; the
// stored length may be a little longer and still pass as the same recording.
TEST_F(TimelineExportTest, AClipEndingAtTheRecordingsEndExportsThoughItsStoredLengthIsLonger) {
  openSession({addRecording(talkVideo(), "talk.mov")});
  double inspected = MediaFile::inspect(recording(0).url).duration;
  // The stored length is 0.03 s more than the file's, a little under one frame at 29.97 fps (about
  // 0.033 s), and the clip below is proposed up to that stored end.
  recording(0).duration = inspected + 0.03;
  session.moments = {moment(recording(0), 9, inspected + 0.03, "Ending")};
  auto result = run();
  Provenance sidecar = readSidecar(result.provenanceURL);
  ASSERT_EQ(sidecar.cuts.size(), 1u);
  EXPECT_EQ(sidecar.cuts[0].exportedStart, 9);
  // The end is pulled back to the inspected length, while the start stays at 9 s.
  EXPECT_EQ(sidecar.cuts[0].exportedEnd, inspected);
  EXPECT_EQ(folderEntries(exportsFolder).size(), 4u);
}

// Recordings whose frame rate changes (24 to 30 and 30 to 60 fps, and
// jittered) and a steady one: the timeline runs at a standard rate, and
// every clip's start and length on it are its seconds counted in the
// timeline's frames, within half a frame (the exported clips hold the same
// seconds of picture).
TEST_F(TimelineExportTest, AChangingFrameRateIsCountedInTheTimelinesFrames) {
  const auto sources = camera::markedSources();
  std::vector<SourceAsset> recordings;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    recordings.push_back(addRecording(sources[i].file, "phone " + std::to_string(i + 1) + ".mp4"));
  }
  openSession(recordings);
  // None of these times falls on a frame at 25 fps. For example, 0.495 s is 12.375 frames and goes
  // to frame 12, at 0.48 s, which is 0.015 s off and within the half frame of 0.02 s.
  const std::pair<double, double> ranges[] = {{0.495, 3.495}, {2.495, 6.495}, {4.495, 7.495}};
  std::map<std::string, std::pair<double, double>> clips;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    for (std::size_t k = 0; k < std::size(ranges); ++k) {
      const std::string title = std::to_string(i + 1) + "." + std::to_string(k + 1);
      session.moments.push_back(moment(recording(i), ranges[k].first, ranges[k].second, title));
      // Keyed by the shown title, to which moment() adds "Shown ". Recording and range numbers,
      // such as "2.3", keep the keys unique, so each clip in the FCPXML leads back to its seconds.
      clips["Shown " + title] = ranges[k];
    }
  }
  const auto result = run();
  EXPECT_DOUBLE_EQ(result.timelineFPS, 25);
  ASSERT_TRUE(result.xmlURL && result.edlURL) << "a standard rate every format carries";
  const Provenance sidecar = readSidecar(result.provenanceURL);
  EXPECT_EQ(sidecar.timelineTimebase.sourceWasVariableFrameRate, std::optional<bool>(true));

  const std::string fcpxml = fileContents(result.fcpxmlURL);
  // Captures the name, then start and duration as numerator and denominator. The three attributes
  // must follow each other in this order, and both times must be fractions; a clip written
  // otherwise is not matched and shows up in the count after the loop.
  const std::regex clip("<asset-clip [^>]*name=\"([^\"]+)\" start=\"([0-9]+)/([0-9]+)s\" "
                        "duration=\"([0-9]+)/([0-9]+)s\"");
  std::size_t seen = 0;
  for (std::sregex_iterator at(fcpxml.begin(), fcpxml.end(), clip), end; at != end; ++at, ++seen) {
    const auto& found = *at;
    SCOPED_TRACE(found[1].str());
    ASSERT_TRUE(clips.contains(found[1]));
    const auto [start, stop] = clips[found[1]];
    const double frame = 1 / result.timelineFPS;
    const double startSeconds = std::stod(found[2]) / std::stod(found[3]);
    const double lengthSeconds = std::stod(found[4]) / std::stod(found[5]);
    EXPECT_NEAR(startSeconds, start, frame / 2);
    // The length is allowed a whole frame, 0.04 s at 25 fps, against half a frame for the start,
    // since a length lies between two ends that can each be rounded.
    EXPECT_NEAR(lengthSeconds, stop - start, frame);
    // Checks for a whole number of frames. Adding 0.5 moves a whole number to the middle of the
    // range: 12 becomes 12.5 and leaves 0.5. Without it, 11.9999999 would leave nearly 1 and
    // 12.0000001 nearly 0.
    EXPECT_NEAR(std::fmod(startSeconds / frame + 0.5, 1.0), 0.5, 1e-6) << "on the timeline's frames";
    EXPECT_NEAR(std::fmod(lengthSeconds / frame + 0.5, 1.0), 0.5, 1e-6) << "on the timeline's frames";
  }
  // Guards the loop above, which would pass without checking anything if the pattern matched
  // nothing.
  EXPECT_EQ(seen, clips.size()) << fcpxml;
}

TEST(TimelineExportOrder, ByRecordingThenEffectiveStartKeepingTies) {
  Uuid first = Uuid::random();
  Uuid second = Uuid::random();
  Project project;
  for (const auto& id : {first, second}) {
    SourceAsset recording;
    recording.id = id;
    project.sourceAssets.push_back(recording);
  }
  auto clip = [](const Uuid& recording, double start, const std::string& title) {
    // Built without the moment() helper, so the shown title is the given one without "Shown ".
    // Name and length of the recording are left blank, as the order does not need them.
    return DezuzaMoment(recording, "", 0, ClipCandidate::llm(Uuid::random(), start, start + 5, std::nullopt, "", "", title));
  };
  std::vector<DezuzaMoment> moments{clip(Uuid::random(), 0, "not in the project"),
                                    clip(second, 1, "second at 1"),
                                    clip(first, 20, "first at 20, trimmed to 2"),
                                    clip(first, 3, "first at 3"),
                                    clip(first, 3, "first at 3 again"),
                                    clip(first, 0.5, "first at 0.5")};
  // Only this clip has an edit, and its start goes from 20 s to 2 s. Within the first recording
  // the order is then 0.5, 2, 3, 3, the two at 3 s staying as listed. The clip of an unknown
  // recording comes last although it starts at 0.
  std::map<Uuid, DezuzaMomentEdit> edits{{moments[2].id(), trimmed(2, 22)}};
  std::vector<std::string> order;
  for (const auto& moment : timelineOrder(moments, project, edits)) order.push_back(*moment.displayTitle);
  EXPECT_EQ(order, (std::vector<std::string>{"first at 0.5", "first at 20, trimmed to 2", "first at 3",
                                             "first at 3 again", "second at 1", "not in the project"}));
  EXPECT_EQ(timelineFolderMessage(5), "Choose a folder for the timeline of all 5 clips.");
  EXPECT_EQ(timelineHistoryTitle(4), "Timeline (4 cuts)");
}

}  // namespace
}  // namespace dedava

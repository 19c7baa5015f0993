// The single-clip export run over the real session model in mock mode, on a
// generated session whose recordings are made with ffmpeg at test time.

#include "clipexport/dezuza_clip_export.h"
#include "clipexport/tests/generated_session.h"
#include "foundation/durable_file.h"
#include "clipfinding/tests/finding_test_support.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "library/dezuza_export_ledger.h"
#include "media/media_file.h"
#include "project/delivered_speech.h"
#include "session/tests/run_test_support.h"
#include "testsupport/camera_media.h"
#include "testsupport/recorder_files.h"
#include "testsupport/test_media.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::segment;
using testing::SessionFixture;

fs::path landscapeVideo() {
  return dedava::testing::testMedia("export-run-1280x720.mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=12", "-f", "lavfi",
                                     "-i", "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset", "ultrafast",
                                     "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// A flat picture: the frame analysis looks at it quickly, where the test
// pattern's many digits keep the text recognizer busy for minutes on a
// loaded computer.
fs::path plainLandscapeVideo() {
  return dedava::testing::testMedia("export-run-plain-1280x720.mp4",
                                    {"-f", "lavfi", "-i", "color=c=0x406080:size=1280x720:rate=25:duration=12", "-f",
                                     "lavfi", "-i", "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

fs::path plainPortraitVideo() {
  return dedava::testing::testMedia("export-run-plain-720x1280.mp4",
                                    {"-f", "lavfi", "-i", "color=c=0x604080:size=720x1280:rate=25:duration=12", "-f",
                                     "lavfi", "-i", "sine=frequency=440:duration=12", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

fs::path audioRecording() {
  return dedava::testing::testMedia("export-run-talk.m4a",
                                    {"-f", "lavfi", "-i", "sine=frequency=330:duration=12", "-c:a", "aac"});
}

// Every file and folder under `folder`, hidden ones included.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(fs::relative(entry.path(), folder).string());
  }
  return names;
}

struct ExportRig : testing::GeneratedSession {
  explicit ExportRig(fs::path media = landscapeVideo(), DezuzaClipExport::Seams seams = {})
      : GeneratedSession(
            media,
            [this](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
              neighbours.chooseExportFolder = [this](const std::string& prompt, const std::optional<std::string>&) {
                chooserPrompts.push_back(prompt);
                return chosen;
              };
              neighbours.revealFiles = [this](const std::vector<fs::path>& urls, const std::optional<std::string>&) {
                revealed.push_back(urls);
              };
            },
            std::move(seams)) {}

  DezuzaExportResult exportInto(std::optional<fs::path> destination, bool record = true) {
    DezuzaMomentEditSnapshot snapshot{snapshotMoment.value_or(moment.id()), 1, edit};
    return s.run(run->renderMoment(moment, snapshot, destination, record, [this](const DezuzaExportProgress& p) {
      std::lock_guard lock(progressMutex);
      progress.push_back(p);
    }));
  }

  // Starts a real export into `folder` (made first) as a job on the main executor.
  Job<DezuzaExportResult> startExport(const fs::path& folder) {
    fs::create_directories(folder);
    DezuzaMomentEditSnapshot snapshot{moment.id(), 1, edit};
    return spawn(s.main, run->exportMoment(moment, snapshot, folder, [this](const DezuzaExportProgress& p) {
      std::lock_guard lock(progressMutex);
      progress.push_back(p);
    }));
  }
  // Pumps until the run reports the stage (any stage when none is given).
  bool reportsStage(std::optional<DezuzaExportProgress::Stage> stage = std::nullopt) {
    return s.main.pumpUntil(
        [&] {
          std::lock_guard lock(progressMutex);
          return !progress.empty() && (!stage || progress.back().stage == *stage);
        },
        std::chrono::minutes(2));
  }

  std::optional<Uuid> snapshotMoment;  // none: the clip's own
  std::optional<fs::path> chosen;
  std::vector<std::string> chooserPrompts;
  std::vector<std::vector<fs::path>> revealed;
  // The session's export history as written.
  std::vector<DezuzaExportRecord> ledger() const { return DezuzaExportLedger::load(s.container); }
  std::mutex progressMutex;
  std::vector<DezuzaExportProgress> progress;
};

std::vector<DezuzaExportProgress::Stage> stagesOf(const std::vector<DezuzaExportProgress>& reports) {
  std::vector<DezuzaExportProgress::Stage> stages;
  double fraction = 0;
  for (const auto& report : reports) {
    EXPECT_GE(report.fraction, fraction);  // never goes back
    fraction = report.fraction;
    if (stages.empty() || stages.back() != report.stage) stages.push_back(report.stage);
  }
  return stages;
}

using Stage = DezuzaExportProgress::Stage;

// Each check refuses with its own text before the destination is touched.
TEST(ClipExportRun, ChecksRefuseBeforeWritingAnything) {
  struct Case {
    std::string name;
    std::function<void(ExportRig&)> change;
    std::string text;
  };
  const std::vector<Case> cases{
      {"snapshot of another clip", [](ExportRig& r) { r.snapshotMoment = Uuid::random(); },
       DezuzaExportError(DezuzaExportError::Kind::snapshotMomentMismatch).what()},
      {"no session", [](ExportRig& r) { r.s.model->flow.set(nullptr); },
       DezuzaExportError(DezuzaExportError::Kind::flowNotReady).what()},
      {"recording gone from the session", [](ExportRig& r) { r.moment.sourceAssetID = Uuid::random(); },
       DezuzaExportError(DezuzaExportError::Kind::sourceMissing).what()},
      {"clip moved in its recording", [](ExportRig& r) { r.moment.candidate.start = 2.5; }, ""},
      {"trim under a second", [](ExportRig& r) { r.edit.trimEnd = r.edit.trimStart + 0.5; },
       DezuzaExportError(DezuzaExportError::Kind::invalidTrim).what()},
      {"no title", [](ExportRig& r) { r.moment.displayTitle.reset(); }, ""},
      {"youtube with burned captions",
       [](ExportRig& r) {
         r.edit.exportPresetID = ExportPreset::ID::youtube;
         r.edit.burnCaptions = true;
       },
       DezuzaExportError::captionsNotSupportedForPreset("YouTube").what()},
      {"range without speech",
       [](ExportRig& r) {
         r.edit.trimStart = 8.5;
         r.edit.trimEnd = 11;
       },
       DezuzaExportError(DezuzaExportError::Kind::noSpeechInExportedRange).what()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig;
    const fs::path destination = rig.s.folder.path() / "out" / c.name;
    c.change(rig);
    std::string text = c.text;
    if (c.name == "clip moved in its recording") {
      text = DezuzaExportError::clipBoundsNotOwnedByRecord(rig.moment.id()).what();
    }
    if (c.name == "no title") text = DezuzaExportError::clipTitleMissing(rig.moment.id()).what();
    try {
      rig.exportInto(destination);
      ADD_FAILURE() << "exported";
    } catch (const DezuzaExportError& error) {
      EXPECT_EQ(std::string(error.what()), text);
    }
    EXPECT_EQ(listing(destination), std::set<std::string>{});
    EXPECT_TRUE(rig.ledger().empty());
  }
}

// Checks of the recording and of what its kind allows, most of them made
// once the staging folder exists: each refuses with its own text and leaves
// the destination as it was.
TEST(ClipExportRun, RecordingChecksRefuseAndLeaveTheFolderAsItWas) {
  struct Case {
    std::string name;
    bool audio;
    std::function<void(ExportRig&)> change;
    std::function<std::string(const ExportRig&)> text;
  };
  const std::vector<Case> cases{
      {"another file in the recording's place", false,
       [](ExportRig& r) {
         r.recording.contentHash = std::string(64, '0');
         r.s.setRecordings({r.recording});
       },
       [](const ExportRig& r) {
         return "Talk has been replaced: the file at " + r.recording.url.string() +
                " is not the recording this session analysed, so it isn't used. Put the original back there or "
                "locate it with File \u203a Locate Missing Recordings\u2026.";
       }},
      {"recording of another length than analysed", false,
       [](ExportRig& r) {
         r.recording.duration += 5;
         r.s.setRecordings({r.recording});
       },
       [](const ExportRig& r) {
         return std::string(DezuzaExportError::sourceChangedSinceAnalysis("Talk", r.recording.url.string()).what());
       }},
      {"X for a sound recording", true, [](ExportRig& r) { r.edit.exportPresetID = ExportPreset::ID::x; },
       [](const ExportRig&) { return std::string(DezuzaExportError::presetNotApplicableToAudio("X").what()); }},
      {"burned captions on a sound recording", true, [](ExportRig& r) { r.edit.burnCaptions = true; },
       [](const ExportRig&) {
         return std::string(DezuzaExportError(DezuzaExportError::Kind::captionsRequestedForAudio).what());
       }},
      {"a caption fix whose word is gone", false,
       [](ExportRig& r) { r.edit.captionWordEdits = {DezuzaCaptionWordEdit{}}; },
       [](const ExportRig&) { return std::string(DezuzaExportError::captionEditsStale(1).what()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig(c.audio ? audioRecording() : landscapeVideo());
    const fs::path destination = rig.s.folder.path() / "out";
    fs::create_directories(destination);
    c.change(rig);
    try {
      rig.exportInto(destination);
      ADD_FAILURE() << "exported";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.text(rig));
    }
    EXPECT_EQ(listing(destination), std::set<std::string>{});
    EXPECT_TRUE(rig.ledger().empty());
  }
}

// The remaining checks, and a folder or staging folder that cannot be made:
// each refuses with its own text (a file error names what could not be made)
// and leaves the destination as it was.
TEST(ClipExportRun, LaterChecksAndFolderFailuresRefuseAndLeaveTheFolderAsItWas) {
  struct Case {
    std::string name;
    std::function<void(ExportRig&)> change;
    std::function<std::string(const ExportRig&)> text;
    // Where the run exports to; none: an existing empty folder. The text is
    // then a part of the error's.
    std::function<fs::path(const fs::path& scratch)> destination;
  };
  const std::vector<Case> cases{
      {"transcript made by an earlier version",
       [](ExportRig& r) {
         r.recording.analysisState = SourceAsset::AnalysisState::failed;
         r.recording.failedProcessingPhase = SourceProcessingPhase::transcribe;
         r.recording.failureMessage = std::string(TranscriptStaleSchemaError::message);
         r.s.setRecordings({r.recording});
       },
       [](const ExportRig&) {
         return std::string(DezuzaExportError(DezuzaExportError::Kind::transcriptOutdated).what());
       },
       {}},
      {"production sound replaced since the analysis",
       [](ExportRig& r) {
         SourceAsset sound = SourceAsset::fromMedia(MediaFile::inspect(audioRecording()), std::nullopt);
         sound.displayName = "Room mic";
         sound.contentHash = std::string(64, '0');
         // The recorder's words are what the clip's transcript is made of.
         sound.analysisState = SourceAsset::AnalysisState::transcribed;
         r.s.appModel->cacheResidentTranscript(
             Transcript({segment(0, 2.5, 3.5, "hello"), segment(1, 4, 5, "there")}, "en", "model", "generation-1"),
             sound.id);
         r.recording.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selected;
         r.recording.defaultAudioSourceAssetID = sound.id;
         r.recording.defaultAudioSourceOffset = 0;
         r.s.setRecordings({r.recording, sound});
       },
       [](const ExportRig&) {
         return std::string(
             DezuzaExportError::sourceChangedSinceAnalysis("Room mic", audioRecording().string()).what());
       },
       {}},
      {"no transcript",
       [](ExportRig& r) { r.s.appModel->residentTranscripts = nullptr; },
       [](const ExportRig&) {
         return std::string(DezuzaExportError(DezuzaExportError::Kind::transcriptMissing).what());
       },
       {}},
      {"burned captions without word timings",
       [](ExportRig& r) {
         r.edit.burnCaptions = true;
         r.s.appModel->cacheResidentTranscript(
             Transcript({segment(0, 2.5, 3.5, "hello", false), segment(1, 4, 5, "there", false)}, "en", "model",
                        "generation-2"),
             r.recording.id);
       },
       [](const ExportRig&) {
         return std::string(DezuzaExportError(DezuzaExportError::Kind::captionWordTimingsMissing).what());
       },
       {}},
      {"export folder inside a file", [](ExportRig&) {},
       [](const ExportRig&) {
         return std::string("/clips can't be made: a file named \u201Cfile\u201D is in the way in ");
       },
       [](const fs::path& scratch) {
         DurableFile::write("not a folder", scratch / "file", DurableFile::Access::published);
         return scratch / "file" / "clips";
       }},
      // A folder whose path leaves no room for the staging folder's name.
      {"no room for the staging folder", [](ExportRig&) {},
       [](const ExportRig&) { return std::string("The export's staging folder could not be created"); },
       [](const fs::path& scratch) {
         // 4085 characters whatever the temporary folder's own length: the
         // folder itself fits the 4095 a path may have, a name inside it does not.
         fs::path deep = scratch;
         while (deep.string().size() + 201 <= 4085) deep /= std::string(200, 'd');
         if (deep.string().size() + 1 < 4085) deep /= std::string(4085 - deep.string().size() - 1, 'd');
         return deep;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig;
    const fs::path scratch = rig.s.folder.path() / "out";
    fs::create_directories(scratch);
    const fs::path destination = c.destination ? c.destination(scratch) : scratch;
    const std::set<std::string> before = listing(scratch);
    c.change(rig);
    try {
      rig.exportInto(destination);
      ADD_FAILURE() << "exported";
    } catch (const std::exception& error) {
      if (c.destination) {
        EXPECT_NE(std::string(error.what()).find(c.text(rig)), std::string::npos) << error.what();
      } else {
        EXPECT_EQ(std::string(error.what()), c.text(rig));
      }
    }
    std::set<std::string> expected = before;
    if (c.destination && fs::is_directory(destination)) {  // an explicit folder is only created
      fs::path part;
      for (const auto& piece : fs::relative(destination, scratch)) expected.insert((part /= piece).string());
    }
    EXPECT_EQ(listing(scratch), expected);
    EXPECT_TRUE(rig.ledger().empty());
    EXPECT_TRUE(rig.flow->exportRecords.get().empty());
  }
}

// A video heard through a recorder's MP3 at 8 kHz, imported and paired as
// the program does: its file states 0.3 s more than its sound decodes to (its
// stream starts at the encoder's delay and its duration counts that and the
// padding). A clip to where the session has the recorder run, the end of the
// length stored for it, exports with the recorder's sound faded out where it
// ends and silence from there to the clip's end; its subtitles hold the
// recorder's last words.
TEST(ClipExportRun, AClipToTheEndOfARecordersMP3ExportsWithItsSoundFadedOut) {
  ExportRig rig(dedava::testing::recorderCamera());
  SourceAsset recorder = SourceAsset::inspect(dedava::testing::narrowbandMp3Recorder(), {});
  ASSERT_EQ(recorder.analysisState, SourceAsset::AnalysisState::inspected) << recorder.failureMessage.value_or("");
  recorder.displayName = "Phone Tone";
  recorder.analysisState = SourceAsset::AnalysisState::transcribed;
  const double offset = 0.5;
  AudioSync::Choice choice{recorder.id, recorder.url.string(), offset, 0, 1, "Its onsets match the recorder's."};
  rig.recording.applyAutomaticAudioSelection(choice, {}, "candidates", std::nullopt);
  rig.s.setRecordings({rig.recording, recorder});
  rig.s.appModel->cacheResidentTranscript(
      Transcript({segment(0, 7.5, 8.5, "last"), segment(1, 8.6, recorder.duration, "words")}, "en", "model",
                 "recorder-generation-1"),
      recorder.id);
  // Where the session has the recorder run in the video.
  const auto pairing = DeliveredSpeech::pairing(rig.recording, {rig.recording, recorder});
  ASSERT_TRUE(pairing);
  const auto stretch = pairing->recorderStretch(rig.recording.duration);
  ASSERT_TRUE(stretch);
  const double soundEnd = dedava::testing::decodedSoundEnd(recorder.url) - offset;
  ASSERT_GT(stretch->upper - soundEnd, 0.25) << "the file states more than its sound";
  rig.edit.trimStart = stretch->upper - 3;
  rig.edit.trimEnd = stretch->upper;

  const DezuzaExportResult result = rig.exportInto(rig.s.folder.path() / "out");
  dedava::testing::expectSoundFadedOutAt(result.mediaURL, 3, soundEnd - rig.edit.trimStart);
  const std::string subtitles = DurableFile::read(result.srtURL, dedava::testing::anyTestFile());
  EXPECT_NE(subtitles.find("words"), std::string::npos) << subtitles;
  ASSERT_EQ(rig.ledger().size(), 1u);
  EXPECT_NEAR(rig.ledger()[0].exportedEnd, stretch->upper, 1e-9);
}

// A folder that could not be made is said in words: the folder, what stood
// in its way and what to do; never the file system's own error text.
TEST(ClipExportRun, AnExportFolderThatCannotBeMadeIsSaidInWords) {
  dedava::testing::ScratchFolder scratch("export-folder");
  const fs::path file = scratch.write("Exports", "not a folder");
  const fs::path under = scratch.path() / "Exports" / "clips";
  const std::string inTheWay = " can't be made: a file named \u201CExports\u201D is in the way in " +
                               scratch.path().string() + ". Move or rename that file, or choose another folder.";
  const fs::path writable = scratch.path() / "Talks";
  const struct {
    std::string name;
    fs::path folder;
    std::error_code error;
    std::string text;
  } cases[] = {
      {"a file in the folder's place", file, std::make_error_code(std::errc::file_exists),
       "The export folder " + file.string() + inTheWay},
      {"a file where a folder above it should be", under, std::make_error_code(std::errc::not_a_directory),
       "The export folder " + under.string() + inTheWay},
      {"a folder that may not be written", writable, std::make_error_code(std::errc::permission_denied),
       "The export folder " + writable.string() + " can't be made: " + scratch.path().string() +
           " doesn't let this program add folders to it. Choose another folder."},
      {"a disk that is read-only", writable, std::make_error_code(std::errc::read_only_file_system),
       "The export folder " + writable.string() + " can't be made: " + scratch.path().string() +
           " is on a disk that can't be written to. Choose another folder."},
      {"a full disk", writable, std::make_error_code(std::errc::no_space_on_device),
       "The export folder " + writable.string() +
           " can't be made: the disk is full. Free some space, or choose a folder on another disk."},
      {"any other error", writable, std::make_error_code(std::errc::io_error),
       "The export folder " + writable.string() + " can't be made (" +
           std::make_error_code(std::errc::io_error).message() + "). Choose another folder."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DezuzaClipExport::folderFailure(c.folder, c.error), c.text) << c.name;
  }
  // Through the run's own creation of the folder.
  ExportRig rig;
  try {
    rig.exportInto(under);
    ADD_FAILURE() << "exported into " << under;
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "The export folder " + under.string() + inTheWay);
  }
}

// A disk that fills up while the clip is cut is said as such, with the
// folder it holds, not blamed on the recording (ffmpeg's "No space left on
// device" came after its own "could not cut the clip from ..."); nothing is
// left in the folder. The disk is a 64 KiB tmpfs over the folder, in a mount
// namespace of a run of this test of its own (mounting needs root, as CI
// has): that run exports into it and reports.
TEST(ClipExportRun, ADiskThatFillsUpIsSaidToBeFullAndNotBlamedOnTheRecording) {
  if (const char* small = std::getenv("ZAREVE_TEST_SMALL_DISK")) {
    ExportRig rig;
    try {
      rig.exportInto(fs::path(small));
      ADD_FAILURE() << "exported into a full disk";
    } catch (const DezuzaExportError& error) {
      EXPECT_EQ(error.kind(), DezuzaExportError::Kind::destinationFull);
      EXPECT_EQ(std::string(error.what()),
                "The disk holding " + std::string(small) +
                    " is full, so the clip could not be written there; nothing was exported. Free some space on "
                    "it, or choose a folder on another disk, then export again.");
    }
    EXPECT_TRUE(fs::is_empty(small)) << "the export left something in the folder";
    return;
  }
  dedava::testing::ScratchFolder scratch("export-full-disk");
  const fs::path small = scratch.path() / "Small";
  fs::create_directories(small);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  ProcessSpec spec;
  spec.executable = "unshare";
  spec.arguments = {"--mount",
                    "bash",
                    "-c",
                    "mount -t tmpfs -o size=64k tmpfs \"$0\" || exit 90; exec \"$@\"",
                    small.string(),
                    self,
                    "--gtest_filter=ClipExportRun." + test};
  spec.environment = {{"ZAREVE_TEST_SMALL_DISK", small.string()}};
  spec.standardOutput.mode = OutputMode::capture;
  const ProcessResult inner = runProcess(spec);
  ASSERT_NE(inner.exit.exitCode, 90) << "a tmpfs could not be mounted (this needs root, as CI has): "
                                     << inner.standardErrorTail;
  EXPECT_EQ(inner.exit.exitCode, 0) << inner.standardOutput << inner.standardErrorTail;
  EXPECT_NE(inner.standardOutput.find("[  PASSED  ] 1 test."), std::string::npos) << inner.standardOutput;
}

TEST(ClipExportRun, CaptionFixCounts) {
  ExportRig rig;
  DezuzaMomentEdit shortTrim = rig.edit;
  shortTrim.trimEnd = shortTrim.trimStart + 0.5;
  shortTrim.captionWordEdits = {DezuzaCaptionWordEdit{}};
  EXPECT_EQ(rig.s.run(rig.run->captionEditsInClip(rig.moment, shortTrim)), std::nullopt);
  EXPECT_EQ(rig.s.run(rig.run->captionEditsInClip(rig.moment, rig.edit)), 0);
  rig.s.model->flow.set(nullptr);
  EXPECT_EQ(rig.s.run(rig.run->staleCaptionEditCount(rig.moment, rig.edit)), 0);  // no fixes: 0 without a session
  EXPECT_EQ(rig.s.run(rig.run->staleCaptionEditCount(rig.moment, shortTrim)), std::nullopt);
}

TEST(ClipExportRun, DismissedChooserCancelsAndCreatesNothing) {
  ExportRig rig;
  try {
    rig.exportInto(std::nullopt);
    ADD_FAILURE() << "exported";
  } catch (const DezuzaExportError& error) {
    EXPECT_EQ(error.kind(), DezuzaExportError::Kind::cancelled);
  }
  EXPECT_EQ(rig.chooserPrompts, std::vector<std::string>{"Choose Export Folder"});
  EXPECT_TRUE(rig.ledger().empty());
}

TEST(ClipExportRun, BurnedCaptionsPublishThreeFilesTogetherAndNumberTheSecond) {
  ExportRig rig;
  rig.edit.burnCaptions = true;
  rig.chosen = rig.s.folder.path() / "chosen";
  fs::create_directories(*rig.chosen);
  const mode_t earlierMask = ::umask(022);
  const DezuzaExportResult first = rig.exportInto(std::nullopt);
  ::umask(earlierMask);
  // Published alike: whoever may open the movie may open its subtitles and note.
  for (const fs::path& file : first.outputURLs()) {
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0) << file;
    EXPECT_EQ(status.st_mode & 07777, 0644u) << file;
  }
  // Rendering then saving, never going back.
  EXPECT_EQ(stagesOf(rig.progress), (std::vector<Stage>{Stage::rendering, Stage::saving}));
  EXPECT_EQ(rig.progress.back(), (DezuzaExportProgress{Stage::saving, 1}));
  EXPECT_EQ(first.mediaURL.filename().string(), "Talk 0m02s Big idea captioned.mp4");
  EXPECT_EQ(first.srtURL.filename().string(), "Talk 0m02s Big idea captioned.srt");
  EXPECT_EQ(first.provenanceURL.filename().string(), "Talk 0m02s Big idea captioned.provenance.json");
  const DezuzaExportResult second = rig.exportInto(std::nullopt);
  EXPECT_EQ(second.mediaURL.filename().string(), "Talk 0m02s Big idea captioned 2.mp4");
  EXPECT_EQ(second.srtURL.filename().string(), "Talk 0m02s Big idea captioned 2.srt");
  EXPECT_EQ(second.provenanceURL.filename().string(), "Talk 0m02s Big idea captioned 2.provenance.json");
  EXPECT_EQ(listing(*rig.chosen).size(), 6u);  // no staging folder left
  ASSERT_EQ(rig.ledger().size(), 2u);
  EXPECT_EQ(rig.ledger()[0].mediaPath, first.mediaURL.string());
  EXPECT_EQ(rig.ledger()[0].preset, "source");
  // The open session notes both records at once, not only after a reopen.
  const auto noted = rig.flow->exportRecords.get();
  ASSERT_EQ(noted.size(), 2u);
  EXPECT_EQ(noted[0].id, rig.ledger()[0].id);
  EXPECT_EQ(noted[1].id, rig.ledger()[1].id);
  // Chosen during the run: revealed, media first.
  ASSERT_EQ(rig.revealed.size(), 2u);
  EXPECT_EQ(rig.revealed[0], first.outputURLs());
}

TEST(ClipExportRun, AudioUnderVerticalBecomesACaptionVideoEvenUnburned) {
  ExportRig rig(audioRecording());
  rig.edit.exportPresetID = ExportPreset::ID::vertical;
  const fs::path destination = rig.s.folder.path() / "explicit" / "nested";
  const DezuzaExportResult result = rig.exportInto(destination);
  EXPECT_EQ(result.mediaURL.filename().string(), "Talk 0m02s Big idea 9x16.mp4");
  const MediaFile written = MediaFile::inspect(result.mediaURL);
  ASSERT_TRUE(written.videoProperties);
  EXPECT_EQ(written.videoProperties->width, 1080);
  EXPECT_EQ(written.videoProperties->height, 1920);
  const Json note = parseJson(DurableFile::read(result.provenanceURL, dedava::testing::anyTestFile()));
  EXPECT_EQ(note["captionsBurned"], Json(true));
  EXPECT_EQ(note["reframe"]["mode"], Json("captionCanvas"));
  EXPECT_TRUE(rig.revealed.empty());  // an explicit folder is not revealed
  EXPECT_EQ(result.sourceKind, MediaFile::Kind::audio);
}

// A landscape picture framed for the vertical and the square presets with
// the real analyzer; the second export reuses the first one's analysis.
TEST(ClipExportRun, ALandscapePictureIsFramedVerticalThenSquare) {
  ExportRig rig(plainLandscapeVideo());
  std::atomic<int> analyses = 0;
  DezuzaClipExport::Seams seams;
  seams.reframeAnalyses = std::make_shared<DezuzaReframeAnalysisCache>(
      rig.s.model->mainExecutor(), rig.s.model->appModel().backgroundExecutor(),
      [&analyses](const DezuzaReframeAnalysisCache::Request& request,
                  const DezuzaReframeAnalysisCache::TextLines& recurringText,
                  const DezuzaReframeAnalysisCache::Progress& progress, const std::stop_token& stopToken) {
        ++analyses;
        return DezuzaReframeAnalysisCache::defaultAnalyzer(request, recurringText, progress, stopToken);
      });
  rig.run = std::make_shared<DezuzaClipExport>(rig.s.model, seams);
  rig.edit.exportPresetID = ExportPreset::ID::vertical;
  const fs::path out = rig.s.folder.path() / "out";
  const DezuzaExportResult vertical = rig.exportInto(out);
  EXPECT_EQ(vertical.mediaURL.filename().string(), "Talk 0m02s Big idea 9x16.mp4");
  const std::vector<Stage> stages = stagesOf(rig.progress);
  EXPECT_NE(std::find(stages.begin(), stages.end(), Stage::findingShots), stages.end());
  // The analysis reports how far it is: the line moves through the stage.
  std::vector<double> finding;
  for (const auto& report : rig.progress) {
    if (report.stage == Stage::findingShots) finding.push_back(report.fraction);
  }
  ASSERT_FALSE(finding.empty());
  EXPECT_GT(finding.size(), 2u);
  EXPECT_GT(finding.back(), finding.front()) << "the line stays where the analysis began";
  const MediaFile tall = MediaFile::inspect(vertical.mediaURL);
  ASSERT_TRUE(tall.videoProperties);
  EXPECT_EQ(tall.videoProperties->width, 1080);
  EXPECT_EQ(tall.videoProperties->height, 1920);
  EXPECT_NEAR(tall.duration, 6.0, 0.2);
  const Json note = parseJson(DurableFile::read(vertical.provenanceURL, dedava::testing::anyTestFile()));
  EXPECT_TRUE(note.contains("reframe") && note["reframe"].is_object()) << note.dump();
  EXPECT_EQ(analyses, 1);

  rig.edit.exportPresetID = ExportPreset::ID::x;
  rig.edit.frameChoice = DezuzaMomentFrameChoice::square11;
  const DezuzaExportResult square = rig.exportInto(out);
  EXPECT_EQ(square.mediaURL.filename().string(), "Talk 0m02s Big idea 1x1.mp4");
  const MediaFile even = MediaFile::inspect(square.mediaURL);
  ASSERT_TRUE(even.videoProperties);
  EXPECT_EQ(even.videoProperties->width, 1080);
  EXPECT_EQ(even.videoProperties->height, 1080);
  EXPECT_EQ(analyses, 1);  // the same range, from the cache
  ASSERT_EQ(rig.ledger().size(), 2u);
}

// A recording of an odd width or height exports through every preset (each
// with its captions by default): a reframed picture in the preset's shape,
// any other at the nearest even size in the recording's own shape.
TEST(ClipExportRun, AnOddSizedRecordingExportsThroughEveryPreset) {
  struct Case {
    ExportPreset::ID preset;
    DezuzaMomentFrameChoice frame;
    bool captions;
    std::optional<std::pair<int, int>> shape;  // the preset's own; none: the recording's
  };
  const Case cases[] = {
      {ExportPreset::ID::vertical, DezuzaMomentFrameChoice::source, true, std::pair{9, 16}},
      {ExportPreset::ID::x, DezuzaMomentFrameChoice::source, true, std::nullopt},
      {ExportPreset::ID::x, DezuzaMomentFrameChoice::square11, true, std::pair{1, 1}},
      {ExportPreset::ID::youtube, DezuzaMomentFrameChoice::source, false, std::nullopt},
      {ExportPreset::ID::source, DezuzaMomentFrameChoice::source, false, std::nullopt},
  };
  for (const auto& [width, height] : dedava::testing::camera::oddSizes()) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    ExportRig rig(dedava::testing::camera::oddSized(width, height));
    rig.edit.trimStart = 2;
    rig.edit.trimEnd = 4;
    int index = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(enumName(c.preset)) + (c.frame == DezuzaMomentFrameChoice::square11 ? " 1:1" : "") +
                   (c.captions ? " captioned" : ""));
      rig.edit.exportPresetID = c.preset;
      rig.edit.frameChoice = c.frame;
      rig.edit.burnCaptions = c.captions;
      const DezuzaExportResult result = rig.exportInto(rig.s.folder.path() / ("out " + std::to_string(index++)));
      const MediaFile written = MediaFile::inspect(result.mediaURL);
      ASSERT_TRUE(written.videoProperties);
      const auto [outWidth, outHeight] = std::pair{written.videoProperties->width, written.videoProperties->height};
      EXPECT_EQ(outWidth % 2, 0) << outWidth << "x" << outHeight;
      EXPECT_EQ(outHeight % 2, 0) << outWidth << "x" << outHeight;
      const double shape = c.shape ? double(c.shape->first) / c.shape->second : double(width) / height;
      EXPECT_NEAR(double(outWidth) / outHeight, shape, 0.002 * shape) << outWidth << "x" << outHeight;
      if (!c.shape) {
        EXPECT_EQ(outWidth, width + 1);
        EXPECT_EQ(outHeight, height + 1);
      }
      EXPECT_NEAR(written.duration, 2.0, 0.2);
    }
  }
}

// A portrait picture the preview cannot play: analysed from a copy of the
// range made in the staging folder, heard with the recording's sound from
// the range's start, and kept as the range's analysis; it needs no crop for
// the vertical preset and gets burned captions only; the copy does not
// outlive the run.
TEST(ClipExportRun, AnUnplayablePortraitPictureIsAnalysedFromACopyAndCaptioned) {
  DezuzaClipExport::Seams seams;
  std::vector<fs::path> asked;
  seams.picturePlays = [&](const fs::path& url) {
    asked.push_back(url);
    return false;
  };
  std::mutex analysedLock;
  std::vector<ReframeAnalyzer::AnalyzeRequest> analysed;
  seams.copyAnalyzer = [&](const ReframeAnalyzer::AnalyzeRequest& call, const std::stop_token& stopToken) {
    {
      std::lock_guard lock(analysedLock);
      analysed.push_back(call);
    }
    return DezuzaLiveFraming::reframeAnalyzer(call, stopToken);
  };
  ExportRig rig(plainPortraitVideo(), seams);
  const auto analyses = std::make_shared<DezuzaReframeAnalysisCache>(rig.s.model->mainExecutor(),
                                                                     rig.s.model->appModel().backgroundExecutor());
  seams.reframeAnalyses = analyses;
  rig.run = std::make_shared<DezuzaClipExport>(rig.s.model, seams);
  rig.edit.exportPresetID = ExportPreset::ID::vertical;
  rig.edit.burnCaptions = true;
  const fs::path out = rig.s.folder.path() / "out";
  const DezuzaExportResult result = rig.exportInto(out);
  EXPECT_EQ(asked, std::vector<fs::path>{rig.recording.url});
  ASSERT_EQ(analysed.size(), 1u);
  EXPECT_NE(analysed[0].url, rig.recording.url);
  EXPECT_EQ(analysed[0].start, 0.0);
  EXPECT_EQ(analysed[0].audio, std::optional<fs::path>(rig.recording.url));
  EXPECT_EQ(analysed[0].audioStart, std::optional<double>(2.0));
  const auto kept = analyses->cachedRequests();
  ASSERT_EQ(kept.size(), 1u) << "the copy's analysis is not kept";
  EXPECT_EQ(kept[0].url, rig.recording.url);
  EXPECT_EQ(kept[0].start, 2.0);
  EXPECT_EQ(result.mediaURL.filename().string(), "Talk 0m02s Big idea captioned.mp4");
  const std::vector<Stage> stages = stagesOf(rig.progress);
  EXPECT_NE(std::find(stages.begin(), stages.end(), Stage::findingShots), stages.end());
  EXPECT_EQ(listing(out),
            (std::set<std::string>{"Talk 0m02s Big idea captioned.mp4", "Talk 0m02s Big idea captioned.srt",
                                   "Talk 0m02s Big idea captioned.provenance.json"}));
  const MediaFile written = MediaFile::inspect(result.mediaURL);
  ASSERT_TRUE(written.videoProperties);
  EXPECT_EQ(written.videoProperties->width, 720);
  EXPECT_EQ(written.videoProperties->height, 1280);
}

TEST(ClipExportRun, AudioUnderSourceIsAnUnlabelledM4a) {
  ExportRig rig(audioRecording());
  const DezuzaExportResult result = rig.exportInto(rig.s.folder.path() / "out");
  EXPECT_EQ(result.mediaURL.filename().string(), "Talk 0m02s Big idea.m4a");
  EXPECT_EQ(stagesOf(rig.progress), (std::vector<Stage>{Stage::cutting, Stage::saving}));
}

TEST(ClipExportRun, AFailedLedgerAppendLeavesTheFilesAndRevealsNothing) {
  ExportRig rig;
  fs::create_directories(rig.s.container / "exports.json");
  rig.chosen = rig.s.folder.path() / "chosen";
  fs::create_directories(*rig.chosen);
  EXPECT_THROW(rig.exportInto(std::nullopt), DezuzaExportLedgerRecordError);
  EXPECT_EQ(listing(*rig.chosen), (std::set<std::string>{"Talk 0m02s Big idea.mp4", "Talk 0m02s Big idea.srt",
                                                         "Talk 0m02s Big idea.provenance.json"}));
  EXPECT_TRUE(rig.revealed.empty());
}

TEST(ClipExportRun, APreviewRecordsAndRevealsNothing) {
  ExportRig rig;
  rig.chosen = rig.s.folder.path() / "chosen";
  fs::create_directories(*rig.chosen);
  rig.exportInto(std::nullopt, false);
  EXPECT_TRUE(rig.ledger().empty());
  EXPECT_TRUE(rig.flow->exportRecords.get().empty());
  EXPECT_TRUE(rig.revealed.empty());
  EXPECT_EQ(listing(*rig.chosen).size(), 3u);
}

// A run is timed in the session package while the session may take
// generated work, as an export or as a preview; otherwise nothing is timed.
TEST(ClipExportRun, RunsAreTimedOnlyInAnAuthorizedPackage) {
  ExportRig rig(audioRecording());
  const fs::path package = *rig.flow->packageURL.get();
  const fs::path out = rig.s.folder.path() / "out";
  rig.exportInto(out);
  rig.exportInto(out, false);
  const auto exports = testing::stageRecords(package, "export.clip");
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].termination, ProcessingTimeline::Termination::returned);
  EXPECT_EQ(exports[0].sourceID, std::optional<Uuid>(rig.recording.id));
  const auto previews = testing::stageRecords(package, "preview.clip");
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].termination, ProcessingTimeline::Termination::returned);

  rig.flow->generatedWorkIsAuthorized = false;
  rig.exportInto(out);
  rig.exportInto(out, false);
  EXPECT_EQ(testing::stageRecords(package, "export.clip").size(), 1u);
  EXPECT_EQ(testing::stageRecords(package, "preview.clip").size(), 1u);
  EXPECT_EQ(rig.ledger().size(), 2u);  // both real exports were recorded
}

TEST(ClipExportRun, CancellingDuringTheRenderLeavesTheFolderAsItWas) {
  ExportRig rig;
  rig.edit.burnCaptions = true;
  const fs::path out = rig.s.folder.path() / "out";
  auto job = rig.startExport(out);
  ASSERT_TRUE(rig.reportsStage(Stage::rendering));
  job.cancel();
  rig.s.finish(job);
  EXPECT_THROW(job.result(), std::exception);
  EXPECT_EQ(listing(out), std::set<std::string>{});
  EXPECT_TRUE(rig.ledger().empty());
}

// The sheets that start a run may be closed after a Cancel before the render
// sees it: the run keeps its export alive and ends as it would have.
TEST(ClipExportRun, ARunOutlivesItsDroppedOwner) {
  ExportRig rig;
  const fs::path out = rig.s.folder.path() / "out";
  auto job = rig.startExport(out);
  ASSERT_TRUE(rig.reportsStage());
  const std::weak_ptr<DezuzaClipExport> dropped = rig.run;
  rig.run.reset();
  EXPECT_FALSE(dropped.expired()) << "the run lost its export while it still works";
  rig.s.finish(job);
  const DezuzaExportResult result = job.result();
  EXPECT_TRUE(fs::exists(result.mediaURL));
  EXPECT_TRUE(fs::exists(result.srtURL));
  EXPECT_EQ(rig.ledger().size(), 1u);
}

}  // namespace
}  // namespace dedava::dezuza

// The mining stage with a scripted pipeline: where the transcript goes with
// and without a package, staged results, cancellation, the speakers merge,
// a sidecar that can't be written, bookmarks of changed files, and the
// identification state of a dropped identification.
#include "analysis_stage_fixture.h"
#include "project/project_package.h"
#include "testsupport/captured_log.h"
#include "testsupport/sample_records.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Phase = SourceProcessingPhase;
using State = SourceAsset::AnalysisState;
using Identification = SourceAsset::SpeakerIdentificationState;

// The id doubles as the display name, so a speaker is told apart by id alone. sourceAssetID ties
// it to one recording, and the merge cases depend on that to show that another recording's
// speakers survive.
Speaker speakerOf(const std::string& id, const Uuid& recording) {
  Speaker speaker;
  speaker.id = id;
  speaker.displayName = id;
  speaker.sourceAssetID = recording;
  return speaker;
}

// Keeps the project's order, so comparing the result checks where merged speakers land as well as
// which ones are there.
std::vector<std::string> speakerIDs(const Project& project) {
  std::vector<std::string> ids;
  for (const auto& speaker : project.speakers) ids.push_back(speaker.id);
  return ids;
}

// One recording "a.mp4" beside "b.wav", a transcript the pipeline makes of
// it, and the run of one step.
struct Session {
  testing::StageFixture f;
  testing::ScratchFolder folder{"mine-stage"};
  SourceAsset a = testing::recording("a.mp4", MediaFile::Kind::video);
  SourceAsset b = testing::recording("b.wav", MediaFile::Kind::audio);
  Transcript words = testing::sampleTranscript("words");
  // Set by runStage before the stage starts, so a scripted answer can cancel the run from inside
  // the pipeline call.
  std::shared_ptr<AnalysisRun> run;
  // Only builds the path. The folder exists once a case or its loop creates it, and the model
  // knows of it only after attachPackage.
  std::filesystem::path package() const { return folder.path() / "talk.dedavaproj"; }

  // The pipeline's usual answer: a transcribed copy of the recording.
  Project transcribed(const SourceAsset& from) const {
    // Works on a copy, so the session's own recording stays as it was and can serve as the
    // expected value when a result is dropped.
    SourceAsset recording = from;
    recording.analysisState = State::transcribed;
    recording.transcript = words;
    return testing::minedProject(recording);
  }
  // The run has to be assigned before runMinePhase is called, because scripts reach it through the
  // session. The package comes from the model rather than from package(), so a case without
  // attachPackage exercises the path with no sidecar.
  void runStage(Phase pass, bool force) {
    run = f.makeRun({{a.id, pass}}, force);
    f.finish(f.model->runMinePhase(pass, a, a.url, f.model->packageURL(f.project.id), a.url, run));
  }
};

struct MineCase {
  std::string title;
  Phase pass = Phase::transcribe;
  bool withPackage = false;
  bool force = false;
  // Changes to the recordings belong here: open receives copies, so a later edit of the session's
  // recording would not reach the model. May be null.
  std::function<void(Session&)> arrange;                             // before the project opens
  // Called while the stage is in flight, so expectations placed in it see the model's state
  // halfway through, which is gone by the time check runs.
  std::function<Project(Session&, const SourceAsset&)> answer;        // the pipeline's
  std::function<void(Session&, const testing::CapturedLog&)> check;  // after the stage
};

TEST(MineStage, Table) {
  const std::vector<MineCase> cases{
      {"without a package the transcript stays in the record",
       Phase::transcribe, false, false, nullptr,
       [](Session& s, const SourceAsset& asked) {
         // The stage counts as a running transcription only during the call; the loop expects 0
         // again once it has finished.
         EXPECT_EQ(s.f.model->runningTranscriptionStages(), 1);
         EXPECT_EQ(asked.url, s.a.url);
         EXPECT_FALSE(s.f.pipeline->packages.back());
         return s.transcribed(s.a);
       },
       [](Session& s, const testing::CapturedLog&) {
         EXPECT_EQ(s.f.live(s.a.id).transcript, s.words);
         EXPECT_EQ(s.f.live(s.a.id).analysisState, State::transcribed);
       }},
      {"with a package the sidecar and the resident store hold it, the record none",
       Phase::transcribe, true, false, nullptr,
       [](Session& s, const SourceAsset&) {
         const auto& package = s.f.pipeline->packages.back();
         EXPECT_TRUE(package && package->url == s.package() && package->sourceAssetID == s.a.id);
         return s.transcribed(s.a);
       },
       [](Session& s, const testing::CapturedLog&) {
         EXPECT_EQ(s.f.live(s.a.id).transcript, std::nullopt);
         EXPECT_EQ(s.f.live(s.a.id).analysisState, State::transcribed);
         // Reads the sidecar back from disk, while the next line asks the store in memory. Both
         // are needed, since the record no longer carries the words.
         EXPECT_EQ(DedavaProjectPackage::loadTranscript(s.package(), s.a.id), s.words);
         EXPECT_EQ(s.f.model->transcriptLRU.value(s.a.id), s.words);
       }},
      {"a run cancelled while the pipeline works merges and saves nothing",
       Phase::transcribe, true, false, nullptr,
       [](Session& s, const SourceAsset&) {
         // The flag flips before a complete, valid result is returned, so the stage has to look at
         // it again after the pipeline answers and not only before it starts.
         s.run->cancelled = true;
         return s.transcribed(s.a);
       },
       [](Session& s, const testing::CapturedLog&) {
         // Compares the whole record, so a leftover in-progress state would fail here just as a
         // merged transcript would.
         EXPECT_EQ(s.f.live(s.a.id), s.a);
         EXPECT_FALSE(std::filesystem::exists(DedavaProjectPackage::transcriptURL(s.package(), s.a.id)));
       }},
      {"the pipeline's cancelled-analysis project is dropped",
       Phase::transcribe, false, false, nullptr,
       [](Session& s, const SourceAsset&) {
         Project abandoned = s.transcribed(s.a);
         // The run's cancelled flag stays false here, so this message alone has to make the stage
         // discard an otherwise good result.
         abandoned.failureMessage = std::string(DedavaMiningPipeline::abandonedRunMessage);
         return abandoned;
       },
       [](Session& s, const testing::CapturedLog&) { EXPECT_EQ(s.f.live(s.a.id), s.a); }},
      {"a forced run replaces the recording's speakers",
       Phase::identifySpeakers, false, true,
       [](Session& s) {
         s.a.analysisState = State::transcribed;
         s.a.transcript = s.words;
       },
       [](Session& s, const SourceAsset&) {
         Project mined = s.transcribed(s.a);
         mined.sourceAssets[0].speakerIdentificationState = Identification::identified;
         mined.speakers = {speakerOf("a/new", s.a.id)};
         return mined;
       },
       [](Session& s, const testing::CapturedLog&) {
         // The project starts with a/old and b/kept. Forcing removes a/old because it belongs to
         // the mined recording, leaves b/kept because it belongs to the other one, and appends
         // a/new.
         EXPECT_EQ(speakerIDs(s.f.model->projects.get().at(0)), (std::vector<std::string>{"b/kept", "a/new"}));
         EXPECT_EQ(s.f.live(s.a.id).speakerIdentificationState, Identification::identified);
       }},
      {"an unforced run only adds new speakers",
       Phase::identifySpeakers, false, false,
       [](Session& s) { s.a.analysisState = State::transcribed; },
       [](Session& s, const SourceAsset&) {
         Project mined = s.transcribed(s.a);
         // a/old is already in the project and must not appear twice. The list a/old, b/kept
         // therefore gains only a/new, at its end.
         mined.speakers = {speakerOf("a/old", s.a.id), speakerOf("a/new", s.a.id)};
         return mined;
       },
       [](Session& s, const testing::CapturedLog&) {
         EXPECT_EQ(speakerIDs(s.f.model->projects.get().at(0)),
                   (std::vector<std::string>{"a/old", "b/kept", "a/new"}));
       }},
      {"a sidecar folder blocked by a file is a data-loss problem and a log line",
       Phase::transcribe, true, false,
       [](Session& s) {
         std::filesystem::create_directories(s.package() / "sources");
         // Puts a plain file at the path where the recording's sidecar folder has to go, so that
         // folder can't be created and the save fails.
         s.folder.write("talk.dedavaproj/sources/" + s.a.id.text(), "in the way");
       },
       [](Session& s, const SourceAsset&) { return s.transcribed(s.a); },
       [](Session& s, const testing::CapturedLog& log) {
         const auto messages = s.f.messages();
         // An ASSERT leaves only this lambda, which protects messages[0] below from an empty list;
         // the loop's closing expectations still run.
         ASSERT_EQ(messages.size(), 1u);
         // rfind with position 0 is a starts-with test. The rest of the message is the error's own
         // text, which can differ between systems.
         EXPECT_EQ(messages[0].rfind("Transcript save failed for a.mp4: ", 0), 0u) << messages[0];
         EXPECT_EQ(s.f.model->problems.get().at(0).category, ProjectProblem::Category::dataLoss);
         const std::string prefix = "ERROR: AppModel.runMinePhase: failed to save transcript sidecar " +
                                    s.package().string() + " source=" + s.a.id.text() + ": ";
         bool logged = false;
         for (const auto& line : log.lines()) logged = logged || line.rfind(prefix, 0) == 0;
         EXPECT_TRUE(logged);
         // The words are not lost: the resident store keeps them.
         EXPECT_EQ(s.f.model->transcriptLRU.value(s.a.id), s.words);
       }},
      {"a new content hash stores a bookmark of the file read",
       Phase::transcribe, false, false,
       [](Session& s) { s.a.url = s.folder.write("a.mp4", "picture and sound"); },
       [](Session& s, const SourceAsset&) {
         Project mined = s.transcribed(s.a);
         mined.contentHash = "another-hash";
         mined.sourceAssets[0].contentHash = "another-hash";
         return mined;
       },
       [](Session& s, const testing::CapturedLog&) {
         const auto expected = SourceBookmark::make(s.a.url);
         ASSERT_TRUE(expected);
         EXPECT_EQ(s.f.live(s.a.id).referenceBookmark,
                   std::vector<std::uint8_t>(expected->begin(), expected->end()));
       }},
      {"the same content hash stores no bookmark",
       Phase::transcribe, false, false,
       [](Session& s) { s.a.url = s.folder.write("a.mp4", "picture and sound"); },
       [](Session& s, const SourceAsset&) {
         Project mined = s.transcribed(s.a);
         // The file exists here too, so a missing bookmark comes from the equal hashes and not
         // from an unreadable file.
         mined.contentHash = s.a.contentHash;
         return mined;
       },
       [](Session& s, const testing::CapturedLog&) { EXPECT_EQ(s.f.live(s.a.id).referenceBookmark, std::nullopt); }},
      {"a dropped identification puts the earlier state back",
       Phase::identifySpeakers, false, false,
       [](Session& s) {
         s.a.analysisState = State::transcribed;
         s.a.speakerIdentificationState = Identification::noSpeakersDetected;
       },
       [](Session& s, const SourceAsset& asked) {
         // Identification is not counted as a transcription stage, even while its pipeline call is
         // running.
         EXPECT_EQ(s.f.model->runningTranscriptionStages(), 0);
         // The recording handed to the pipeline still carries the earlier state, while the live
         // record already shows identifying. After the cancellation the live record has to return
         // to that earlier value.
         EXPECT_EQ(asked.speakerIdentificationState, Identification::noSpeakersDetected);
         EXPECT_EQ(s.f.live(s.a.id).speakerIdentificationState, Identification::identifying);
         s.run->cancelled = true;
         return s.transcribed(s.a);
       },
       [](Session& s, const testing::CapturedLog&) {
         EXPECT_EQ(s.f.live(s.a.id).speakerIdentificationState, Identification::noSpeakersDetected);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Declared before the session, so it captures from before the project opens until after the
    // session is destroyed.
    testing::CapturedLog log;
    Session s;
    if (c.arrange) c.arrange(s);
    Project project = s.f.open({s.a, s.b});
    // Seeds one speaker for each recording, in this order; the lists expected by the two speaker
    // cases build on it.
    s.f.model->mutateProject(project.id, [&](Project& copy) {
      copy.speakers = {speakerOf("a/old", s.a.id), speakerOf("b/kept", s.b.id)};
      return true;
    });
    // Takes the record as the model holds it after opening, so the stage gets the current one and
    // the checks for an unchanged record compare against it.
    s.a = s.f.live(s.a.id);
    if (c.withPackage) {
      std::filesystem::create_directories(s.package());
      s.f.attachPackage(s.package());
    }
    // Captures the case and the session by reference. Both live until the end of the iteration,
    // and runStage uses the script before that.
    s.f.pipeline->script = [&](const SourceAsset& asked, const DedavaMiningPipeline::ProjectUpdate&) {
      return c.answer(s, asked);
    };
    s.runStage(c.pass, c.force);
    c.check(s, log);
    // These hold for every case, including cancelled and failed ones: one pipeline call, the
    // recording counted as done, and nothing left in flight.
    EXPECT_EQ(s.f.pipeline->calls, std::vector<Phase>{c.pass});
    EXPECT_EQ(s.run->progress->plan().recordingsDone(), 1);
    EXPECT_EQ(s.f.model->runningTranscriptionStages(), 0);
    EXPECT_TRUE(s.f.model->inFlight.get().empty());
  }
}

TEST(MineStage, StagedResults) {
  // stage edits a result that otherwise matches the recording, so each case changes just the
  // fields it is about. check gets the recording from before and after the merge.
  struct StagedCase {
    std::string title;
    bool withPackage;
    std::function<void(Project&)> stage;
    std::function<void(const SourceAsset& before, const SourceAsset& after, const Session&)> check;
  };
  const std::vector<StagedCase> cases{
      {"no speech removes the model's clips and keeps the user's",
       false,
       [](Project& staged) {
         staged.sourceAssets[0].analysisState = State::noSpeech;
         staged.sourceAssets[0].failureMessage = std::nullopt;
       },
       [](const SourceAsset&, const SourceAsset& after, const Session&) {
         ASSERT_EQ(after.clips.size(), 1u);
         EXPECT_EQ(after.clips[0].provenance, ClipCandidate::Provenance::manual);
         EXPECT_EQ(after.analysisState, State::noSpeech);
         EXPECT_EQ(after.failureMessage, std::nullopt);
       }},
      {"a duration of 0 keeps the recording's duration",
       false, [](Project& staged) { staged.duration = 0; },
       [](const SourceAsset& before, const SourceAsset& after, const Session&) {
         // The recording starts at 42 and the staged project says 0, so 42 has to remain. The next
         // case stages 75, which does replace it.
         EXPECT_EQ(after.duration, before.duration);
       }},
      {"a staged transcript goes to the sidecar when there is a package",
       true,
       [](Project& staged) {
         staged.duration = 75;
         staged.sourceAssets[0].transcript = testing::sampleTranscript("staged");
         staged.sourceAssets[0].analysisState = State::transcribed;
       },
       [](const SourceAsset&, const SourceAsset& after, const Session& s) {
         EXPECT_EQ(after.duration, 75);
         EXPECT_EQ(after.transcript, std::nullopt);
         EXPECT_EQ(after.analysisState, State::transcribed);
         EXPECT_EQ(DedavaProjectPackage::loadTranscript(s.package(), s.a.id), testing::sampleTranscript("staged"));
         EXPECT_EQ(s.f.model->transcriptLRU.value(s.a.id), testing::sampleTranscript("staged"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Session s;
    s.a.duration = 42;
    // One clip from the model and one from the user, so the no-speech case can tell by provenance
    // which of them was removed.
    s.a.clips = {ClipCandidate::llm(Uuid::random(), 1, 5, std::nullopt, "model", "q", std::nullopt),
                 ClipCandidate::manual(Uuid::random(), 6, 9, std::nullopt, "user", "q", std::nullopt)};
    s.f.open({s.a, s.b});
    if (c.withPackage) {
      std::filesystem::create_directories(s.package());
      s.f.attachPackage(s.package());
    }
    Project staged = testing::minedProject(s.a);
    staged.duration = 42;
    c.stage(staged);
    // Calls the merge directly, with no run and no pipeline script, so only the handling of a
    // staged result is under test.
    s.f.model->applyStagedMinedProject(staged, s.f.project.id, s.a, false);
    c.check(s.a, s.f.live(s.a.id), s);
  }
}

TEST(MineStage, ChainedJobsOfACancelledProjectPrepareNothing) {
  Session s;
  s.f.open({s.a, s.b});
  auto run = s.f.makeRun({{s.a.id, Phase::identifySpeakers}});
  // Marks the project as cancelled and leaves the run's own flag alone. It must happen before the
  // stage is started, since the test is about a job that begins after the cancellation.
  s.f.model->cancelledAnalysisProjectIDs.modify([&](auto& ids) { ids.insert(s.f.project.id); });
  // Would return a usable transcribed result, so a stage that wrongly went ahead would show up in
  // both the call list and the record.
  s.f.pipeline->script = [&](const SourceAsset&, const DedavaMiningPipeline::ProjectUpdate&) {
    return s.transcribed(s.a);
  };
  s.f.finish(s.f.model->runPostTranscribeStage(Phase::identifySpeakers, s.a.id, run));
  EXPECT_TRUE(s.f.pipeline->calls.empty());
  // Stays at 0, unlike a run cancelled during the pipeline's work, which still counts its
  // recording as done.
  EXPECT_EQ(run->progress->plan().recordingsDone(), 0);
  EXPECT_EQ(s.f.live(s.a.id), s.a);
}

}  // namespace
}  // namespace dedava

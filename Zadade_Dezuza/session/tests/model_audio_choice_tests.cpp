// The audio choice of a video over the session model in mock mode: the
// entries and the one chosen, the texts that say what a video plays, and
// changes carried out through the application model with the matcher
// scripted (a delay on the virtual clock, a refusal).
#include "model_test_support.h"
#include "scripted_matcher.h"

#include "appmodel/audio_choice_refused.h"
#include "appmodel/tests/app_model_test_support.h"
#include "project/project_package.h"
#include "testsupport/audio_sync_media.h"

#include "project/automatic_audio_source_selection_stage.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::SessionFixture;
using Kind = DezuzaAudioChoice::Kind;
using Selection = SourceAsset::AutomaticAudioSelectionState;
using AudioProvenance = SourceAsset::AudioSourceSelectionProvenance;
using namespace std::chrono_literals;

// The default lengths matter: a 90 s recorder outlasts a 60 s video, so with the small positive
// offsets used here it covers the video whole and the words note needs no exception. A test that
// wants gaps passes its own durations.
SourceAsset video(const std::string& name, double duration = 60) {
  return dedava::testing::recording(name, MediaFile::Kind::video, duration);
}
SourceAsset recorder(const std::string& name, double duration = 90) {
  return dedava::testing::recording(name, MediaFile::Kind::audio, duration);
}

// The video playing the recorder, as the automatic match (or the user) left it.
SourceAsset playing(SourceAsset camera, const SourceAsset& sound, double offset, double drift, std::string reason,
                    AudioProvenance provenance = AudioProvenance::automatic) {
  // The camera is taken by value, so the caller's asset stays as it was and one camera can be
  // turned into several rows. Its ID is kept, which lets a changed copy replace the original in a
  // project and still be found under the same ID.
  camera.automaticAudioSelectionState = Selection::selected;
  // The recorder is stored twice, by ID and by path. The ID finds it in the project; the path is
  // what still gives it a name once the ID is gone.
  camera.defaultAudioSourceAssetID = sound.id;
  camera.defaultAudioSourceMediaPath = sound.url.string();
  camera.defaultAudioSourceOffset = offset;
  camera.defaultAudioSourceDriftRate = drift;
  camera.defaultAudioSourceReason = std::move(reason);
  camera.defaultAudioSourceProvenance = provenance;
  return camera;
}

// Sets the state, reason and provenance and leaves the recorder fields alone, so it is meant for a
// video that plays no recorder yet. An empty reason is a case of its own: the texts then fall back
// to "no recorder matched it".
SourceAsset skipped(SourceAsset camera, std::optional<std::string> reason,
                    AudioProvenance provenance = AudioProvenance::automatic) {
  camera.automaticAudioSelectionState = Selection::skipped;
  camera.defaultAudioSourceReason = std::move(reason);
  camera.defaultAudioSourceProvenance = provenance;
  return camera;
}

// Checks the whole sentence for each state. It is put together from the recorder's name, who chose
// it, how it was matched, the offset, the drift and the words note, so a change to one part shows
// up in several rows.
TEST(AudioChoiceTexts, WhatAVideoPlays) {
  const SourceAsset lapel = recorder("lapel.wav");
  const SourceAsset camera = video("cam.mov");
  struct Row {
    const char* what;
    SourceAsset recording;
    std::vector<SourceAsset> others;
    // Empty where the model has nothing to say: for an audio recording, and for a video whose
    // match has not started.
    std::optional<std::string> summary;
  };
  SourceAsset selecting = camera;
  selecting.automaticAudioSelectionState = Selection::selecting;
  // The recorder is made on the spot and never put in the project. With the ID reset too, the
  // stored path is the last thing that can name it, so the text says "gone.wav" and leaves out the
  // words note.
  SourceAsset gone = playing(camera, recorder("gone.wav"), 0.5, 0, "Elsewhere.");
  gone.defaultAudioSourceAssetID.reset();
  // Copied from the asset above, so its ID is already unset. Without the path as well, the text
  // falls back to "a recorder".
  SourceAsset nameless = gone;
  nameless.defaultAudioSourceMediaPath.reset();
  // The start of the stored reason picks the wording: "Audio pattern" gives "matched by its
  // sound", "Transcript-anchor" gives "matched by the words both recorded", and another reason
  // gives plain "matched". The offset is signed with two decimals, so 0 reads +0.00. Drift is
  // shown in whole parts per million, so 0.000012 reads 12 ppm and -0.0000034 reads -3 ppm, and a
  // drift of 0 is left out.
  const Row rows[] = {
      {"an audio recording", lapel, {camera}, std::nullopt},
      {"not matched yet", camera, {lapel}, std::nullopt},
      {"matching", selecting, {lapel}, "Matching its audio to the recorders\u2026"},
      {"matched by sound",
       playing(camera, lapel, 1.25, 0.000012, "Audio pattern: onsets agree."),
       {lapel},
       "Plays lapel.wav (matched by its sound; starts +1.25 s from the video, clock drift 12 ppm). Its words and "
       "captions come from lapel.wav."},
      {"chosen, matched by words, offset 0",
       playing(camera, lapel, 0, 0, "Transcript-anchor: 14 words.", AudioProvenance::manual),
       {lapel},
       "Plays lapel.wav (you chose it, matched by the words both recorded; starts +0.00 s from the video). Its words "
       "and captions come from lapel.wav."},
      {"negative drift, other reason",
       playing(camera, lapel, -0.4, -0.0000034, "Close enough."),
       {lapel},
       "Plays lapel.wav (matched; starts -0.40 s from the video, clock drift -3 ppm). Its words and captions come "
       "from lapel.wav."},
      {"a recorder no longer in the session, by its path",
       gone,
       {lapel},
       "Plays gone.wav (matched; starts +0.50 s from the video)."},
      {"a recorder with nothing to name it",
       nameless,
       {lapel},
       "Plays a recorder (matched; starts +0.50 s from the video)."},
      {"camera audio chosen",
       skipped(camera, "You chose the camera's own audio.", AudioProvenance::manual),
       {lapel},
       "Plays its own audio: you chose camera audio."},
      {"no recorder matched, with a reason",
       skipped(camera, "its speech never lined up."),
       {lapel},
       "Plays its own audio: its speech never lined up."},
      {"no recorder matched", skipped(camera, std::nullopt), {lapel}, "Plays its own audio: no recorder matched it."},
      {"a camera that recorded no sound",
       skipped(camera, AutomaticAudioSourceSelectionStage::noCameraSoundReason),
       {lapel},
       "Has no sound of its own, so no recorder can be matched to it: its clips are silent."},
      {"no recorder imported",
       skipped(camera, "Nothing to match."),
       {video("other.mov")},
       "Plays its own audio: no separate recorder was imported."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // What else is in the project changes the text. The last row holds just a second video, so the
    // answer is that no separate recorder was imported, whatever reason the video has stored.
    std::vector<SourceAsset> assets{row.recording};
    assets.insert(assets.end(), row.others.begin(), row.others.end());
    EXPECT_EQ(DezuzaModel::audioSummary(row.recording, dedava::testing::projectOf(assets)), row.summary);
  }
}

// The offset is the recorder's time at the start of the video, so video time t is recorder time t
// + offset. A negative offset means the recorder began later than the video.
TEST(AudioChoiceTexts, TheWordsNoteNamesTheStretchesTheRecorderMisses) {
  struct Row {
    const char* what;
    double videoDuration;
    double recorderDuration;
    double offset;
    std::string note;
  };
  // In the last row the recorder starts 12 s into the video and ends at 2458 + 12 = 2470 s, which
  // is 41:10, while the video runs to 2515 s, or 41:55. Both ends are therefore named. In the
  // second row the recorder starts 0.6 s late and ends at 61.1 s, after the video, and a gap that
  // short is not mentioned.
  const Row rows[] = {
      {"covered whole", 60, 90, 1.25, " Its words and captions come from rec.wav."},
      {"gaps under a second", 60, 60.5, -0.6, " Its words and captions come from rec.wav."},
      {"a gap at each end", 2515, 2458, -12,
       " Its words and captions come from rec.wav, except over 0:00\u20130:12 and 41:10\u201341:55, where rec.wav "
       "doesn't run and they come from the video's own sound."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const SourceAsset sound = recorder("rec.wav", row.recorderDuration);
    const SourceAsset camera = playing(video("cam.mov", row.videoDuration), sound, row.offset, 0, "Audio pattern.");
    EXPECT_EQ(DezuzaModel::wordsNote(camera, dedava::testing::projectOf({camera, sound}), "rec.wav"), row.note);
  }
  // No pairing to be had: the recorder left the session, or no offset is stored.
  const SourceAsset sound = recorder("rec.wav");
  // The asset still carries the recorder's ID and an offset, but the project in the next check
  // holds the camera alone. The note needs both recordings to work out the stretches, so it comes
  // back empty.
  const SourceAsset camera = playing(video("cam.mov"), sound, 1, 0, "Audio pattern.");
  EXPECT_EQ(DezuzaModel::wordsNote(camera, dedava::testing::projectOf({camera}), "rec.wav"), "");
  // The opposite case: the recorder is in the project but its place against the video is unknown.
  // The note is empty again, while the summary below still names the recorder and shows the absent
  // offset as +0.00 s.
  SourceAsset noOffset = camera;
  noOffset.defaultAudioSourceOffset.reset();
  EXPECT_EQ(DezuzaModel::wordsNote(noOffset, dedava::testing::projectOf({noOffset, sound}), "rec.wav"), "");
  EXPECT_EQ(DezuzaModel::audioSummary(noOffset, dedava::testing::projectOf({noOffset, sound})),
            "Plays rec.wav (matched by its sound; starts +0.00 s from the video).");
}

TEST(AudioChoiceTexts, NotesNameTheVideosNoRecorderMatched) {
  const SourceAsset sound = recorder("rec.wav");
  const SourceAsset a = skipped(video("a.mov"), "Its speech never lined up.");
  const SourceAsset b = skipped(video("b.mov"), std::nullopt);
  // Has the same skipped state as the two above, but the user chose it. The manual provenance
  // keeps it out of the notes, which are for videos that ended up on their own sound without being
  // asked to.
  const SourceAsset chosen = skipped(video("c.mov"), "You chose the camera's own audio.", AudioProvenance::manual);
  const SourceAsset matched = playing(video("d.mov"), sound, 0, 0, "Audio pattern.");
  // A camera without sound is told so, with no choice to make: none would match.
  const SourceAsset soundless = skipped(video("e.mov"), AutomaticAudioSourceSelectionStage::noCameraSoundReason);
  // Notes come in project order: a, b, then e. The recorder, the manual choice and the matched
  // video add none. The missing reason of b becomes "No recorder matched it."
  EXPECT_EQ(DezuzaModel::audioNotes(dedava::testing::projectOf({a, sound, chosen, b, matched, soundless})),
            (std::vector<std::string>{
                "a.mov plays its own audio, not a recorder: Its speech never lined up. Choose its audio in Details "
                "(\u24d8 in the toolbar).",
                "b.mov plays its own audio, not a recorder: No recorder matched it. Choose its audio in Details "
                "(\u24d8 in the toolbar).",
                "e.mov has no sound of its own, so no recorder can be matched to it: its clips are silent."}));
  // The same two unmatched videos give no notes once the project has no recorder, because there is
  // nothing they could have been matched to.
  EXPECT_TRUE(DezuzaModel::audioNotes(dedava::testing::projectOf({a, b})).empty());
}

// A finished session over the attached project holding a video, two
// recorders and a second video.
struct AudioChoiceSession {
  // The recordings are declared below with initializers, so they exist before this body runs. The
  // session is attached first, since the recordings go into its project. The phase is set to
  // complete because an audio change is refused while the session still runs. Take 10 is put in
  // before take 2 on purpose, so that the order of the choices can't come from the project's
  // order.
  AudioChoiceSession() {
    flow = s.attachSession();
    s.setRecordings({camera, takeTen, second, takeTwo});
    flow->setPhase(DezuzaFlow::Phase::complete);
  }
  const SourceAsset& live(const Uuid& id) const {
    for (const SourceAsset& recording : s.model->currentProject()->sourceAssets) {
      if (recording.id == id) return recording;
    }
    throw std::runtime_error("no such recording");
  }
  // What the change ended with: none, or the text of what it threw.
  std::optional<std::string> outcome(const Job<void>& job) {
    // This check doesn't stop the helper, so call it after finish(); asking for the result is what
    // rethrows the error the job ended with.
    EXPECT_TRUE(job.isDone());
    try {
      job.result();
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  }
  // Each matcher call is counted in matches before its delay has passed. Tests wait for the count
  // to reach 1 to know that a change is halfway through.
  void scriptMatcher(std::chrono::milliseconds delay, bool refuse = false) {
    s.appModel->audioSourceSelectionOverride = testing::scriptedMatcher(matches, delay, refuse);
  }
  // Pumps the main executor, moving the virtual clock, until the job ends.
  void finish(const Job<void>& job) {
    // At most 200 rounds of 100 ms, so 20 s of virtual time, well beyond the 1 s and 2 s delays
    // scripted here. The bound turns a job that never ends into a failure instead of a hang.
    for (int i = 0; i < 200 && !job.isDone(); ++i) {
      s.main.pumpUntil([&] { return job.isDone(); }, 20ms);
      s.main.advance(100ms);
    }
    // A fatal check in a helper returns from the helper alone; the test goes on, which is why
    // outcome() checks again that the job is done.
    ASSERT_TRUE(job.isDone());
  }
  // Reads the package from disk again on each call, so it shows what was really saved and not what
  // the model holds in memory.
  Project stored() const { return DedavaProjectPackage::read(s.package); }

  SessionFixture s;
  SourceAsset camera = video("cam.mov");
  SourceAsset second = video("wide.mov");
  SourceAsset takeTen = recorder("take 10.wav");
  SourceAsset takeTwo = recorder("take 2.wav");
  std::shared_ptr<DezuzaFlow> flow;
  int matches = 0;
};

TEST(AudioChoice, ChoicesOfAVideoAndTheOneChosen) {
  // The recorders are expected in number order: take 2 before take 10, although the project holds
  // 10 first and a plain text comparison would also put it first. The second video is not among
  // the choices.
  AudioChoiceSession f;
  const std::vector<DezuzaAudioChoice> expected{{Kind::automatic(), "Automatic"},
                                                {Kind::camera(), "Camera audio"},
                                                {Kind::recorder(f.takeTwo.id), "take 2.wav"},
                                                {Kind::recorder(f.takeTen.id), "take 10.wav"}};
  EXPECT_EQ(f.s.model->audioChoices(f.camera.id), expected);
  // Choices belong to videos. A recorder and an ID the project doesn't hold both give an empty
  // list, not an error.
  EXPECT_TRUE(f.s.model->audioChoices(f.takeTwo.id).empty());
  EXPECT_TRUE(f.s.model->audioChoices(Uuid::random()).empty());
  EXPECT_EQ(f.s.model->currentAudioChoice(f.takeTwo.id), std::nullopt);

  struct Row {
    const char* what;
    SourceAsset recording;
    Kind current;
  };
  // Provenance separates the rows that share a state. A matched recorder counts as the automatic
  // choice until the user picked it or it is locked; a skipped video counts as camera audio when
  // that was picked by hand.
  const Row rows[] = {
      {"not matched yet", f.camera, Kind::automatic()},
      {"matched automatically", playing(f.camera, f.takeTwo, 1, 0, "Audio pattern."), Kind::automatic()},
      {"recorder chosen", playing(f.camera, f.takeTwo, 1, 0, "Audio pattern.", AudioProvenance::manual),
       Kind::recorder(f.takeTwo.id)},
      {"locked", playing(f.camera, f.takeTen, 1, 0, "Audio pattern.", AudioProvenance::locked),
       Kind::recorder(f.takeTen.id)},
      {"camera chosen", skipped(f.camera, std::nullopt, AudioProvenance::manual), Kind::camera()},
      {"chosen but matching again",
       [&] {
         SourceAsset again = playing(f.camera, f.takeTwo, 1, 0, "Audio pattern.", AudioProvenance::unverifiedManual);
         again.automaticAudioSelectionState = Selection::selecting;
         return again;
       }(),
       Kind::camera()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The changed copy keeps the camera's ID, so it takes the place of the camera from the earlier
    // row and is looked up by the same ID.
    f.s.setRecordings({row.recording, f.takeTen, f.takeTwo});
    EXPECT_EQ(f.s.model->currentAudioChoice(f.camera.id), row.current);
  }
  // Without a session nothing is offered.
  f.s.model->flow.set(nullptr);
  EXPECT_TRUE(f.s.model->audioChoices(f.camera.id).empty());
  EXPECT_EQ(f.s.model->currentAudioChoice(f.camera.id), std::nullopt);
  EXPECT_EQ(f.s.model->audioSummary(f.camera.id), std::nullopt);
}

TEST(AudioChoice, AChosenRecorderIsSavedAndOneChangeRunsAtATime) {
  AudioChoiceSession f;
  f.scriptMatcher(2s);
  EXPECT_TRUE(f.s.model->canChooseAudio());
  const Job<void> first = spawn(f.s.main, f.s.model->chooseAudio(Kind::recorder(f.takeTwo.id), f.camera.id));
  // Waits until the matcher has been called. Before that point the change may not have begun, and
  // the checks on the mark below would prove nothing.
  f.s.main.pumpUntil([&] { return f.matches == 1; }, 2s);
  EXPECT_EQ(f.s.model->audioChoiceInFlight.get(), std::set<Uuid>{f.camera.id});
  EXPECT_FALSE(f.s.model->canChooseAudio());

  // A second video's change while the first runs is refused at once.
  const Job<void> second = spawn(f.s.main, f.s.model->chooseAudio(Kind::camera(), f.second.id));
  f.s.main.pumpUntil([&] { return second.isDone(); }, 2s);
  EXPECT_EQ(f.outcome(second), std::string(DezuzaModel::audioChangeRefusal));
  // The refused change must leave the mark of the first one in place. Clearing it here would let a
  // third change start while the first still runs.
  EXPECT_EQ(f.s.model->audioChoiceInFlight.get(), std::set<Uuid>{f.camera.id});

  f.finish(first);
  EXPECT_EQ(f.outcome(first), std::nullopt);
  EXPECT_TRUE(f.s.model->audioChoiceInFlight.get().empty());
  EXPECT_EQ(f.s.model->currentAudioChoice(f.camera.id), Kind::recorder(f.takeTwo.id));
  EXPECT_EQ(f.s.model->audioSummary(f.camera.id),
            "Plays take 2.wav (you chose it, matched by its sound; starts +1.25 s from the video, clock drift 12 "
            "ppm). Its words and captions come from take 2.wav.");
  // Raised by a change that went through. The test of a replaced session relies on the same flag
  // staying down.
  EXPECT_TRUE(f.flow->reorderRequested.get());
  // Looks in the saved package, because the checks above would also pass if the choice had changed
  // in memory alone.
  const Project stored = f.stored();
  const auto saved = std::find_if(stored.sourceAssets.begin(), stored.sourceAssets.end(),
                                  [&](const SourceAsset& r) { return r.id == f.camera.id; });
  ASSERT_NE(saved, stored.sourceAssets.end());
  EXPECT_EQ(saved->defaultAudioSourceAssetID, f.takeTwo.id);
  EXPECT_EQ(saved->defaultAudioSourceProvenance, AudioProvenance::manual);
}

TEST(AudioChoice, RefusalsAndFailuresClearTheInFlightMark) {
  struct Case {
    const char* what;
    // Runs before the change is started and puts the session in the state that should make it
    // fail.
    std::function<void(AudioChoiceSession&)> arrange;
    std::function<void(AudioChoiceSession&)> meanwhile;  // while the matcher waits
    // A function, not a string, because it is called after the change has ended: the failed save
    // is compared with a message that exists only by then.
    std::function<std::string(AudioChoiceSession&)> refusal;
  };
  // The first four cases script no matcher, as the change is to be turned down by the state of the
  // session, with the same text as a second change at a time. The last two get as far as the
  // matcher and fail during or after it.
  const Case cases[] = {
      {"the session still runs",
       [](AudioChoiceSession& f) { f.flow->setPhase(DezuzaFlow::Phase::clipping); },
       {},
       [](AudioChoiceSession&) { return std::string(DezuzaModel::audioChangeRefusal); }},
      {"the session is being left",
       [](AudioChoiceSession& f) { f.s.model->isLeavingSession.set(true); },
       {},
       [](AudioChoiceSession&) { return std::string(DezuzaModel::audioChangeRefusal); }},
      {"generated work not authorized",
       [](AudioChoiceSession& f) { f.flow->generatedWorkIsAuthorized = false; },
       {},
       [](AudioChoiceSession&) { return std::string(DezuzaModel::audioChangeRefusal); }},
      {"no project",
       [](AudioChoiceSession& f) { f.flow->projectID.set(std::nullopt); },
       {},
       [](AudioChoiceSession&) { return std::string(DezuzaModel::audioChangeRefusal); }},
      {"the matcher refuses",
       [](AudioChoiceSession& f) { f.scriptMatcher(1s, true); },
       {},
       [](AudioChoiceSession&) {
         return std::string(
             "take 2.wav can't be used for cam.mov: Its speech never lines up with the video's. Its "
             "clips keep the audio they had.");
       }},
      {"the save fails", [](AudioChoiceSession& f) { f.scriptMatcher(1s); },
       [](AudioChoiceSession& f) { std::filesystem::remove_all(f.s.container); },
       [](AudioChoiceSession& f) {
         // The error must reach the user in two ways: kept on the flow and thrown to the caller
         // with the same message. The check doesn't stop the test, so the next line guards against
         // an empty failure.
         EXPECT_TRUE(f.flow->failure.get());
         return f.flow->failure.get() ? f.flow->failure.get()->message : std::string();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session for each case, since the arrangements change the flow, the model or the files
    // on disk and would spill over into the next one.
    AudioChoiceSession f;
    c.arrange(f);
    const Job<void> change = spawn(f.s.main, f.s.model->chooseAudio(Kind::recorder(f.takeTwo.id), f.camera.id));
    // Empty for the cases that need no step in the middle. Where it is set, the matcher must have
    // been called first, so that the container disappears between the match and the save.
    if (c.meanwhile) {
      f.s.main.pumpUntil([&] { return f.matches == 1; }, 2s);
      c.meanwhile(f);
    }
    f.finish(change);
    EXPECT_EQ(f.outcome(change), c.refusal(f));
    // The mark must go on each way out. Left behind, it would keep later audio changes refused.
    EXPECT_TRUE(f.s.model->audioChoiceInFlight.get().empty());
  }
}

TEST(AudioChoice, ASessionReplacedMidChangeSavesNothing) {
  AudioChoiceSession f;
  f.scriptMatcher(2s);
  // Taken before the change starts, to be compared as a whole with the package at the end.
  const auto before = f.stored();
  const Job<void> change = spawn(f.s.main, f.s.model->chooseAudio(Kind::recorder(f.takeTwo.id), f.camera.id));
  f.s.main.pumpUntil([&] { return f.matches == 1; }, 2s);
  // Puts another session in the model while the matcher waits. The fixture still holds the old
  // flow, so the test can look at it afterwards.
  f.s.model->flow.set(f.s.model->makeFlow({"/recordings/other.mov"}));
  f.finish(change);
  // Being overtaken by another session is not a failure: the change ends without an error, clears
  // its mark and saves nothing.
  EXPECT_EQ(f.outcome(change), std::nullopt);
  EXPECT_TRUE(f.s.model->audioChoiceInFlight.get().empty());
  EXPECT_FALSE(f.flow->reorderRequested.get());
  EXPECT_EQ(f.stored(), before);
}

TEST(AudioChoice, TheReportsCarryTheNotesOfUnmatchedVideos) {
  AudioChoiceSession f;
  // The recorder is needed here, because unmatched videos get no note in a project without one.
  f.s.setRecordings({skipped(f.camera, std::nullopt), f.takeTwo});
  f.s.model->refreshSourceReports(*f.flow);
  EXPECT_EQ(f.flow->audioNotes.get(), DezuzaModel::audioNotes(*f.s.model->currentProject()));
  // Without this count the comparison above would also pass with two empty lists.
  EXPECT_EQ(f.flow->audioNotes.get().size(), 1u);
}

TEST(AudioChoice, CameraAudioAndTheAutomaticMatchAgain) {
  AudioChoiceSession f;
  // Starts from a recorder picked by hand, so that both steps below have an earlier choice to
  // undo.
  f.s.setRecordings({playing(f.camera, f.takeTwo, 1, 0, "Audio pattern.", AudioProvenance::manual), f.takeTwo});
  const Job<void> camera = spawn(f.s.main, f.s.model->chooseAudio(Kind::camera(), f.camera.id));
  f.finish(camera);
  EXPECT_EQ(f.outcome(camera), std::nullopt);
  EXPECT_EQ(f.s.model->currentAudioChoice(f.camera.id), Kind::camera());
  EXPECT_EQ(f.s.model->audioSummary(f.camera.id), "Plays its own audio: you chose camera audio.");

  int rematches = 0;
  // Takes the place of the analysis that would match the video again: it counts the request and
  // returns without a result. The video therefore stays unmatched, which is the state the last
  // checks look at.
  f.s.appModel->audioRematchAnalysisRequest = [&](Uuid, Uuid recordingID) -> Task<void> {
    EXPECT_EQ(recordingID, f.camera.id);
    ++rematches;
    co_return;
  };
  const Job<void> automatic = spawn(f.s.main, f.s.model->chooseAudio(Kind::automatic(), f.camera.id));
  f.finish(automatic);
  EXPECT_EQ(f.outcome(automatic), std::nullopt);
  EXPECT_EQ(rematches, 1);
  // The choice is automatic again at once, before a match exists, and the summary is empty as for
  // a video not matched yet.
  EXPECT_EQ(f.s.model->currentAudioChoice(f.camera.id), Kind::automatic());
  EXPECT_EQ(f.s.model->audioSummary(f.camera.id), std::nullopt) << "waiting for its match again";
}

// The real matcher over recordings made by espeak-ng and ffmpeg: a camera
// video whose sound is a recorder's, 2.5 s in, and an unrelated recorder.
TEST(AudioChoice, TheRealMatcherAdoptsTheRecorderTheVideoHearsAndRefusesAnother) {
  namespace fs = std::filesystem;
  const fs::path folder = ZAREVE_TEST_MEDIA_DIR;
  // The two recorders differ in their seed, so the second has the same length but other speech.
  // The camera's sound is cut from the first.
  const fs::path recorderFile = dedava::testing::audioSyncRecorder(folder, "choice-recorder-90s-seed1.wav", 90, 1);
  const fs::path unrelatedFile = dedava::testing::audioSyncRecorder(folder, "choice-recorder-90s-seed2.wav", 90, 2);
  const fs::path cameraFile =
      dedava::testing::audioSyncCamera(folder, "choice-camera-60s.mp4", recorderFile, 60, 2.5, 0);
  // The display name is given apart from the file, so the expected texts can say lapel.wav
  // whatever the generated file is called.
  auto made = [](const fs::path& url, MediaFile::Kind kind, double duration, const std::string& name) {
    SourceAsset recording = dedava::testing::recording(name, kind, duration);
    recording.url = url;
    return recording;
  };
  // Starts as a video the automatic match gave up on. That makes the choice automatic at first,
  // which the check after the refusal relies on.
  const SourceAsset camera = skipped(made(cameraFile, MediaFile::Kind::video, 60, "cam.mp4"), std::nullopt);
  const SourceAsset lapel = made(recorderFile, MediaFile::Kind::audio, 90, "lapel.wav");
  const SourceAsset other = made(unrelatedFile, MediaFile::Kind::audio, 90, "other.wav");
  SessionFixture s;
  const auto flow = s.attachSession();
  s.setRecordings({camera, lapel, other});
  flow->setPhase(DezuzaFlow::Phase::complete);
  auto choose = [&](const SourceAsset& recorder) -> std::optional<std::string> {
    const Job<void> change = spawn(s.main, s.model->chooseAudio(Kind::recorder(recorder.id), camera.id));
    s.finish(change);
    EXPECT_TRUE(s.model->audioChoiceInFlight.get().empty());
    try {
      change.result();
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };

  // The unrelated recorder goes first, to show that a refused choice leaves the video as it was
  // and doesn't block the next one.
  const auto refusal = choose(other);
  ASSERT_TRUE(refusal);
  // Just the beginning is compared, since the rest is the matcher's own reason. The summary below
  // is checked in pieces for the same cause: the kind of match and a small measured drift may
  // vary.
  EXPECT_TRUE(refusal->starts_with("other.wav can't be used for cam.mp4: ")) << *refusal;
  EXPECT_EQ(s.model->currentAudioChoice(camera.id), Kind::automatic());

  EXPECT_EQ(choose(lapel), std::nullopt);
  EXPECT_EQ(s.model->currentAudioChoice(camera.id), Kind::recorder(lapel.id));
  const std::string summary = s.model->audioSummary(camera.id).value_or("");
  EXPECT_TRUE(summary.starts_with("Plays lapel.wav (you chose it, matched")) << summary;
  EXPECT_NE(summary.find("; starts +2.50 s from the video"), std::string::npos) << summary;
  // The 90 s recorder covers the video from 2.5 s to 62.5 s of its own time, so the words note has
  // no stretch to except.
  EXPECT_TRUE(summary.ends_with("). Its words and captions come from lapel.wav.")) << summary;
  EXPECT_EQ(DedavaProjectPackage::read(s.package).sourceAssets.at(0).defaultAudioSourceAssetID, lapel.id);
}

}  // namespace
}  // namespace dedava::dezuza

// What recordings deliver to the ear: own transcripts, a recorder's words over
// its stretch of a video, and why a recorder's words can't be used.
#include "app_model_test_support.h"
#include "watched_transcript_store.h"

#include <gtest/gtest.h>

#include <variant>

namespace dedava {
namespace {

using testing::ModelFixture;
using testing::projectOf;
using testing::recording;
using testing::WatchedStore;

// Builds a segment of exactly one word that spans the whole segment, so segment times and word
// times can't disagree.
TranscriptSegment spoken(std::int64_t id, double start, double end, const std::string& text,
                         const std::string& speaker) {
  return {id, start, end, text, speaker, 0.9, std::vector<TranscriptWord>{{start, end, text, 0.9}}};
}

// The camera hears "before" and "after" itself; "inside" falls where the
// recorder runs (video 10 s to 40 s: the recorder starts 10 s into the video).
Transcript cameraWords() {
  // Language, model and generation differ from the recorder's, so a result shows which side it
  // took them from.
  return Transcript({spoken(0, 2, 3, "before", "C0"), spoken(1, 20, 21, "inside", "C0"),
                     spoken(2, 50, 51, "after", "C0")},
                    "en", "camera-model", "camera-generation");
}
// "recorded" at recorder time 5 s, video time 15 s.
Transcript recorderWords() {
  return Transcript({spoken(0, 5, 6, "recorded", "R0")}, "de", "recorder-model", "recorder-generation");
}

// Recorder time is video time plus the offset: 15 s in the video is 15 - 10 = 5 s in the recorder,
// and the recorder's 0 to 30 s cover 10 to 40 s of the video. The id is left blank here and filled
// in by cameraPairing().
const DeliveredSpeech::Pairing pairing{Uuid(), -10.0, 0, 30};

// Three transcribed recordings, with the camera already paired with the recorder. Tests change a
// session before the project is built from it, usually to break one part of a pairing that is
// otherwise complete.
struct Session {
  SourceAsset camera = recording("cam.mp4", MediaFile::Kind::video, 60);
  SourceAsset recorder = recording("rec.wav", MediaFile::Kind::audio, 30);
  SourceAsset other = recording("rec2.wav", MediaFile::Kind::audio, 80);

  Session() {
    camera.analysisState = SourceAsset::AnalysisState::transcribed;
    recorder.analysisState = SourceAsset::AnalysisState::transcribed;
    other.analysisState = SourceAsset::AnalysisState::transcribed;
    pairWith(recorder);
  }
  // Sets the state, id, path and offset together, as a complete pairing needs all of them; the
  // fault cases below then spoil one at a time. The offset is the shared one, whichever recording
  // is chosen, even the camera itself.
  void pairWith(const SourceAsset& chosen) {
    camera.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selected;
    camera.defaultAudioSourceAssetID = chosen.id;
    camera.defaultAudioSourceMediaPath = chosen.url.string();
    camera.defaultAudioSourceOffset = pairing.offset;
  }
  // What the model should derive from the camera's stored fields, for handing to
  // DeliveredSpeech::transcript directly. It is a copy, so the shared constant keeps its blank id.
  DeliveredSpeech::Pairing cameraPairing() const {
    auto result = pairing;
    result.recorderID = recorder.id;
    return result;
  }
};

// The session, arranged, open in the model, with the camera's and the
// recorder's words resident.
struct Fixture {
  // The order matters: arrange changes the session first, then projectOf takes the assets into the
  // project that the model opens. A change to session after this point doesn't reach the model;
  // tests that need one go through the model or the store.
  explicit Fixture(const std::function<void(Session&)>& arrange = {})
      : store(std::make_shared<WatchedStore>(*model.model, model.pool)) {
    model.model->residentTranscripts = store;
    if (arrange) arrange(session);
    project = projectOf({session.camera, session.recorder, session.other});
    model.model->projects.set({project});
    // The third recording gets no words. The map can still be edited by a test after construction,
    // since the model reads through this same store.
    store->transcripts = {{session.camera.id, cameraWords()}, {session.recorder.id, recorderWords()}};
  }
  std::vector<std::string> spokenWords(const Transcript& transcript) {
    std::vector<std::string> words;
    for (const auto& segment : transcript.segments()) words.push_back(segment.text);
    return words;
  }

  // Declared before store, whose initialiser uses the model and its pool.
  ModelFixture model;
  std::shared_ptr<WatchedStore> store;
  Session session;
  Project project;
};

// The two ways to ask for delivered words. Most tests run each case through both and expect the
// same answer, with a new Fixture each time so that reads and messages don't carry over.
enum class Form { synchronous, asynchronous };
const Form forms[] = {Form::synchronous, Form::asynchronous};

// The delivered transcript, or the text of what was thrown.
using Outcome = std::variant<std::optional<Transcript>, std::string>;

// Asks in the given form and turns an exception into its text, so that answers and refusals can be
// compared alike. projectID reaches the synchronous form only; the asynchronous call takes no
// project.
Outcome deliver(Fixture& fixture, Form form, const SourceAsset& recording,
                const std::optional<Uuid>& projectID = std::nullopt) {
  auto& model = *fixture.model.model;
  try {
    if (form == Form::synchronous) return model.deliveredTranscript(recording, projectID);
    // The job is started on the model's main executor, and finish gives back its result or lets
    // its exception through to the catch below.
    auto job = spawn(fixture.model.main, model.cachedDeliveredTranscript(recording));
    return fixture.model.finish(job);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

// Unwraps an outcome that should not be a refusal. A refusal is recorded as a failure and comes
// back as nullopt, which is also the valid answer for a recording without words, so callers that
// need a transcript assert that there is one.
std::optional<Transcript> delivered(const Outcome& outcome) {
  if (auto* error = std::get_if<std::string>(&outcome)) ADD_FAILURE() << "refused: " << *error;
  auto* transcript = std::get_if<std::optional<Transcript>>(&outcome);
  return transcript ? *transcript : std::nullopt;
}

// The counterpart for outcomes that should be refusals. Without one it records a failure and
// returns an empty string, so the caller's comparison goes on without a null pointer.
std::string refusal(const Outcome& outcome) {
  auto* error = std::get_if<std::string>(&outcome);
  EXPECT_TRUE(error) << "expected a refusal";
  return error ? *error : std::string();
}

TEST(DeliveredSpeech, RecordingsHeardThroughTheirOwnSoundDeliverTheirOwnTranscript) {
  struct Case {
    const char* what;
    std::function<void(Session&)> arrange;
    bool asksAudio;  // the recording asked about is the recorder
  };
  // The recorder's words are resident in every case, so an answer that wrongly mixed them into the
  // camera's would differ from the stored transcript.
  const Case cases[] = {
      {"an audio recording", [](Session&) {}, true},
      {"a video on its camera audio",
       [](Session& s) {
         s.camera.useCameraAudioAsDefault(SourceAsset::AudioSourceSelectionProvenance::manual, std::nullopt,
                                          "You chose the camera's own audio.");
       },
       false},
      {"a video whose choice has not started",
       [](Session& s) { s.camera.resetAutomaticAudioSelection(false); }, false},
      {"a video whose choice was skipped",
       [](Session& s) {
         // No recorder is chosen and there are no candidates, so the video falls back on its own
         // sound.
         s.camera.applyAutomaticAudioSelection(std::nullopt, {}, "digest", "No separate recorder was imported.");
       },
       false},
      {"a video whose chosen sound is its own file", [](Session& s) { s.pairWith(s.camera); }, false},
  };
  for (const Case& c : cases) {
    for (Form form : forms) {
      SCOPED_TRACE(c.what);
      Fixture fixture(c.arrange);
      const Session& session = fixture.session;
      const SourceAsset& asked = c.asksAudio ? session.recorder : session.camera;
      // Compares with the very transcript the store holds under the asked id, so language, model
      // and generation have to match as well as the words.
      EXPECT_EQ(delivered(deliver(fixture, form, asked)), fixture.store->transcripts.at(asked.id));
    }
  }
}

TEST(DeliveredSpeech, APairedVideoDeliversTheRecorderWordsOverItsStretch) {
  for (Form form : forms) {
    Fixture fixture;
    const Session& session = fixture.session;
    auto transcript = delivered(deliver(fixture, form, session.camera));
    ASSERT_TRUE(transcript);
    // The model must call the merge with the right inputs: 60 is the camera's length in seconds.
    // The literal checks below don't depend on that function, so they would also notice a change
    // in the merge itself.
    EXPECT_EQ(*transcript, DeliveredSpeech::transcript(cameraWords(), recorderWords(), session.cameraPairing(), 60));
    // "inside" at 20 s lies within 10 to 40 s and gives way to "recorded"; "before" at 2 s and
    // "after" at 50 s lie outside and stay.
    EXPECT_EQ(fixture.spokenWords(*transcript), (std::vector<std::string>{"before", "recorded", "after"}));
    // Moved from recorder time to video time by taking the offset away: 5 - (-10) = 15.
    EXPECT_NEAR(transcript->segments()[1].start, 15.0, 1e-9);
    // The recorder's language wins over the camera's "en", though two of the three segments are
    // the camera's.
    EXPECT_EQ(transcript->language(), "de");
    // The recorder is read in the project that holds the pairing.
    ASSERT_EQ(fixture.store->reads.size(), 2u);
    EXPECT_EQ(fixture.store->reads[1].recordingID, session.recorder.id);
    EXPECT_EQ(fixture.store->reads[1].projectID, fixture.project.id);
  }
}

TEST(DeliveredSpeech, ARecorderThatHeardNobodyLeavesTheCameraWordsOutsideItsStretch) {
  for (Form form : forms) {
    Fixture fixture([](Session& s) { s.recorder.analysisState = SourceAsset::AnalysisState::noSpeech; });
    const Session& session = fixture.session;
    // With no transcript in the store, the noSpeech state alone has to be enough; otherwise this
    // would end as a refusal.
    fixture.store->transcripts.erase(session.recorder.id);
    auto transcript = delivered(deliver(fixture, form, session.camera));
    ASSERT_TRUE(transcript);
    EXPECT_EQ(fixture.spokenWords(*transcript), (std::vector<std::string>{"before", "after"}));
    // Silence is merged as an empty transcript with no language and the camera's model name.
    // "inside" disappears although nothing replaces it, because the recorder covers that stretch.
    const Transcript silence({}, std::nullopt, "camera-model", "no-speech");
    EXPECT_EQ(*transcript, DeliveredSpeech::transcript(cameraWords(), silence, session.cameraPairing(), 60));
  }
}

TEST(DeliveredSpeech, ARecorderWhoseWordsCantBeUsedIsRefusedWithTheReason) {
  using State = SourceAsset::AnalysisState;
  // Most reasons come from the recorder's state alone. With sidecarUnreadable the state still says
  // transcribed and it is the load that fails.
  struct Case {
    std::function<void(SourceAsset&)> arrange;
    bool sidecarUnreadable;
    std::string reason;
  };
  const Case cases[] = {
      {[](SourceAsset& r) { r.analysisState = State::imported; }, false, "it hasn't been transcribed yet."},
      {[](SourceAsset& r) { r.analysisState = State::inspected; }, false, "it hasn't been transcribed yet."},
      {[](SourceAsset& r) {
         // The failure message is quoted in brackets; the unreadable case further down has no
         // message and so no brackets.
         r.analysisState = State::failed;
         r.failureMessage = "the decoder stopped";
       },
       false, "it couldn't be transcribed (the decoder stopped)."},
      {[](SourceAsset& r) { r.analysisState = State::unreadable; }, false, "it couldn't be transcribed."},
      {[](SourceAsset& r) {
         // The analysis state is still transcribed here and the words are in the store, yet they
         // are refused until the speakers are settled.
         r.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::identifying;
       },
       false, "its speakers are still being identified."},
      {[](SourceAsset&) {}, true, "its transcript couldn't be loaded."},
  };
  for (const Case& c : cases) {
    for (Form form : forms) {
      SCOPED_TRACE(c.reason);
      Fixture fixture([&](Session& s) { c.arrange(s.recorder); });
      const Session& session = fixture.session;
      if (c.sidecarUnreadable) {
        // Both steps are needed: the words are taken away, and the id is marked so that the store
        // treats the recorder as unreadable, not merely as having no transcript.
        fixture.store->transcripts.erase(session.recorder.id);
        fixture.store->unreadable.insert(session.recorder.id);
      }
      EXPECT_EQ(refusal(deliver(fixture, form, session.camera)),
                "cam.mp4 is heard through rec.wav, so its words come from that recording, but " + c.reason +
                    " Retry reads it again.");
      // The recorder was asked for first, so a failed load is already reported.
      ASSERT_EQ(fixture.store->reads.size(), 2u);
      EXPECT_EQ(fixture.store->reads[1].recordingID, session.recorder.id);
      // A refusal due to state reaches only the caller. The failed load also leaves a message in
      // the model, and the caller's error doesn't add a second one.
      const auto messages = fixture.model.messages();
      EXPECT_EQ(messages, c.sidecarUnreadable
                              ? std::vector<std::string>{"The transcript of rec.wav couldn't be read."}
                              : std::vector<std::string>{});
    }
  }
}

TEST(DeliveredSpeech, PairingFaultsPassUnchangedButOnlyOnceTheVideoHasWords) {
  struct Case {
    const char* what;
    std::function<void(Session&)> arrange;
    std::string expected;
  };
  // The expected texts come from the error types themselves, as these errors must arrive without
  // the "is heard through" wrapping. In the last case only the id is replaced: the path stored by
  // pairWith still names the recorder, and that is what the message shows.
  const Case cases[] = {
      {"matching still runs", [](Session& s) { s.camera.beginAutomaticAudioSelection(); },
       ProductionAudioSourceError::selectionInProgress("cam.mp4").what()},
      {"no offset stored", [](Session& s) { s.camera.defaultAudioSourceOffset.reset(); },
       ProductionAudioSourceError::selectionIncomplete("cam.mp4").what()},
      {"the recorder left the session",
       [](Session& s) { s.camera.defaultAudioSourceAssetID = Uuid::random(); },
       DeliveredSpeech::Failure::recorderNotInSession("cam.mp4", "/recordings/rec.wav").what()},
  };
  for (const Case& c : cases) {
    for (Form form : forms) {
      SCOPED_TRACE(c.what);
      Fixture fixture(c.arrange);
      const Session& session = fixture.session;
      EXPECT_EQ(refusal(deliver(fixture, form, session.camera)), c.expected);
      // Without words of its own the video delivers nothing, and nothing is thrown.
      fixture.store->transcripts.erase(session.camera.id);
      // The pairing is still broken in the same fixture, so a nullopt here shows that the video's
      // own words are looked up before the pairing is judged.
      EXPECT_EQ(delivered(deliver(fixture, form, session.camera)), std::nullopt);
    }
  }
}

TEST(DeliveredSpeech, TheProjectAskedForIsUsedWhenOpenElseTheOneHoldingTheRecording) {
  Fixture fixture;
  const Session& session = fixture.session;
  // Another open project holding the recorder alone, under the same id, with
  // different words.
  Project elsewhere = projectOf({session.recorder});
  auto& model = *fixture.model.model;
  model.projects.modify([&](auto& list) { list.push_back(elsewhere); });

  struct Case {
    std::optional<Uuid> projectID;
    Uuid recorderReadIn;
  };
  const Case cases[] = {
      {std::nullopt, fixture.project.id},
      {Uuid::random(), fixture.project.id},  // names no open project
      {elsewhere.id, elsewhere.id},          // open, though it doesn't hold the video
  };
  for (const Case& c : cases) {
    // The fixture is shared by the cases, so earlier reads are dropped before counting.
    fixture.store->reads.clear();
    auto transcript = delivered(deliver(fixture, Form::synchronous, session.camera, c.projectID));
    ASSERT_TRUE(transcript);
    EXPECT_EQ(fixture.spokenWords(*transcript), (std::vector<std::string>{"before", "recorded", "after"}));
    ASSERT_EQ(fixture.store->reads.size(), 2u);
    // The video's read passes on the project id just as the caller gave it, even when it is
    // missing or names no open project. Only the recorder's read uses the project found: the first
    // two cases fall back to the one that holds the camera.
    EXPECT_EQ(fixture.store->reads[0].projectID, c.projectID);
    EXPECT_EQ(fixture.store->reads[1].projectID, c.recorderReadIn);
  }
}

TEST(DeliveredSpeech, OneRequestSharesOneMemoAndTakesTheRecorderAsItStandsAfterTheVideoLoad) {
  // Not transcribed when asked; transcribed by the time the camera's words
  // have arrived.
  Fixture fixture([](Session& s) { s.recorder.analysisState = SourceAsset::AnalysisState::imported; });
  const Session& session = fixture.session;
  auto& model = *fixture.model.model;
  // Changes the recorder while the camera's words are being loaded. Had its state been taken
  // before that load, it would still be imported and the request would end in "it hasn't been
  // transcribed yet."
  fixture.store->onLoadBegin = [&](const Uuid& id) {
    // The hook runs for the recorder's load too, which must not be what changes the state.
    if (id != session.camera.id) return;
    model.mutateSourceAsset(session.recorder.id, fixture.project.id, [](SourceAsset& recorder) {
      recorder.analysisState = SourceAsset::AnalysisState::transcribed;
      return true;
    });
  };
  for (int request = 1; request <= 2; ++request) {
    fixture.store->reads.clear();
    auto transcript = delivered(deliver(fixture, Form::asynchronous, session.camera));
    ASSERT_TRUE(transcript);
    EXPECT_EQ(fixture.spokenWords(*transcript), (std::vector<std::string>{"before", "recorded", "after"}));
    ASSERT_EQ(fixture.store->reads.size(), 2u);
    EXPECT_EQ(fixture.store->reads[0].memo, fixture.store->reads[1].memo);
    // Both reads of a request carry one memo number, and the second request gets 2, so a memo is
    // never carried over to the next request. Clearing reads doesn't restart the numbering.
    EXPECT_EQ(fixture.store->reads[0].memo, request);
  }
}

TEST(DeliveredSpeech, FreshTranscriptsGoToTheStoreAndWithoutOneOnlyInlineWordsAreAtHand) {
  Fixture fixture;
  const Session& session = fixture.session;
  auto& model = *fixture.model.model;
  const Transcript fresh({spoken(0, 1, 2, "fresh", "C0")}, "en", "camera-model", "fresh-generation");
  model.cacheResidentTranscript(fresh, session.recorder.id);
  // Replaces the recorder's words that the fixture had put in the store.
  EXPECT_EQ(fixture.store->transcripts.at(session.recorder.id), fresh);

  // Only the model lets go of the store; the fixture keeps its own reference. The session's camera
  // carries no inline transcript, so it then has nothing to deliver.
  model.residentTranscripts.reset();
  model.cacheResidentTranscript(fresh, session.camera.id);  // nowhere to go
  for (Form form : forms) {
    EXPECT_EQ(delivered(deliver(fixture, form, session.camera)), std::nullopt);
    SourceAsset withWords = session.camera;
    withWords.transcript = cameraWords();
    // Removes the pairing from the copy. Left paired, the video would also need the recorder's
    // words, which can't be had without a store.
    withWords.resetAutomaticAudioSelection(false);
    EXPECT_EQ(delivered(deliver(fixture, form, withWords)), cameraWords());
  }
}

}  // namespace
}  // namespace dedava

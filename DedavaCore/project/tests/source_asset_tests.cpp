/*
 * Checks the record kept for one recording: how it passes through JSON and back, what its
 * normalising factory changes, how two records are judged to be the same recording, and what it
 * derives from its state. The JSON tests build a record with one of the helpers below, send it
 * through toJson and decodeJson, and compare the result or damage it first. Every test builds its
 * own records, so they share no state and can run in any order. Identifiers are random where
 * equality is all that matters and fixed where their printed text is checked.
 */
#include "foundation/json_codec.h"
#include "project/source_asset.h"

#include "foundation/params_hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava {
namespace {

using State = SourceAsset::AnalysisState;

// The text must be a well-formed identifier, because the parse result is dereferenced without a
// check.
Uuid uuid(const char* text) { return *Uuid::parse(text); }

// Gives times without a sub-second part, so comparisons after a round trip do not depend on how
// finely the stored form keeps time.
TimePoint wholeSeconds(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

// With the defaults this is a transcribed audio recording whose content hash is unknown. It passes
// through SourceAsset::make, so tests start from a normalised record and change fields afterwards
// when they need an unusual combination.
SourceAsset asset(Uuid id, const char* path, std::optional<std::string> hash = {},
                  MediaFile::Kind kind = MediaFile::Kind::audio, State state = State::transcribed) {
  SourceAsset fields;
  fields.id = id;
  fields.url = path;
  fields.contentHash = std::move(hash);
  fields.kind = kind;
  fields.duration = 10;
  fields.importedAt = wholeSeconds(1'700'000'000);
  fields.analysisState = state;
  return SourceAsset::make(std::move(fields));
}

// Gives the stored fields values that differ from their defaults, so a field lost by the writer or
// the reader shows up as an inequality. The transcript stays unset because toJson does not write
// it. A new stored field should be filled in here too, or the round trip test will not notice its
// loss.
SourceAsset fullAsset() {
  SourceAsset fields;
  fields.id = Uuid::random();
  fields.url = "/media/recordings/Take 1.mov";
  fields.contentHash = std::string(64, 'a');
  fields.contentDigest = std::string(64, 'b');
  // Has to be video: make clears videoProperties on an audio record, and the size and frame rate
  // would then go untested.
  fields.kind = MediaFile::Kind::video;
  fields.duration = 61.5;
  fields.videoProperties = MediaFile::VideoProperties{1920, 1080, 29.97};
  fields.importedAt = wholeSeconds(1'700'000'123);
  fields.analysisState = State::failed;
  fields.failureMessage = "Speaker identification failed.";
  fields.failedProcessingPhase = SourceProcessingPhase::identifySpeakers;
  fields.transcriptDurationClamp = Transcript::MediaDurationClampRecord{61.5, 1, 2, 63.25};
  fields.clips = {ClipCandidate::llm(Uuid::random(), 1, 5, ClipCandidate::Category::funny, "why", "quote", "title")};
  fields.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::failed;
  fields.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selected;
  fields.defaultAudioSourceAssetID = Uuid::random();
  fields.defaultAudioSourceMediaPath = "/media/recordings/zoom.wav";
  fields.defaultAudioSourceOffset = -1.25;
  fields.defaultAudioSourceDriftRate = 0.0001;
  fields.defaultAudioSourceProvenance = SourceAsset::AudioSourceSelectionProvenance::locked;
  fields.defaultAudioSourceCandidates = {
      SourceAsset::DefaultAudioSourceCandidate::make(Uuid::random(), "/a.wav", 1.5, 0.9, 0, "too quiet")};
  fields.automaticAudioSelectionInstrumentRevision = std::string(SourceAsset::currentAudioSelectionInstrumentRevision);
  fields.automaticAudioSelectionCandidateSetDigest = std::string(64, 'c');
  // Set together with the scope below. Without a phase toJson leaves the scope out, and it would
  // be read back as fullAnalysis instead of singlePhase.
  fields.automaticResumePhase = SourceProcessingPhase::selectAudioSource;
  fields.automaticResumeScope = SourceAsset::AutomaticResumeScope::singlePhase;
  // Zero and values above 127 are included, so a bookmark handled as plain text would not come
  // back equal.
  fields.referenceBookmark = std::vector<std::uint8_t>{0, 1, 2, 250, 251};
  // The given name differs from "Take 1.mov", the file name that make would fall back on, so
  // losing the stored name is noticed.
  return SourceAsset::make(std::move(fields), "Take 1");
}

// Goes through printed text and not just the JSON tree, which also covers how numbers such as
// 29.97 and 0.0001 are written and parsed. Equal records must hash equally as well.
TEST(SourceAsset, RoundTripKeepsEveryStoredField) {
  auto original = fullAsset();
  auto reread = decodeJson<SourceAsset>(parseJson(dumpJsonPretty(original.toJson())));
  EXPECT_EQ(reread, original);
  EXPECT_EQ(hashValue(reread), hashValue(original));
}

// A phase that was under way when the record was written cannot still be running when it is read,
// so identifying and selecting both come back as notStarted. The transcript and its decoded flag
// live in memory and leave no key behind.
TEST(SourceAsset, RoundTripDropsWorkInProgressAndMemoryOnlyFields) {
  auto original = fullAsset();
  original.transcript = Transcript({{1, 0, 1, "hi", {}, {}, {}}}, "en", "m");
  original.transcriptDecodedThisRun = true;
  original.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::identifying;
  original.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selecting;
  // fullAsset chose singlePhase. With the phase gone the scope has nothing to qualify, so it is
  // not stored and the reader supplies fullAnalysis.
  original.automaticResumePhase.reset();
  Json json = original.toJson();
  EXPECT_FALSE(json.contains("transcript"));
  EXPECT_FALSE(json.contains("transcriptDecodedThisRun"));
  EXPECT_FALSE(json.contains("automaticResumeScope"));
  auto reread = decodeJson<SourceAsset>(json);
  EXPECT_FALSE(reread.transcript);
  EXPECT_FALSE(reread.transcriptDecodedThisRun);
  EXPECT_EQ(reread.speakerIdentificationState, SourceAsset::SpeakerIdentificationState::notStarted);
  EXPECT_EQ(reread.automaticAudioSelectionState, SourceAsset::AutomaticAudioSelectionState::notStarted);
  EXPECT_EQ(reread.automaticResumeScope, SourceAsset::AutomaticResumeScope::fullAnalysis);
}

TEST(SourceAsset, StoredFormDefaultsAndRefusals) {
  // A drift rate of zero is expressed by leaving the key out, whereas empty lists are still
  // written as arrays.
  Json base = asset(Uuid::random(), "/x/a.wav").toJson();
  EXPECT_EQ(base["url"], "file:///x/a.wav");
  EXPECT_FALSE(base.contains("defaultAudioSourceDriftRate"));
  EXPECT_TRUE(base["clips"].is_array());
  EXPECT_TRUE(base["defaultAudioSourceCandidates"].is_array());

  // Collects what the reader tolerates: a missing clip list becomes empty, a null transcript
  // counts as none, a resume scope without a phase is ignored, and an unknown key is skipped.
  Json lenient = base;
  lenient.erase("clips");
  lenient["transcript"] = nullptr;
  lenient["automaticResumeScope"] = "singlePhase";
  lenient["futureKey"] = 5;
  auto read = decodeJson<SourceAsset>(lenient);
  EXPECT_TRUE(read.clips.empty());
  EXPECT_EQ(read.defaultAudioSourceDriftRate, 0);
  EXPECT_EQ(read.automaticResumeScope, SourceAsset::AutomaticResumeScope::fullAnalysis);

  // These keys have no fallback, unlike clips above. The candidate list is refused when absent
  // even though an empty list is valid.
  for (const char* required : {"speakerIdentificationState", "automaticAudioSelectionState",
                               "defaultAudioSourceProvenance", "defaultAudioSourceCandidates", "displayName"}) {
    Json missing = base;
    missing.erase(required);
    EXPECT_THROW(decodeJson<SourceAsset>(missing), JsonDecodeError) << required;
  }

  // Enum names are case sensitive, hence "Transcribed" fails. The digest has the right length and
  // fails on its capital letters alone, since fullAsset uses 64 lower-case ones. In the second URL
  // %00 decodes to a NUL byte, which would end the path early wherever it is used as a C string.
  const std::vector<std::pair<const char*, Json>> refused{
      {"analysisState", "Transcribed"},
      {"kind", "image"},
      {"contentHash", "ABC"},
      {"contentHash", "../../etc/passwd"},
      {"contentDigest", std::string(64, 'A')},
      {"url", "https://example.com/a.wav"},
      {"url", "file:///x/a%00b.wav"},
      {"id", "../not-a-uuid"},
      {"referenceBookmark", "not base64!"},
  };
  for (const auto& [key, value] : refused) {
    // Starts from a fresh copy of the valid record, so each refusal comes from the one value
    // replaced.
    Json bad = base;
    bad[key] = value;
    EXPECT_THROW(decodeJson<SourceAsset>(bad), JsonDecodeError) << key << " = " << value.dump();
  }
}

// A transcript key with any of these non-null values stops decoding with a message that quotes the
// display name. The full text is compared, so rewording the message means changing this test.
TEST(SourceAsset, LegacyInlineTranscriptIsRefusedWithItsText) {
  Json stored = asset(Uuid::random(), "/x/a.wav").toJson();
  stored["displayName"] = "Interview.wav";
  // The string and the number could never be a transcript, yet they must give the same explanation
  // and not a general type error.
  for (Json inline_ : {Json::object(), Json("text"), Json(3)}) {
    stored["transcript"] = inline_;
    try {
      decodeJson<SourceAsset>(stored);
      FAIL();
    } catch (const JsonDecodeError& error) {
      EXPECT_STREQ(error.what(),
                   "Source \u201CInterview.wav\u201D stores its transcript inside project.json. This project was saved "
                   "before transcripts moved into the package (sources/<sourceID>/transcript.json) and cannot be "
                   "opened by this build.");
    }
  }
}

// make is where the rules between fields are enforced. A non-finite offset becomes absent because
// the field is optional, while a non-finite drift rate becomes 0, and an audio record loses its
// video properties.
TEST(SourceAsset, FullInitializerNormalises) {
  SourceAsset fields;
  fields.url = "/x/Take 1.wav";
  fields.kind = MediaFile::Kind::audio;
  fields.videoProperties = MediaFile::VideoProperties{1, 1, 1};
  fields.defaultAudioSourceOffset = std::numeric_limits<double>::infinity();
  fields.defaultAudioSourceDriftRate = std::numeric_limits<double>::quiet_NaN();
  fields.defaultAudioSourceReason = "ignored";
  fields.transcriptDecodedThisRun = true;
  auto made = SourceAsset::make(fields);
  EXPECT_EQ(made.displayName, "Take 1.wav");
  EXPECT_FALSE(made.videoProperties);
  EXPECT_FALSE(made.defaultAudioSourceOffset);
  EXPECT_EQ(made.defaultAudioSourceDriftRate, 0);
  EXPECT_FALSE(made.defaultAudioSourceReason);
  EXPECT_FALSE(made.transcriptDecodedThisRun);
  // The space is stored as %20 and decoded again, so the path in memory never carries the escape.
  EXPECT_EQ(decodeJson<SourceAsset>(made.toJson()).url, std::filesystem::path("/x/Take 1.wav"));
  EXPECT_EQ(made.toJson()["url"], "file:///x/Take%201.wav");

  auto media = MediaFile::make("/v/clip.mp4", MediaFile::Kind::video, 12, MediaFile::VideoProperties{640, 360, 25}, true);
  auto inspected = SourceAsset::fromMedia(media, std::string(64, 'd'));
  EXPECT_EQ(inspected.analysisState, State::inspected);
  EXPECT_EQ(inspected.videoProperties, media.videoProperties);
  EXPECT_FALSE(inspected.id.isNil());
}

TEST(SourceAsset, DriftAndCandidates) {
  auto a = asset(Uuid::random(), "/x/a.wav");
  // Negative zero compares equal to zero, so it also counts as no drift and its key is omitted.
  a.defaultAudioSourceDriftRate = -0.0;
  EXPECT_FALSE(a.toJson().contains("defaultAudioSourceDriftRate"));
  a.defaultAudioSourceDriftRate = 0.0001;
  EXPECT_EQ(a.toJson()["defaultAudioSourceDriftRate"], 0.0001);

  auto id = uuid("00000000-0000-0000-0000-00000000000a");
  // The id joins the upper-case identifier, the offset to three decimals and the score to four.
  // Offsets that agree after rounding, such as 1.23456 and 1.2349, therefore print the same 1.235.
  EXPECT_EQ(SourceAsset::DefaultAudioSourceCandidate::make(id, "p", 1.23456, 0.5, 0).id(),
            "00000000-0000-0000-0000-00000000000A:1.235:0.5000");
  EXPECT_EQ(SourceAsset::DefaultAudioSourceCandidate::make(id, "p", -2, 1, 0).id(),
            "00000000-0000-0000-0000-00000000000A:-2.000:1.0000");
  // Non-finite numbers from the matcher are replaced by 0 one by one; the finite score of 0.7 is
  // kept.
  auto fromMatcher = SourceAsset::DefaultAudioSourceCandidate::fromCandidate(
      {id, "p", std::numeric_limits<double>::quiet_NaN(), 0.7, std::numeric_limits<double>::infinity()});
  EXPECT_EQ(fromMatcher.offset, 0);
  EXPECT_EQ(fromMatcher.analysisStart, 0);
  EXPECT_EQ(fromMatcher.score, 0.7);
}

TEST(SourceAsset, MatchesAndCounterpart) {
  auto id = Uuid::random();
  auto h1 = std::string(64, '1'), h2 = std::string(64, '2');
  struct Case {
    SourceAsset a;
    SourceAsset b;
    bool expected;
  };
  // The rules in order of strength: the same identifier matches despite different hashes; two
  // known hashes decide regardless of path; and if a hash is missing the path decides.
  const std::vector<Case> cases{
      {asset(id, "/x", h1), asset(id, "/y", h2), true},
      {asset(Uuid::random(), "/x", h1), asset(Uuid::random(), "/x", h2), false},
      {asset(Uuid::random(), "/x", h1), asset(Uuid::random(), "/y", h1), true},
      {asset(Uuid::random(), "/x", h1), asset(Uuid::random(), "/x"), true},
      {asset(Uuid::random(), "/x"), asset(Uuid::random(), "/y"), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].a.matches(cases[i].b), cases[i].expected) << "case " << i;
    // Matching must give the same answer from either side.
    EXPECT_EQ(cases[i].b.matches(cases[i].a), cases[i].expected) << "case " << i;
  }

  auto self = asset(id, "/x", h1);
  // The first entry matches by hash and the second by identifier. The second must be returned, so
  // the search cannot stop at the first match.
  std::vector<SourceAsset> list{asset(Uuid::random(), "/other", h1), asset(id, "/elsewhere", h2)};
  ASSERT_NE(self.counterpart(list), nullptr);
  EXPECT_EQ(self.counterpart(list)->url, std::filesystem::path("/elsewhere"));
  // This hash differs from the second entry's in its last character alone, so a comparison of
  // prefixes would wrongly find a counterpart.
  EXPECT_EQ(asset(Uuid::random(), "/none", h2.substr(0, 63) + "3").counterpart(list), nullptr);
}

TEST(SourceAsset, ResolvedIdentityMatchIDs) {
  auto id = Uuid::random();
  auto self = asset(id, "/same");
  auto x = asset(id, "/elsewhere", std::string(64, '1'));
  auto y = asset(Uuid::random(), "/same", std::string(64, '2'));
  auto w = asset(Uuid::random(), "/same", std::string(64, '3'));
  auto z = asset(Uuid::random(), "/same");
  // x matches by identifier and carries hash 1, so y, which shares the path but has hash 2, is
  // left out. z has no hash to contradict x and stays.
  EXPECT_EQ(self.resolvedIdentityMatchIDs({x, y, z}), (std::set<Uuid>{x.id, z.id}));
  EXPECT_EQ(self.resolvedIdentityMatchIDs({y, z}), (std::set<Uuid>{y.id, z.id}));
  // y and w sit at the same path with different hashes and self has none to choose between them,
  // so neither is accepted. With y alone, above, there was no such doubt.
  EXPECT_EQ(self.resolvedIdentityMatchIDs({y, w, z}), (std::set<Uuid>{z.id}));
  EXPECT_TRUE(self.resolvedIdentityMatchIDs({}).empty());
  auto hashed = asset(Uuid::random(), "/same", std::string(64, '2'));
  EXPECT_EQ(hashed.resolvedIdentityMatchIDs({y, w, z}), (std::set<Uuid>{y.id, z.id}));
}

TEST(SourceAsset, CandidateSetDigest) {
  auto video = asset(Uuid::random(), "/v.mp4", std::string(64, 'a'), MediaFile::Kind::video, State::inspected);
  auto a = asset(Uuid::random(), "/a.wav", std::string(64, 'b'));
  auto b = asset(Uuid::random(), "/b.wav");
  auto digest = SourceAsset::audioSelectionCandidateSetDigest(video.id, {video, a, b});
  // Neither the order of the list nor the presence of the video itself affects the digest.
  EXPECT_EQ(digest, SourceAsset::audioSelectionCandidateSetDigest(video.id, {b, a}));
  EXPECT_EQ(digest.size(), 64u);

  auto untranscribed = a;
  untranscribed.analysisState = State::inspected;
  // Transcribing an audio candidate changes the digest, so a choice made before that can be
  // recognised as outdated. For another video the transcription state makes no difference, as the
  // next check shows.
  EXPECT_NE(SourceAsset::audioSelectionCandidateSetDigest(video.id, {untranscribed, b}), digest);
  auto otherVideo = asset(Uuid::random(), "/w.mp4", {}, MediaFile::Kind::video, State::inspected);
  auto transcribedVideo = otherVideo;
  transcribedVideo.analysisState = State::transcribed;
  EXPECT_EQ(SourceAsset::audioSelectionCandidateSetDigest(video.id, {otherVideo}),
            SourceAsset::audioSelectionCandidateSetDigest(video.id, {transcribedVideo}));
  // The input begins with a version tag and the number of candidates. Changing this layout changes
  // every digest, and those already saved would stop matching.
  EXPECT_EQ(SourceAsset::audioSelectionCandidateSetDigest(video.id, {}),
            ParamsHash::digest({"audio-candidate-set-v1", "0"}));
  EXPECT_EQ(SourceAsset::audioSelectionCandidateSetDigest(video.id, {a}),
            ParamsHash::digest({"audio-candidate-set-v1", "1", a.id.text() + "\x1E" + std::string(64, 'b')}));
}

TEST(SourceAsset, DerivedPredicates) {
  auto audio = asset(Uuid::random(), "/a.wav");
  struct Case {
    State state;
    std::optional<SourceProcessingPhase> phase;
    bool awaits;
  };
  // A failure without a phase is treated as if the transcript were missing. A failure in
  // identifySpeakers comes after transcription, so there is nothing left to wait for; unreadable
  // and silent recordings do not wait either.
  const std::vector<Case> cases{
      {State::imported, {}, true},           {State::inspected, {}, true},
      {State::transcribed, {}, false},       {State::unreadable, {}, false},
      {State::noSpeech, {}, false},          {State::failed, {}, true},
      {State::failed, SourceProcessingPhase::transcribe, true},
      {State::failed, SourceProcessingPhase::identifySpeakers, false},
  };
  for (const auto& c : cases) {
    audio.analysisState = c.state;
    audio.failedProcessingPhase = c.phase;
    EXPECT_EQ(audio.awaitsTranscriptForAudioSelection(), c.awaits);
    auto video = audio;
    video.kind = MediaFile::Kind::video;
    EXPECT_FALSE(video.awaitsTranscriptForAudioSelection());
  }

  audio.analysisState = State::failed;
  audio.failedProcessingPhase = SourceProcessingPhase::transcribe;
  // Needs both the transcribe phase and this exact message; the checks below break one condition
  // at a time.
  audio.failureMessage = std::string(TranscriptStaleSchemaError::message);
  EXPECT_TRUE(audio.requiresRetranscriptionForSpeechVerification());
  EXPECT_TRUE(audio.hasFailedAnalysis());
  audio.failedProcessingPhase = SourceProcessingPhase::identifySpeakers;
  EXPECT_FALSE(audio.requiresRetranscriptionForSpeechVerification());
  audio.failedProcessingPhase = SourceProcessingPhase::transcribe;
  audio.failureMessage->back() = '!';
  EXPECT_FALSE(audio.requiresRetranscriptionForSpeechVerification());

  audio.defaultAudioSourceProvenance = SourceAsset::AudioSourceSelectionProvenance::manual;
  // No revision is set yet: a choice made by hand is current without one, while an automatic one
  // must carry the current revision.
  EXPECT_TRUE(audio.automaticAudioSelectionVerdictIsCurrent());
  audio.defaultAudioSourceProvenance = SourceAsset::AudioSourceSelectionProvenance::automatic;
  audio.automaticAudioSelectionInstrumentRevision = "audio-select-resolver-16k-onset-correlation-v2";
  EXPECT_FALSE(audio.automaticAudioSelectionVerdictIsCurrent());
  audio.automaticAudioSelectionInstrumentRevision = std::string(SourceAsset::currentAudioSelectionInstrumentRevision);
  EXPECT_TRUE(audio.automaticAudioSelectionVerdictIsCurrent());
  EXPECT_TRUE(isManualOverride(SourceAsset::AudioSourceSelectionProvenance::unverifiedManual));
  EXPECT_FALSE(isManualOverride(SourceAsset::AudioSourceSelectionProvenance::automatic));
}

}  // namespace
}  // namespace dedava

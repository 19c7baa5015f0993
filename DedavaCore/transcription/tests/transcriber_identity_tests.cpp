/*
 * Checks how a transcriber's identity is stated, compared and digested, and how generator
 * identities and lifecycle notices compare. A bare engine that overrides just the required
 * operations shows what the base class supplies: an identity made from the implementation name,
 * and a language overload that reaches the engine's own transcribe. The digest is checked against
 * the coreutils sha256sum program, which therefore has to be installed for that test to pass.
 */
#include "transcription/media_transcribing.h"

#include "foundation/process.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace dedava {
namespace {

// An engine that states only the two operations it must.
class BareEngine final : public MediaTranscribing {
 public:
  // The name handed to the base class comes back as the variant of the default identity, so it has
  // to match the text the first test expects.
  BareEngine() : MediaTranscribing("DedavaCore.BareEngine") {}
  using MediaTranscribing::transcribe;
  // Declaring this override hides the base class's other transcribe overloads; the using
  // declaration above keeps them callable on the engine itself.
  Transcript transcribe(const MediaFile& file, const LifecycleCallback&, const ProgressCallback&,
                        const TaskContext&) override {
    transcribed.push_back(file.url);
    return Transcript({}, std::nullopt, "bare");
  }
  void releaseResources() override {}
  // Paths in call order, read by the test to show that a call through the base interface arrived
  // here.
  std::vector<std::filesystem::path> transcribed;
};

// SHA-256 of the text by coreutils, independent of the product's hashing.
std::string sha256sum(const std::string& text) {
  ProcessSpec spec;
  spec.executable = "sha256sum";
  spec.standardInput = text;
  auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << "sha256sum (coreutils) is needed: " << result.standardErrorTail;
  // The tool prints 64 hex digits and then a file name; just the digits are kept. After a failed
  // run the output may be shorter, and substr from position 0 then returns what there is without
  // throwing.
  return result.standardOutput.substr(0, 64);
}

// The separator stands between texts, not before the first or after the last: {"a", "b"} becomes
// a, U+001F, b.
std::string unitJoined(const std::vector<std::string>& texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? "\x1F" : "") + texts[i];
  return joined;
}

TEST(TranscriberIdentity, BareEngineStatesItsImplementationForAnyLanguage) {
  BareEngine engine;
  const MediaTranscriptionRequestIdentity expected{
      NonServingGeneratorIdentity("transcriber-implementation", "DedavaCore.BareEngine"), {}};
  EXPECT_EQ(engine.requestedTranscriptionIdentity(), expected);
  for (const auto& language : std::vector<std::optional<std::string>>{std::nullopt, "English", "Japanese", ""}) {
    EXPECT_EQ(engine.transcriptionIdentity(language), expected) << language.value_or("(automatic)");
  }

  // BareEngine defines no overload that takes a language. The base class forwards this call to the
  // overridden one, as the "bare" model and the recorded path show.
  MediaTranscribing& asInterface = engine;
  auto file = MediaFile::make("/recordings/a.wav", MediaFile::Kind::audio, 3, std::nullopt, true);
  auto transcript = asInterface.transcribe(file, std::optional<std::string>("German"), {}, {}, {});
  EXPECT_EQ(transcript.modelIdentifier(), "bare");
  EXPECT_EQ(engine.transcribed, (std::vector<std::filesystem::path>{"/recordings/a.wav"}));
}

TEST(TranscriberIdentity, DigestIsTheSha256OfTheJoinedIdentity) {
  const auto generator = NonServingGeneratorIdentity::nemotronSpeech("nemotron-speech-1");
  const MediaTranscriptionRequestIdentity identity{generator, {"decoder=a", "language=auto"}};
  const MediaTranscriptionRequestIdentity reordered{generator, {"language=auto", "decoder=a"}};
  // After the generator's family and variant come the request's schema text, the count of
  // configuration lines ("2" here) and the lines in their given order.
  EXPECT_EQ(identity.generationDigest(),
            sha256sum(unitJoined({"generation-digest-v2", "non-serving", "nemotron-transcribe", "nemotron-speech-1",
                                  "media-transcription-request-v21-nemotron-transcribe", "2", "decoder=a",
                                  "language=auto"})));
  EXPECT_NE(identity, reordered);
  EXPECT_NE(identity.generationDigest(), reordered.generationDigest());

  // These two differ from identity in the variant alone and in the family alone, so four distinct
  // digests show that both enter the hash.
  const MediaTranscriptionRequestIdentity otherVariant{NonServingGeneratorIdentity::nemotronSpeech("other"),
                                                       identity.decodeConfiguration};
  const MediaTranscriptionRequestIdentity otherFamily{
      NonServingGeneratorIdentity("transcriber-implementation", "nemotron-speech-1"), identity.decodeConfiguration};
  std::unordered_set<std::string> digests{identity.generationDigest(), reordered.generationDigest(),
                                          otherVariant.generationDigest(), otherFamily.generationDigest()};
  EXPECT_EQ(digests.size(), 4u);

  // identity is inserted twice and kept once, which needs the hash and the equality operator to
  // agree.
  std::unordered_set<MediaTranscriptionRequestIdentity> identities{identity, reordered, identity};
  EXPECT_EQ(identities.size(), 2u);
}

TEST(TranscriberIdentity, GeneratorIdentities) {
  const auto mock = NonServingGeneratorIdentity::transcriberImplementation("DedavaCore.MockTranscriber");
  const auto bare = NonServingGeneratorIdentity::transcriberImplementation("DedavaCore.BareEngine");
  EXPECT_EQ(mock.generatorFamily(), "transcriber-implementation");
  EXPECT_EQ(mock.generatorVariant(), "DedavaCore.MockTranscriber");
  EXPECT_NE(mock, bare);

  const auto speech = NonServingGeneratorIdentity::nemotronSpeech("model-x");
  EXPECT_EQ(speech, NonServingGeneratorIdentity("nemotron-transcribe", "model-x"));
  EXPECT_EQ(std::hash<NonServingGeneratorIdentity>()(speech),
            std::hash<NonServingGeneratorIdentity>()(NonServingGeneratorIdentity("nemotron-transcribe", "model-x")));
  EXPECT_NE(speech, NonServingGeneratorIdentity("transcriber-implementation", "model-x"));

  struct Case {
    std::string family;
    std::string variant;
    std::string text;
  };
  // Whitespace alone counts as empty, and one message lists the problems of both parts, family
  // first. The hex escape in the first variant ends at 1F because w is no hex digit.
  const std::vector<Case> invalid{
      {"   ", "v\x1Fw", "non-serving generator identity is not structurally valid: generatorFamily is empty; "
                        "generatorVariant contains the digest component separator (U+001F)"},
      {"nemotron-transcribe", " \n", "non-serving generator identity is not structurally valid: generatorVariant is empty"},
  };
  for (const auto& c : invalid) {
    try {
      NonServingGeneratorIdentity(c.family, c.variant);
      ADD_FAILURE() << "accepted " << c.family;
    } catch (const NonServingGeneratorIdentityValidationError& error) {
      EXPECT_EQ(error.what(), c.text);
    }
  }
  EXPECT_THROW(NonServingGeneratorIdentity::nemotronSpeech(""), NonServingGeneratorIdentityValidationError);
}

TEST(TranscriberIdentity, StageNoticesAndError) {
  using L = TranscriberLifecycle;
  const NemotronSpeechModels::Progress progress{10, 100, "decoder.gguf", std::nullopt};
  EXPECT_EQ(L::transcribing(0.5), L::transcribing(0.5));
  EXPECT_NE(L::transcribing(0.5), L::extractingAudio(0.5));
  EXPECT_NE(L::transcribing(0.5), L::transcribing(0.25));
  EXPECT_EQ(L::downloadingModel(progress), L::downloadingModel(progress));
  // The copy differs just in its retrying text, so the comparison has to reach into the progress
  // that the notice carries.
  auto retrying = progress;
  retrying.retrying = "connection reset";
  EXPECT_NE(L::downloadingModel(progress), L::downloadingModel(retrying));
  EXPECT_EQ(L::warning("a"), L::warning("a"));
  EXPECT_NE(L::warning("a"), L::warning("b"));
  EXPECT_EQ(L::loadingModel(), L::loadingModel());
  EXPECT_NE(L::loadingModel(), L::detectingSpeech());
  EXPECT_EQ(*L::downloadingModel(progress).downloadProgress(), progress);
  EXPECT_EQ(L::extractingAudio(0.75).fraction(), 0.75);
  EXPECT_EQ(*L::warning("slow").warningText(), "slow");

  TranscriberError error(TranscriberError::Kind::noAudioTrack);
  // Both sides are C strings, so EXPECT_STREQ compares the characters where EXPECT_EQ would
  // compare pointers.
  EXPECT_STREQ(error.what(), "No audio track was found in this recording.");
  EXPECT_EQ(error, TranscriberError(TranscriberError::Kind::noAudioTrack));
}

}  // namespace
}  // namespace dedava

/*
 * Pins the values that other data depends on: parameter components, digests, clip identifiers,
 * stored JSON and the exact wording of failures. Parameters feed the input digest, the input
 * digest feeds the generation digest, and clip identifiers come from a recording with two word
 * addresses. Many expectations are literals, so a change in field order, number formatting or
 * spelling fails here even if the code still agrees with itself. Stored types are also read back,
 * and malformed forms must be refused with a decode error.
 */
#include "clipreader/reader_digests.h"
#include "clipreader/reader_failures.h"
#include "foundation/json_codec.h"
#include "llmserving/llm_serving_identity_offline_double.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

// Fixed rather than random, because the expected clip identifier and the second digest component
// below are literals derived from it.
const Uuid recording = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The components are an ordered list of labelled strings, and order and spelling both count. The
// last three entries have no counterpart in the stored JSON tested below, yet they still take part
// in the digest.
TEST(TranscriptReaderParameters, ProductionComponents) {
  const std::vector<std::string> expected{
      "target:28000",      "maxOwnedUnits:600",
      "leading:90.0",      "trailing:240.0",
      "allowance:20480",   "thinking:true",
      "rowWords:400",      "correctionReserve:3072",
      "checkAllowance:4096+1024/clip,12288...28672",
      "minUnitWords:4",    "unitPause:2.0",
      "tail-pad:0.500;unread-clamp-f32;played-words",
  };
  EXPECT_EQ(Parameters::production().digestComponents(), expected);
  // A default-constructed set equals the production set, so the tests below can start from
  // Parameters and change one field.
  EXPECT_EQ(Parameters{}, Parameters::production());
  Parameters quiet;
  quiet.enableThinking = false;
  auto changed = expected;
  // Switching thinking off may alter entry 5 and nothing else; the whole list is compared to show
  // that.
  changed[5] = "thinking:false";
  EXPECT_EQ(quiet.digestComponents(), changed);
  Parameters quarter;
  quarter.leadingContextSeconds = 0.25;
  // Seconds are written with as many decimals as they need: 90 appears as "90.0" and a quarter as
  // "0.25". Rounding to one place would give different settings the same component.
  EXPECT_EQ(quarter.digestComponents()[2], "leading:0.25");
}

// The allowance is 4096 + 1024 per clip, held between 12288 and 28672. Eight clips give exactly
// 12288, nine give 13312 and 24 reach the upper limit exactly. Zero and negative counts get the
// minimum.
TEST(TranscriptReaderParameters, CheckAllowance) {
  const struct {
    std::int64_t clips;
    std::int64_t tokens;
  } cases[] = {{-3, 12288}, {0, 12288}, {8, 12288}, {9, 13312}, {16, 20480}, {24, 28672}, {1000, 28672}};
  for (const auto& entry : cases) {
    EXPECT_EQ(Parameters::production().checkAllowanceTokens(entry.clips), entry.tokens) << entry.clips;
  }
  // With the minimum above the maximum, the maximum wins: one clip gives 5120, which is raised to
  // 30000 and then lowered to 28672. The order of the two limits matters for such a set.
  Parameters inverted;
  inverted.checkMinimumAllowanceTokens = 30000;
  EXPECT_EQ(inverted.checkAllowanceTokens(1), 28672);
}

TEST(TranscriptReaderParameters, UnusableSetsAreRefusedWithTheirMessage) {
  // Three times this per-clip value does not fit 64 bits, so the multiplication itself has to be
  // checked.
  Parameters huge;
  huge.checkAllowanceTokensPerClip = std::numeric_limits<std::int64_t>::max() / 2;
  // Here the product, 1024 * 1024, is small and the addition of the base is what overflows. A
  // check on the multiplication alone would miss it.
  Parameters nearTop;
  nearTop.checkBaseAllowanceTokens = std::numeric_limits<std::int64_t>::max() - 10;
  Parameters noUnits;
  noUnits.maximumOwnedUnits = 0;
  Parameters noWords;
  noWords.maximumRowWords = -1;
  // Runs the operation and returns the text of its InvalidParametersError. Another type of
  // exception is not caught and fails the test.
  auto messageOf = [](auto&& operation) -> std::string {
    try {
      operation();
    } catch (const InvalidParametersError& error) {
      return error.what();
    }
    // Stands in for a message when nothing was thrown, so a set that is wrongly accepted shows up
    // as a text mismatch.
    return "(accepted)";
  };
  const struct {
    std::string message;
    std::string expected;
  } cases[] = {
      {messageOf([&] { huge.checkAllowanceTokens(3); }),
       "The clip reader's check allowance for 3 clips (4096 + 4611686018427387903 per clip) does not fit a 64-bit "
       "token count."},
      {messageOf([&] { nearTop.checkAllowanceTokens(1024); }),
       "The clip reader's check allowance for 1024 clips (9223372036854775797 + 1024 per clip) does not fit a 64-bit "
       "token count."},
      {messageOf([&] { noUnits.requireUsableOwnedUnits(); }),
       "The clip reader's parameter maximumOwnedUnits is 0; it must be at least 1."},
      {messageOf([&] { noWords.requireUsableRowWords(); }),
       "The clip reader's parameter maximumRowWords is -1; it must be at least 1."},
  };
  for (const auto& entry : cases) EXPECT_EQ(entry.message, entry.expected);
  // The limits apply after the overflow check: 4096 plus one per-clip value fits 64 bits and is
  // then lowered to 28672.
  EXPECT_EQ(huge.checkAllowanceTokens(1), 28672);  // one clip still fits
  // Reading a stored set keeps it as it was.
  EXPECT_EQ(decodeJson<Parameters>(noUnits.toJson()), noUnits);
  // The per-clip value is 2^62 - 1, which a double cannot hold exactly, so this also shows that it
  // is written and read as an integer. Decoding does not test usability; that happens when a value
  // is used.
  EXPECT_EQ(decodeJson<Parameters>(huge.toJson()), huge);
}

// Keys are written in alphabetical order and seconds keep their decimal point, so the compact text
// is stable enough to compare as a literal.
TEST(TranscriptReaderParameters, StoredForm) {
  const Json stored = Parameters::production().toJson();
  EXPECT_EQ(dumpJsonCompact(stored),
            "{\"checkAllowanceTokensPerClip\":1024,\"checkBaseAllowanceTokens\":4096,\"checkMaximumAllowanceTokens\":"
            "28672,\"checkMinimumAllowanceTokens\":12288,\"completionAllowanceTokens\":20480,\"correctionReserveTokens\":"
            "3072,\"enableThinking\":true,\"leadingContextSeconds\":90.0,\"maximumOwnedUnits\":600,\"maximumRowWords\":"
            "400,\"sectionTargetInputTokens\":28000,\"trailingContextSeconds\":240.0}");
  EXPECT_EQ(decodeJson<Parameters>(stored), Parameters::production());
  // Covers a fraction where an integer is needed, text where a boolean or a number is needed, and
  // an absent key. No default replaces the absent one.
  const struct {
    const char* key;
    Json value;  // null: the key is removed
  } broken[] = {{"maximumOwnedUnits", 600.5}, {"enableThinking", "yes"}, {"leadingContextSeconds", "90"},
                {"checkMaximumAllowanceTokens", nullptr}};
  for (const auto& entry : broken) {
    // Works on a copy, so each case has exactly one broken key and the reported path can be tied
    // to it.
    Json json = stored;
    if (entry.value.is_null()) {
      json.erase(entry.key);
    } else {
      json[entry.key] = entry.value;
    }
    try {
      decodeJson<Parameters>(json, JsonPath("parameters"));
      ADD_FAILURE() << entry.key;
    } catch (const JsonDecodeError& error) {
      // The error path joins the caller's prefix and the key, such as
      // "parameters.maximumOwnedUnits", which lets a reader of the error find the bad value.
      EXPECT_EQ(error.path(), std::string("parameters.") + entry.key);
    }
  }
}

// Builds a one-unit source in which the two arguments vary separately. lastEnd moves a clock
// without touching the text; hostName changes the rendered row without touching a clock.
Source sourceWith(double lastEnd, const std::string& hostName) {
  TranscriptSegment segment;
  segment.speakerId = "host";
  segment.start = 1.0;
  segment.end = lastEnd;
  segment.text = "Hello there friend";
  segment.words = std::vector<TranscriptWord>{{1.0, 1.4, "Hello", std::nullopt},
                                              {1.5, 1.9, "there", std::nullopt},
                                              {2.0, lastEnd, "friend", std::nullopt}};
  const Transcript transcript({segment}, std::string("en"), "test-model");
  return Source(transcript, {{"host", hostName}}, 60.0, Parameters::production());
}

// The components are positional, so inserting or moving one changes the digest. The test first
// checks chosen positions and then shows that changing one input at a time changes the result.
TEST(TranscriptReaderDigests, InputDigestFollowsEveryInput) {
  const Source source = sourceWith(2.5, "Host");
  const auto components =
      inputDigestComponents(source, recording, std::nullopt, std::string("gen"), Parameters::production());
  ASSERT_EQ(components.size(), 24u);
  EXPECT_EQ(components[0], "transcript-reader-input-v1");
  EXPECT_EQ(components[1], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(components[4], "60.0");
  EXPECT_EQ(components[5], "transcript-reader-boundaries-v10-shared-sentence-ends");
  EXPECT_EQ(components[7], "[U0] [Host] Hello there friend");
  // Equals the length of the row text in components[7]: 5 for "[U0] ", 7 for "[Host] " and 18 for
  // the spoken words.
  EXPECT_EQ(components[6], "30");
  // Word clocks are listed apart from the text, one line per word as index, start and end. This is
  // how a moved clock shows up when the words stay the same.
  EXPECT_EQ(components[9], "0:1.0:1.4\n1:1.5:1.9\n2:2.0:2.5");
  EXPECT_EQ(components[11], "");
  EXPECT_EQ(components[23], "tail-pad:0.500;unread-clamp-f32;played-words");

  // Holds the recording and the parameters fixed, so the comparisons below differ only in the
  // source, the hash or the generation.
  auto digestOf = [](const Source& of, std::optional<std::string> hash, std::optional<std::string> generation) {
    return inputDigest(of, recording, hash, generation, Parameters::production());
  };
  const auto base = digestOf(source, std::nullopt, std::nullopt);
  EXPECT_EQ(base.size(), 64u);
  // An absent hash or generation digests the same as an empty string, so the two cannot be told
  // apart by the digest.
  EXPECT_EQ(base, digestOf(source, std::string(), std::string()));
  // Moves the last word's end from 2.5 to 2.6 s; the rendered text is identical in both sources.
  EXPECT_NE(base, digestOf(sourceWith(2.6, "Host"), std::nullopt, std::nullopt));
  EXPECT_NE(base, digestOf(sourceWith(2.5, "Hostess"), std::nullopt, std::nullopt));
  EXPECT_NE(base, digestOf(source, std::string("abc"), std::nullopt));
  Parameters other;
  other.trailingContextSeconds = 120;
  EXPECT_NE(base, inputDigest(source, recording, std::nullopt, std::nullopt, other));

  const auto serving = offlineDoubleServingIdentity("double-a");
  const auto generation = generationDigest(base, serving);
  // Spells out what the helper combines: the input digest, the serving identity and the prompt
  // revision. With the same input, a different serving identity still gives a different digest.
  EXPECT_EQ(generation, GenerationDigest::digest({base}, serving, std::string(promptRevision)));
  EXPECT_NE(generation, generationDigest(base, offlineDoubleServingIdentity("double-b")));
}

// The identifier is a pure function of the recording and the two word addresses, so cutting the
// same words again yields the same clip. Addresses are compared exactly, including the case of the
// word's text.
TEST(TranscriptReaderDigests, ClipIdentifier) {
  const Uuid id = clipID(recording, "W12_so", "W40_done.");
  EXPECT_EQ(id.text(), "B03F1E3D-F769-5918-8342-4A9A022D9B9F");
  EXPECT_EQ(id, clipID(recording, "W12_so", "W40_done."));
  EXPECT_NE(id, clipID(recording, "W13_so", "W40_done."));
  EXPECT_NE(id, clipID(recording, "W12_So", "W40_done."));
  EXPECT_NE(id, clipID(Uuid::random(), "W12_so", "W40_done."));
  // Checks the UUID layout: the high four bits of byte 6 hold version 5 and the top two bits of
  // byte 8 hold the variant, binary 10. In the literal above those bytes are 0x59 and 0x83, giving
  // 5 and 2. Many random recordings are used because unset bits could be right by chance in a
  // single one.
  for (int i = 0; i < 50; ++i) {
    const Uuid made = clipID(Uuid::random(), "W" + std::to_string(i) + "_a", "W99_b");
    EXPECT_EQ(made.bytes()[6] >> 4, 5);
    EXPECT_EQ(made.bytes()[8] >> 6, 2);
  }
}

TEST(TranscriptReaderClip, StoredFormAndCandidate) {
  const Clip clip{clipID(recording, "W3_so", "W9_end."), "W3_so", "W9_end.", "A plan", 12.5, 30.25, "So here's"};
  const Json stored = clip.toJson();
  EXPECT_EQ(stored.at("id"), clip.id.text());
  EXPECT_EQ(decodeJson<Clip>(stored), clip);
  // Removing one key must make decoding fail, rather than produce a clip with an empty quote.
  Json missing = stored;
  missing.erase("quote");
  EXPECT_THROW(decodeJson<Clip>(missing), JsonDecodeError);

  // The argument is a zero-based section index while the reason counts from one, so 0 reads
  // "section 1" and 6 reads "section 7".
  const ClipCandidate first = clip.candidate(0);
  EXPECT_EQ(first.reason, "Chosen by the transcript reader from section 1.");
  // The length includes the trailing space, so the section number can follow the prefix directly.
  EXPECT_EQ(Clip::reasonPrefix.size(), 45u);
  EXPECT_EQ(first.id, clip.id);
  EXPECT_EQ(first.provenance, ClipCandidate::Provenance::llm);
  EXPECT_EQ(first.category, std::nullopt);
  EXPECT_EQ(first.title, "A plan");
  EXPECT_EQ(first.quote, "So here's");
  EXPECT_EQ(first.start, 12.5);
  EXPECT_EQ(first.end, 30.25);
  EXPECT_EQ(clip.candidate(6).reason, "Chosen by the transcript reader from section 7.");
}

// The list must follow the enumerators' numeric values without gaps, and each listed class needs a
// non-empty explanation. A class added in the middle has to go to the same place in both.
TEST(TranscriptReaderFailures, ClassesInOrderWithExplanations) {
  const auto& classes = allFailureClasses();
  EXPECT_EQ(enumName(classes.front()), "noSelectableWords");
  EXPECT_EQ(enumName(classes.back()), "overlapsClip");
  for (std::size_t i = 0; i < classes.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(classes[i]), i);
    EXPECT_FALSE(explanation(classes[i]).empty()) << enumName(classes[i]);
  }
  // These two classes share one explanation on purpose of the mapping, so the text alone does not
  // identify the class.
  EXPECT_EQ(explanation(FailureClass::paddedIntervalInvalid), explanation(FailureClass::intervalNotPositive));
  EXPECT_EQ(explanation(FailureClass::quoteAmbiguous),
            "More than one match exists inside the named unit; identify one occurrence. A null quote on the same "
            "unit selects that unit's edge, which is a different cut from the quoted words.");
  const Diagnostic diagnostic{FailureClass::focusNotOwned, "focus", std::nullopt, {}, "s"};
  EXPECT_EQ(diagnostic.packetExplanation(), "Focus must be inside the owned range.");
}

// An absent match count is left out of the JSON, while a count of 0 is written, because 0 says
// that a search ran and found nothing. An empty geometry list is still written.
TEST(TranscriptReaderFailures, DiagnosticStoredForm) {
  const Diagnostic withoutCount{FailureClass::focusNotOwned, "focus", std::nullopt, {}, "U3 is not owned"};
  const Diagnostic withZero{FailureClass::quoteNoMatch, "opening", 0, {"U4: so here", "U5: here"}, "no match"};
  EXPECT_EQ(dumpJsonCompact(withoutCount.toJson()),
            "{\"failureClass\":\"focusNotOwned\",\"field\":\"focus\",\"geometry\":[],\"summary\":\"U3 is not owned\"}");
  EXPECT_EQ(withZero.toJson().at("matchCount"), 0);
  // Goes through text and back, so an omitted count must return as absent and a zero as zero.
  for (const auto& diagnostic : {withoutCount, withZero}) {
    EXPECT_EQ(decodeJson<Diagnostic>(parseJson(dumpJsonCompact(diagnostic.toJson()))), diagnostic);
  }
  // Class names must match in case as well as spelling, geometry is required even though it may be
  // empty, and a count given as text is not converted.
  const char* refused[] = {
      R"({"failureClass":"FocusNotOwned","field":"focus","geometry":[],"summary":"s"})",
      R"({"failureClass":"noSuchClass","field":"focus","geometry":[],"summary":"s"})",
      R"({"failureClass":"focusNotOwned","field":"focus","summary":"s"})",
      R"({"failureClass":"focusNotOwned","field":"focus","geometry":[],"summary":"s","matchCount":"2"})",
  };
  for (const char* text : refused) EXPECT_THROW(decodeJson<Diagnostic>(parseJson(text)), JsonDecodeError) << text;
  EXPECT_EQ(decodeJson<Edge>(Json("ending")), Edge::ending);
  EXPECT_THROW(decodeJson<Edge>(Json("Ending")), JsonDecodeError);
}

// Checks the complete message of each error. A negative input limit is shown as 0, as with -5 for
// U12, and renderChanged(0) names section 1 because the index is zero-based.
TEST(TranscriptReaderFailures, ReaderErrorTexts) {
  const struct {
    ReaderError error;
    const char* text;
  } cases[] = {
      {ReaderError::malformedAnswer("not a JSON object"),
       "The model's answer was not the requested JSON object: not a JSON object"},
      {ReaderError::rowTooLarge(12, 40000, -5),
       "Reading transcript unit U12 with its required context needs 40000 input tokens; at most 0 fit while "
       "preserving the answer and correction reserves."},
      {ReaderError::rowTooLarge(3, 900, 800),
       "Reading transcript unit U3 with its required context needs 900 input tokens; at most 800 fit while "
       "preserving the answer and correction reserves."},
      {ReaderError::infeasible(20480, 16384), "A 16384-token context cannot fit a 20480-token answer plus the reserve."},
      {ReaderError::correctionTooLarge(4000, 3072),
       "The complete correction packet adds 4000 input tokens, beyond its 3072-token reserved allowance. No "
       "proposals or source text were removed; the proposals remain unresolved."},
      {ReaderError::correctionReserveUnavailable(30000, 29000, 3072),
       "The full discovery request needs 30000 input tokens; at most 29000 fit while leaving 3072 tokens for "
       "correction. No generation request was reserved."},
      {ReaderError::renderChanged(0), "Section 1 no longer renders the material its record was made from."},
  };
  for (const auto& entry : cases) EXPECT_EQ(entry.error.errorDescription(), entry.text);
  // Equality covers the values an error carries as well as its kind: two rowTooLarge errors that
  // differ only in the limit are unequal, and so are two malformed answers with different details.
  EXPECT_EQ(ReaderError::rowTooLarge(1, 2, 3), ReaderError::rowTooLarge(1, 2, 3));
  EXPECT_FALSE(ReaderError::rowTooLarge(1, 2, 3) == ReaderError::rowTooLarge(1, 2, 4));
  EXPECT_FALSE(ReaderError::malformedAnswer("a") == ReaderError::malformedAnswer("b"));
}

}  // namespace
}  // namespace dedava::TranscriptReader

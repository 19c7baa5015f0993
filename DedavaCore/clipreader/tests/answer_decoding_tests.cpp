/*
 * Pins the reader's prompts, answer schemas and decoders to exact texts and values. Prompts are
 * compared with golden files, schemas with JSON assembled in the test, and decoders with tables of
 * answers and the value or failure text each must give. The decoding tests share one sample clip,
 * held both as JSON and as the decoded entry, and a helper that turns a thrown reader error into
 * its detail text.
 */
#include "clipreader/answer_decoding.h"
#include "clipreader/reader_prompts.h"
#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

std::string golden(const std::string& name) {
  // Binary mode keeps line ends as they are in the file, since the comparison is byte for byte. A
  // file that cannot be opened is reported by name and read as empty text, so the caller's
  // comparison runs as well.
  std::ifstream file(std::string(CLIPREADER_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(TranscriptReaderPrompts, TextsMatchTheirGoldenFiles) {
  EXPECT_EQ(systemPrompt, golden("system_prompt.txt"));
  EXPECT_EQ(ownedFocusPreambleFormat, golden("owned_focus_preamble.txt"));
  EXPECT_EQ(correctionPreamble, golden("correction_preamble.txt"));
  EXPECT_EQ(formatRetryPreambleFormat, golden("format_retry_preamble.txt"));
  EXPECT_EQ(endingCheckSystemPrompt, golden("ending_check_system_prompt.txt"));
  EXPECT_EQ(openingCheckSystemPrompt, golden("opening_check_system_prompt.txt"));
  // The golden comparison would accept a stray line feed that is in both the text and its file, so
  // the ends are checked separately.
  for (auto text : {systemPrompt, correctionPreamble, endingCheckSystemPrompt, openingCheckSystemPrompt}) {
    EXPECT_NE(text.front(), '\n');
    EXPECT_NE(text.back(), '\n');
  }
  // The preamble must stop right after the word PROPOSALS, without a line feed of its own.
  EXPECT_TRUE(correctionPreamble.ends_with("\"decline\":\"reason\"}]}\n\nPROPOSALS"));
  EXPECT_EQ(ownedFocusPreamble("U4", "U31"),
            "OWNED FOCUS UNITS: U4 through U31. The central speech must be here; the opening and ending may use any "
            "displayed setup and resolution.\n\nSOURCE");
  // The line feed inside the failure becomes a blank, so the detail stays on one line; the line
  // feed after it belongs to the format.
  EXPECT_EQ(formatRetryPreamble("bad\nanswer"),
            "FORMAT RETRY. Your previous answer to the source above could not be decoded: bad answer\nRead the same "
            "source again under the same contract. Return only the requested JSON object: no prose, no code fence, no "
            "extra keys.");
}

// Repeats a whole piece, so a count means characters even where one character takes several bytes.
std::string repeated(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(TranscriptReaderPrompts, FormatRetryDetailIsCutByCharacters) {
  const std::string ellipsis = "\u2026";
  const std::string eAcute = "e\xCC\x81";  // one character, two scalars
  // At 240 characters the text stays whole; at 241 it becomes 239 plus the ellipsis, which is 240
  // again. The accented, emoji and combining cases have the same character counts but more bytes,
  // so a cut by bytes or by scalars would fail them. The last case shows that a final line feed
  // turns into a blank and is not trimmed.
  const struct {
    std::string failure;
    std::string detail;
  } cases[] = {
      {repeated("a", 240), repeated("a", 240)},
      {repeated("a", 241), repeated("a", 239) + ellipsis},
      {repeated("\xC3\xA9", 241), repeated("\xC3\xA9", 239) + ellipsis},
      {repeated("\xF0\x9F\x98\x80", 300), repeated("\xF0\x9F\x98\x80", 239) + ellipsis},
      {repeated(eAcute, 241), repeated(eAcute, 239) + ellipsis},
      {"one\ntwo\n", "one two "},
  };
  for (const auto& entry : cases) {
    const auto detail = formatRetryDetail(entry.failure);
    EXPECT_EQ(detail, entry.detail);
    EXPECT_LE(unicode_text::characterCount(detail), 240u);
    // The finished message must also serialise as JSON, which a cut in the middle of a multi-byte
    // character would put at risk.
    EXPECT_NO_THROW(dumpJsonCompact(Json(formatRetryPreamble(entry.failure))));
  }
}

TEST(TranscriptReaderSchemas, CompactBytes) {
  // The payloads are compared as strings, so the order of keys counts as well as their presence:
  // unit comes before quote, and focus before opening, ending and title.
  const std::string boundary =
      R"({"type":"object","properties":{"unit":{"type":"string"},"quote":{"type":["string","null"]}},)"
      R"("required":["unit","quote"],"additionalProperties":false})";
  const std::string entry = R"({"type":"object","properties":{"focus":{"type":"string"},"opening":)" + boundary +
                            R"(,"ending":)" + boundary + R"(,"title":{"type":"string"}},)" +
                            R"("required":["focus","opening","ending","title"],"additionalProperties":false})";
  // The two boundary checks share one shape and differ only in the name of the edge, which appears
  // both as a property and in the required list.
  auto check = [&](const std::string& key) {
    return R"({"type":"object","properties":{"clips":{"type":"array","items":{"type":"object","properties":)"
           R"({"clip":{"type":"integer"},")" +
           key + R"(":)" + boundary + R"(},"required":["clip",")" + key +
           R"("],"additionalProperties":false}}},"required":["clips"],"additionalProperties":false})";
  };
  const std::string answer = R"({"type":"object","properties":{"clips":{"type":"array","items":)" + entry +
                             R"(}},"required":["clips"],"additionalProperties":false})";
  // A correction reuses the discovery entry unchanged but lets it be null. All three keys stay
  // required, so an unused clip or decline is written as null and not left out.
  const std::string correction =
      R"({"type":"object","properties":{"resolutions":{"type":"array","items":{"type":"object","properties":)"
      R"({"id":{"type":"string"},"clip":{"anyOf":[)" +
      entry + R"(,{"type":"null"}]},"decline":{"type":["string","null"]}},"required":["id","clip","decline"],)" +
      R"("additionalProperties":false}}},"required":["resolutions"],"additionalProperties":false})";
  EXPECT_EQ(answerSchema().payload, answer);
  EXPECT_EQ(correctionSchema().payload, correction);
  EXPECT_EQ(endingCheckSchema().payload, check("ending"));
  EXPECT_EQ(openingCheckSchema().payload, check("opening"));
  for (const auto* schema : {&answerSchema(), &correctionSchema(), &endingCheckSchema(), &openingCheckSchema()}) {
    EXPECT_EQ(schema->unrenderableValue, std::nullopt);
  }
}

TEST(TranscriptReaderSchemas, FirstUsesFromManyThreadsSeeOneValue) {
  // The vector has its full size before the threads start and each thread writes its own element,
  // so no lock is needed. The index is captured by value because the loop goes on changing it.
  std::vector<const LlamaJSONSchema*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &correctionSchema(); });
  for (auto& thread : threads) thread.join();
  // Compares addresses, not contents: equal copies built by different threads would fail.
  for (const auto* schema : seen) EXPECT_EQ(schema, &correctionSchema());
}

// Gives a decoder's failure text, or "(decoded)" when nothing was thrown, so a missing failure
// shows up as a plain text mismatch. An exception of another type is not caught and fails the
// test.
std::string failureOf(const std::function<void()>& decode) {
  try {
    decode();
  } catch (const ReaderError& error) {
    EXPECT_EQ(error.kind(), ReaderError::Kind::malformedAnswer);
    return error.detail();
  }
  return "(decoded)";
}

const std::string oneClip =
    R"({"clips":[{"focus":"U3","opening":{"unit":"U2","quote":null},"ending":{"unit":"U5","quote":"the end"},"title":"T"}]})";
// The decoded form of oneClip; a null quote becomes an empty optional.
const AnswerEntry oneEntry{"U3", {"U2", std::nullopt}, {"U5", "the end"}, "T"};

TEST(TranscriptReaderDecoding, DiscoveryAnswers) {
  const std::string notObject = "not a JSON object";
  const std::string clipOne =
      "clip 1 is not an object with a string focus/title and exact opening/ending boundary objects";
  // A code fence is removed when its first line is empty or says json, or when the JSON follows
  // the backticks directly; a language word on the same line as the JSON fails. Text around the
  // object and repeated keys are refused. Unexpected keys are listed escaped and in scalar order,
  // so Z comes before a, and é comes last. One bad entry fails the whole answer: in the two-entry
  // case the first clip is good, cut out of oneClip by dropping its 10 leading and 2 trailing
  // characters, and the error names clip 2.
  const struct {
    const char* name;
    std::string answer;
    std::string failure;  // empty: decodes to `entries`
    std::vector<AnswerEntry> entries;
  } cases[] = {
      {"bare", oneClip, "", {oneEntry}},
      {"fenced with a json line", "```json\n" + oneClip + "\n```", "", {oneEntry}},
      {"fenced with an empty first line", "  ```\n" + oneClip + "\n```\n", "", {oneEntry}},
      {"fenced on one line", "```" + oneClip + "```", "", {oneEntry}},
      {"fenced on one line with a language word", "```json " + oneClip + "```", notObject, {}},
      {"a fence of six characters", "``````", notObject, {}},
      {"prose before", "Here you go: " + oneClip, notObject, {}},
      {"prose after", oneClip + " Done.", notObject, {}},
      {"a top-level array", "[" + oneClip + "]", notObject, {}},
      {"a repeated key", R"({"clips":[],"clips":[]})", notObject, {}},
      {"empty clips", R"({"clips":[]})", "", {}},
      {"an extra key", R"({"clips":[],"notes":"x"})",
       R"(expected exactly one key, "clips", holding an array; got keys ["clips", "notes"])", {}},
      {"no keys", "{}", R"(expected exactly one key, "clips", holding an array; got keys [])", {}},
      {"clips not an array", R"({"clips":{}})", R"(expected exactly one key, "clips", holding an array; got keys ["clips"])",
       {}},
      {"escaped keys in scalar order", "{\"b\\\"q\":1,\"a\\\\\":2,\"\\u00e9\":3,\"Z\\n\":4}",
       "expected exactly one key, \"clips\", holding an array; got keys [\"Z\\n\", \"a\\\\\", \"b\\\"q\", \"\xC3\xA9\"]",
       {}},
      {"an entry with an extra key",
       R"({"clips":[)" + oneClip.substr(10, oneClip.size() - 12) + R"(,{"focus":"U3","opening":{"unit":"U2","quote":null},"ending":{"unit":"U5","quote":null},"title":"T","x":1}]})",
       "clip 2 is not an object with a string focus/title and exact opening/ending boundary objects", {}},
      {"a boundary without quote",
       R"({"clips":[{"focus":"U3","opening":{"unit":"U2"},"ending":{"unit":"U5","quote":null},"title":"T"}]})", clipOne,
       {}},
      {"a numeric title", R"({"clips":[{"focus":"U3","opening":{"unit":"U2","quote":null},"ending":{"unit":"U5","quote":null},"title":4}]})",
       clipOne, {}},
      {"empty texts are accepted",
       R"({"clips":[{"focus":"","opening":{"unit":"","quote":""},"ending":{"unit":"U5","quote":null},"title":""}]})", "",
       {AnswerEntry{"", {"", ""}, {"U5", std::nullopt}, ""}}},
  };
  for (const auto& entry : cases) {
    if (entry.failure.empty()) {
      EXPECT_EQ(decodeAnswer(entry.answer), entry.entries) << entry.name;
    } else {
      EXPECT_EQ(failureOf([&] { decodeAnswer(entry.answer); }), entry.failure) << entry.name;
    }
  }
}

TEST(TranscriptReaderDecoding, CheckAnswers) {
  // The element carries an ending whatever edge is asked for, so the last case fails for its
  // boundary key and not for its number.
  auto element = [](const std::string& clip) {
    return R"({"clips":[{"clip":)" + clip + R"(,"ending":{"unit":"U9","quote":"done"}}]})";
  };
  const std::string failure =
      "clip 1 is not an object with an integer clip number and an exact ending boundary object";
  // The clip number is judged by its value, so 2.0 decodes as 2 while 2.5, a boolean and a string
  // fail. The largest 64-bit signed integer decodes and the next one up is refused instead of
  // wrapping. A negative number decodes too, so the decoder does not check that the clip exists.
  const struct {
    std::string answer;
    Edge edge;
    std::optional<std::int64_t> clip;  // none: fails
  } cases[] = {
      {element("3"), Edge::ending, 3},
      {element("2.0"), Edge::ending, 2},
      {element("-7"), Edge::ending, -7},
      {element("9223372036854775807"), Edge::ending, 9223372036854775807},
      {element("true"), Edge::ending, std::nullopt},
      {element("\"2\""), Edge::ending, std::nullopt},
      {element("2.5"), Edge::ending, std::nullopt},
      {element("1e30"), Edge::ending, std::nullopt},
      {element("9223372036854775808"), Edge::ending, std::nullopt},
      {element("18446744073709551616"), Edge::ending, std::nullopt},
      {element("3"), Edge::opening, std::nullopt},
  };
  for (const auto& entry : cases) {
    if (entry.clip) {
      EXPECT_EQ(decodeCheck(entry.answer, entry.edge), (std::vector<CheckAnswer>{{*entry.clip, {"U9", "done"}}}))
          << entry.answer;
    } else {
      // The message names the edge that was asked for, not the one found in the answer.
      const std::string expected = entry.edge == Edge::ending
                                       ? failure
                                       : "clip 1 is not an object with an integer clip number and an exact opening "
                                         "boundary object";
      EXPECT_EQ(failureOf([&] { decodeCheck(entry.answer, entry.edge); }), expected) << entry.answer;
    }
  }
  // The order of keys in an answer does not matter; here the boundary comes before the clip
  // number.
  EXPECT_EQ(decodeCheck(R"({"clips":[{"opening":{"unit":"U1","quote":null},"clip":1}]})", Edge::opening),
            (std::vector<CheckAnswer>{{1, {"U1", std::nullopt}}}));
  EXPECT_EQ(failureOf([&] { decodeCheck(R"({"resolutions":[]})", Edge::opening); }),
            R"(expected exactly one key, "clips", holding an array; got keys ["resolutions"])");
}

TEST(TranscriptReaderDecoding, CorrectionAnswers) {
  const std::string clip = R"({"focus":"U3","opening":{"unit":"U2","quote":null},"ending":{"unit":"U5","quote":"the end"},"title":"T"})";
  // Unlike a discovery answer, a correction survives bad elements: each becomes an Invalid entry
  // at its own place and the others stay usable. P3 fails because an empty decline is not null and
  // stands beside a clip, and P4 because its reason is only white space.
  const std::string answer = R"({"resolutions":[)"
                             R"({"id":"P1","clip":)" + clip + R"(,"decline":null},)"
                             R"({"id":"P2","clip":null,"decline":"  no ending  "},)"
                             R"({"id":"P3","clip":)" + clip + R"(,"decline":""},)"
                             R"({"id":"P4","clip":null,"decline":" \n "},)"
                             R"("P5",)"
                             R"({"id":"P6","clip":{"focus":"U1"},"decline":null},)"
                             R"({"id":"P7","clip":null,"decline":7},)"
                             R"({"id":8,"clip":null,"decline":"x"},)"
                             R"({"id":"P9","clip":null},)"
                             R"({"id":"P10","clip":null,"decline":null}]})";
  using R = Resolution;
  // Positions in the messages count from 1. An element without a string ID gets an empty one, as
  // the fifth and eighth do, while P9 keeps its ID although a key is missing. The accepted reason
  // of P2 keeps its surrounding blanks.
  const std::vector<Resolution> expected{
      {"P1", R::Clip{oneEntry}},
      {"P2", R::Decline{"  no ending  "}},
      {"P3", R::Invalid{"resolution 3: provide exactly one corrected clip or a nonempty decline reason"}},
      {"P4", R::Invalid{"resolution 4: provide exactly one corrected clip or a nonempty decline reason"}},
      {"", R::Invalid{"resolution 5: expected exactly id, clip and decline, with a string ID"}},
      {"P6", R::Invalid{"resolution 6: clip is neither null nor an exact clip object"}},
      {"P7", R::Invalid{"resolution 7: decline is neither null nor a string"}},
      {"", R::Invalid{"resolution 8: expected exactly id, clip and decline, with a string ID"}},
      {"P9", R::Invalid{"resolution 9: expected exactly id, clip and decline, with a string ID"}},
      {"P10", R::Invalid{"resolution 10: provide exactly one corrected clip or a nonempty decline reason"}},
  };
  EXPECT_EQ(decodeCorrection(answer), expected);
  EXPECT_EQ(failureOf([&] { decodeCorrection(R"({"clips":[]})"); }),
            R"(expected exactly one key, "resolutions", holding an array; got keys ["clips"])");
  // A repeated key inside one resolution refuses the whole answer, not just that element.
  EXPECT_EQ(failureOf([&] { decodeCorrection(R"({"resolutions":[{"id":"P1","id":"P2","clip":null,"decline":"x"}]})"); }),
            "not a JSON object");
}

TEST(TranscriptReaderDecoding, StoredBoundariesAndEntries) {
  // The stored form has its keys in alphabetical order, unlike the schemas.
  EXPECT_EQ(dumpJsonCompact(oneEntry.toJson()),
            R"({"ending":{"quote":"the end","unit":"U5"},"focus":"U3","opening":{"quote":null,"unit":"U2"},"title":"T"})");
  EXPECT_EQ(decodeJson<AnswerEntry>(oneEntry.toJson()), oneEntry);
  // An empty quote stays an empty text and does not turn into a missing one.
  EXPECT_EQ(decodeJson<Boundary>(parseJson(R"({"unit":"U1","quote":""})")), (Boundary{"U1", ""}));
  // A quote may be null, but its key must be there.
  EXPECT_THROW(decodeJson<Boundary>(parseJson(R"({"unit":"U1"})")), JsonDecodeError);
  EXPECT_THROW(decodeJson<AnswerEntry>(parseJson(R"({"focus":"U1","opening":{"unit":"U1","quote":null},"title":"T"})")),
               JsonDecodeError);
}

}  // namespace
}  // namespace dedava::TranscriptReader

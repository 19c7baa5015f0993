/*
 * Feeds scripted event-stream bodies to OpenRouterStreamReader and checks what it gathers, what it
 * refuses and what it logs. Small builders make the events, and readAll pushes them through the
 * reader in pieces and returns the accumulator. From there the path is scrubbed, which removes the
 * key, then verify, which gives a StreamedAnswer or throws an OpenRouterError. Static functions
 * such as accumulate and progressReading are also tested alone.
 */
#include "remotellm/openrouter_stream_reader.h"

#include "foundation/core_log.h"
#include "remotellm/tests/openrouter_test_support.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

namespace dedava {
namespace {

using testing::event;
using testing::kKey;
using testing::pinned;

// The content is pasted into the JSON as it stands, so a caller must pass text that needs no
// escaping or is escaped already.
std::string textEvent(const std::string& content, const std::string& model = "qwen/qwen3.8-27b",
                      const std::string& provider = "Parasail") {
  return event(R"({"model":")" + model + R"(","provider":")" + provider +
               R"(","choices":[{"delta":{"content":")" + content + R"("},"finish_reason":null}]})");
}

// `usage` is raw JSON rather than a string value, which lets a test leave out or change single
// counts.
std::string finalEvent(const std::string& finish = "stop", const std::string& usage =
                                                               R"({"prompt_tokens":1000,"completion_tokens":2,"cost":0.25})") {
  return event(R"({"model":"qwen/qwen3.8-27b","provider":"Parasail","choices":[{"delta":{},"finish_reason":")" +
               finish + R"("}],"usage":)" + usage + "}");
}

// Four data lines in all: two of text, one with the finish reason and usage, and the end marker.
// The comment sits between the text events to show that it doesn't split the answer.
std::string goodStream() { return textEvent("Hel") + ": keep-alive\n\n" + textEvent("lo") + finalEvent() + "data: [DONE]\n\n"; }

// What one pass through the reader left behind: the accumulator, the values given to both
// callbacks, and whether feed asked to stop before the body ran out.
struct Read {
  StreamAccumulator accumulator;
  std::vector<std::int64_t> textCounts;
  int dataLines = 0;
  bool stoppedEarly = false;
};

// Feeds the body in pieces of `piece` bytes, as the network might.
Read readAll(const std::string& body, std::size_t piece = 7) {
  Read read;
  // The callbacks write into the local `read` by reference, which is sound because the reader is
  // destroyed before this function's caller sees the result.
  OpenRouterStreamReader reader({[&] { ++read.dataLines; }, [&](std::int64_t n) { read.textCounts.push_back(n); }});
  for (std::size_t at = 0; at < body.size(); at += piece) {
    // feed returns false once the end marker has been read; the rest of the body is then left
    // unread.
    if (!reader.feed(std::string_view(body).substr(at, piece))) {
      read.stoppedEarly = true;
      break;
    }
  }
  // finish handles a last line that came without a line ending, so it is called only when the body
  // ran out by itself.
  if (!read.stoppedEarly) reader.finish();
  read.accumulator = reader.accumulator();
  return read;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text. Otherwise replacing "\n" with "\r\n" would find
  // the new "\n" again and never end. `from` must not be empty for the same reason.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

TEST(OpenRouterStreamReader, LineEndingsPiecesAndCommentsGiveOneStreamAndOneDigest) {
  const Read lf = readAll(goodStream());
  EXPECT_EQ(lf.accumulator.content, "Hello");
  EXPECT_EQ(lf.accumulator.finishReason, "stop");
  EXPECT_TRUE(lf.accumulator.sawDone);
  // The callback gets the running number of text events, not the length of the text.
  EXPECT_EQ(lf.textCounts, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(lf.dataLines, 4);  // the comment is no sign of life
  EXPECT_EQ(lf.accumulator.streamSHA256.size(), 64u);
  for (const std::string& ending : {std::string("\r\n"), std::string("\r")}) {
    // Pieces of one byte put the two halves of "\r\n" into separate feeds, where a careless reader
    // would see two line ends and thus a blank line. 4096 bytes hold the whole stream in one feed.
    for (std::size_t piece : {std::size_t(1), std::size_t(5), std::size_t(4096)}) {
      SCOPED_TRACE(std::to_string(ending.size()) + " " + std::to_string(piece));
      EXPECT_EQ(readAll(replaceAll(goodStream(), "\n", ending), piece).accumulator, lf.accumulator);
    }
  }
  // Comments are skipped as content, yet they do count in the digest, so removing one changes it.
  const Read noComment = readAll(replaceAll(goodStream(), ": keep-alive\n\n", ""));
  EXPECT_EQ(noComment.accumulator.content, "Hello");
  EXPECT_NE(noComment.accumulator.streamSHA256, lf.accumulator.streamSHA256);
}

TEST(OpenRouterStreamReader, DataLinesAreTakenAsTheEventStreamFormatSays) {
  struct Case {
    std::string name;
    std::string body;
    std::string content;
    bool sawDone;
    bool stoppedEarly;
  };
  // At most one space after the colon belongs to the format; a second stays in the data, where
  // JSON ignores it. Data lines of one event are joined before parsing, since neither half is
  // valid JSON alone. The line after the end marker would be refused as malformed if it were read,
  // so that case passing proves the stop.
  const std::vector<Case> cases{
      {"no space after the colon", R"(data:{"choices":[{"delta":{"content":"a"}}]})" "\n\n", "a", false, false},
      {"two spaces", "data:  " R"({"choices":[{"delta":{"content":"a"}}]})" "\n\n", "a", false, false},
      {"two data lines joined", "data: {\"choices\":\ndata: [{\"delta\":{\"content\":\"a\"}}]}\n\n", "a", false, false},
      {"other fields ignored", "event: x\nid: 4\ndata: " R"({"choices":[{"delta":{"content":"a"}}]})" "\n\n", "a", false,
       false},
      {"done with spaces, nothing after it read", "data:   [DONE]  \n\ndata: not json\n\n", "", true, true},
      {"last data line without an end", R"(data: {"choices":[{"delta":{"content":"z"}}]})", "z", false, false},
      {"last line not data dropped", textEvent("a") + "event: x", "a", false, false},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    const Read read = readAll(testCase.body);
    EXPECT_EQ(read.accumulator.content, testCase.content);
    EXPECT_EQ(read.accumulator.sawDone, testCase.sawDone);
    EXPECT_EQ(read.stoppedEarly, testCase.stoppedEarly);
  }
  // The unterminated last line is not part of the digest.
  EXPECT_EQ(readAll(textEvent("a") + "data: [DONE]").accumulator.streamSHA256, readAll(textEvent("a")).accumulator.streamSHA256);
}

TEST(OpenRouterStreamReader, EventsFoldIntoTheAccumulator) {
  // One accumulator goes through all the events below, so each check also shows what later events
  // leave untouched.
  StreamAccumulator folded;
  OpenRouterStreamReader::accumulate(
      R"({"model":"m","provider":"p","choices":[{"delta":{"reasoning":"think"},"finish_reason":"length"},{"delta":{"content":"no"}}]})",
      folded);
  // Values of the wrong type are dropped without an error: a number as content, true as a count, a
  // string as cost. 12.0 is accepted because it is a whole number. The null finish reason doesn't
  // erase the earlier "length".
  OpenRouterStreamReader::accumulate(R"({"choices":[{"delta":{"content":7},"finish_reason":null}],"usage":{"prompt_tokens":true,"completion_tokens":12.0,"cost":"1"}})",
                                     folded);
  // A usage that is not an object leaves the earlier counts alone, while an error code written as
  // a string is still read as a number.
  OpenRouterStreamReader::accumulate(R"({"usage":"ignored","error":{"code":"502"}})", folded);
  EXPECT_EQ(folded.reasoning, "think");
  // Only the first choice of an event is read, so the "no" of the second one is missing here.
  EXPECT_EQ(folded.content, "");
  // Reasoning counts as a text event just as content does.
  EXPECT_EQ(folded.textEvents, 1);
  EXPECT_EQ(folded.finishReason, "length");
  EXPECT_EQ(folded.promptTokens, std::nullopt);
  EXPECT_EQ(folded.completionTokens, 12);
  EXPECT_EQ(folded.costUSD, std::nullopt);
  EXPECT_EQ(folded.models, std::vector<std::string>{"m"});
  EXPECT_EQ(folded.errorCode, 502);
  EXPECT_EQ(folded.errorMessage, "no message");
  // A usage object replaces the earlier one as a whole. This one has no completion count, so the
  // 12 is gone afterwards, and 12.5 is no valid count either.
  OpenRouterStreamReader::accumulate(R"({"usage":{"prompt_tokens":12.5}})", folded);
  EXPECT_EQ(folded.completionTokens, std::nullopt);
}

TEST(OpenRouterStreamReader, EventsThatAreNotObjectsAreMalformed) {
  // Valid JSON isn't enough: an array and a string are refused with the same message as plain
  // rubbish and empty data.
  for (const char* data : {"[1]", "not json", "\"text\"", ""}) {
    SCOPED_TRACE(data);
    StreamAccumulator folded;
    try {
      OpenRouterStreamReader::accumulate(data, folded);
      ADD_FAILURE() << "accepted";
    } catch (const OpenRouterError& error) {
      EXPECT_EQ(error, OpenRouterError::malformedStream("an event was not a JSON object"));
    }
  }
}

// Streams that never end a line or an event, or an answer that never ends:
// each is refused as malformed soon after its cap, whatever else would have
// come, so what the reader keeps stays bounded.
TEST(OpenRouterStreamReader, EndlessLinesEventsAndAnswersAreRefusedAtTheirCaps) {
  const std::string chunk(64 * 1024, 'x');
  // Every line here ends well below the line cap, but no blank line follows, so the event grows
  // until its own cap stops it.
  const std::string eventLine = "data: " + std::string(60 * 1024, ' ') + "\n";
  // These events are complete and small, which leaves the cap on the whole answer as the one that
  // applies.
  const std::string textEvent = "data: {\"choices\":[{\"delta\":{\"content\":\"" + chunk + "\"}}]}\n\n";
  struct Case {
    const char* name;
    std::string first;
    // A reference avoids copying the large pieces into each case; the strings above outlive the
    // table.
    const std::string& repeated;
    std::size_t cap;
    std::string text;
  };
  const Case cases[] = {
      {"a 64 MiB line", "data: ", chunk, OpenRouterStreamReader::maxLineBytes,
       "a line of the stream passed 4194304 bytes"},
      {"an event that never ends", "", eventLine, OpenRouterStreamReader::maxEventBytes,
       "an event of the stream passed 4194304 bytes"},
      {"an endless answer", "", textEvent, OpenRouterStreamReader::maxAnswerBytes, "the answer passed 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRouterStreamReader reader;
    std::size_t fed = 0;
    std::optional<OpenRouterError> refusal;
    try {
      reader.feed(c.first);
      // 64 MiB bounds the loop, so a reader without a cap fails the test instead of running on.
      while (fed < 64u * 1024 * 1024) {
        reader.feed(c.repeated);
        // Reached only when feed accepted the piece, so `fed` leaves out the one that was refused.
        fed += c.repeated.size();
      }
    } catch (const OpenRouterError& error) {
      refusal = error;
    }
    ASSERT_TRUE(refusal) << "64 MiB read without a refusal";
    EXPECT_EQ(*refusal, OpenRouterError::malformedStream(c.text));
    // One piece of slack is allowed because a cap can be passed in the middle of a piece. It also
    // covers the 46 bytes of JSON around each 64 KiB of answer: 256 events add 11776 bytes, well
    // under one piece.
    EXPECT_LE(fed, c.cap + c.repeated.size()) << "refused soon after the cap";
  }
}

// Reads a body to its end and returns the error that verify throws. Reading happens outside the
// try block, so a stream refused while it is being read doesn't pass for a failed check.
OpenRouterError verifyFailure(const std::string& body) {
  const StreamAccumulator read = readAll(body).accumulator.scrubbed(kKey);
  try {
    OpenRouterStreamReader::verify(read, 1000, kKey, pinned());
  } catch (const OpenRouterError& error) {
    return error;
  }
  ADD_FAILURE() << "the stream passed the check";
  // Only fills the return type; the test has already been marked as failed.
  return OpenRouterError::missingKey();
}

TEST(OpenRouterStreamReader, TheCheckRefusesWhatWasNotServedAsAsked) {
  const std::string model = "qwen/qwen3.8-27b";
  struct Case {
    std::string name;
    std::string body;
    OpenRouterError expected;
  };
  // An error inside the stream wins over a proper ending, as the 429 followed by a final event
  // shows. A finish reason without the end marker is enough to reach the identity checks, while
  // the end marker without a finish reason is not. A mismatch reports the model and provider that
  // differed, even when earlier events were right.
  const std::vector<Case> cases{
      {"done without finish reason", textEvent("a") + "data: [DONE]\n\n", OpenRouterError::streamEndedEarly("no finish reason")},
      {"stream stopped", textEvent("a"), OpenRouterError::streamEndedEarly("the stream stopped")},
      {"in-stream 429", textEvent("a") + event(R"({"error":{"code":429,"message":"slow down"}})") + finalEvent(),
       OpenRouterError::rateLimited("slow down")},
      {"in-stream string 502", textEvent("a") + event(R"({"error":{"code":"502","message":"upstream"}})"),
       OpenRouterError::providerFailed(502, "upstream")},
      {"in-stream other code", event(R"({"error":{"code":7}})"), OpenRouterError::providerFailed(7, "no message")},
      {"second provider", textEvent("a") + textEvent("b", model, "Other") + finalEvent(),
       OpenRouterError::servedIdentityMismatch(model, "parasail", model, "Other")},
      {"no provider", event(R"({"model":"qwen/qwen3.8-27b","choices":[{"delta":{},"finish_reason":"stop"}]})"),
       OpenRouterError::servedIdentityMismatch(model, "parasail", model, std::nullopt)},
      {"other model", textEvent("a", "qwen/other") + finalEvent(),
       OpenRouterError::servedIdentityMismatch(model, "parasail", "qwen/other", "Parasail")},
      {"no completion count", textEvent("a") + finalEvent("stop", R"({"prompt_tokens":1000})"),
       OpenRouterError::malformedStream("no completion token count")},
      {"finish error", textEvent("a") + finalEvent("error"), OpenRouterError::providerFailed(std::nullopt, "")},
      {"finish other", textEvent("a") + finalEvent("content_filter"), OpenRouterError::unexpectedFinish("content_filter")},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(verifyFailure(testCase.body), testCase.expected);
  }
}

TEST(OpenRouterStreamReader, TheKeyNeverReachesAStoredTextEvenInALongRefusal) {
  // 70,000 bytes of refusal with the key across byte 300.
  const std::string message = std::string(290, 'x') + kKey + std::string(70000, 'y');
  // The key covers bytes 290 to 330, so cutting the text at 300 before removing the key would
  // leave its first ten characters behind.
  const OpenRouterError error =
      verifyFailure(event(R"({"error":{"code":400,"message":")" + message + R"("}})"));
  EXPECT_EQ(error.kind(), OpenRouterError::Kind::http);
  EXPECT_NE(error.payload().detail.find("[key]"), std::string::npos);
  // Looking for the prefix instead of the whole key also catches a piece of it.
  EXPECT_EQ(error.payload().detail.find("sk-or"), std::string::npos);
  EXPECT_EQ(std::string(error.what()).find("sk-or"), std::string::npos);

  const std::string body = textEvent("a", std::string("qwen/") + kKey) + finalEvent();
  // Names reported by the service are scrubbed too, since they end up in the mismatch error
  // checked below.
  const StreamAccumulator scrubbed = readAll(body).accumulator.scrubbed(kKey);
  EXPECT_EQ(scrubbed.models.front(), "qwen/[key]");
  EXPECT_EQ(verifyFailure(body), OpenRouterError::servedIdentityMismatch("qwen/qwen3.8-27b", "parasail", "qwen/[key]", "Parasail"));
}

TEST(OpenRouterStreamReader, AnAcceptedAnswerKeepsADifferentPromptCountAndLogsIt) {
  std::vector<std::string> lines;
  // The sink is shared by the whole process and holds a reference to the local `lines`, so it must
  // be taken off again before this test returns.
  CoreLog::setSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  const std::string body = textEvent("Hi", "QWEN/Qwen3.8-27B") +
                           finalEvent("length", R"({"prompt_tokens":1005,"completion_tokens":2,"cost":0.25})");
  const StreamAccumulator read = readAll(body).accumulator.scrubbed(kKey);
  // Names are compared without regard to case: the first event spells the model in capitals and
  // the provider is pinned in lower case. A finish reason of "length" is accepted as well.
  const StreamedAnswer answer = OpenRouterStreamReader::verify(read, 1000, kKey, pinned());
  EXPECT_EQ(answer.content, "Hi");
  // No reasoning was streamed, so the answer has none rather than an empty string.
  EXPECT_EQ(answer.reasoning, std::nullopt);
  EXPECT_EQ(answer.finishReason, "length");
  EXPECT_EQ(answer.promptTokens, 1005);
  EXPECT_EQ(answer.countedPromptTokens, 1000);
  EXPECT_EQ(answer.completionTokens, 2);
  // The answer keeps the spelling the service sent, not the pinned one.
  EXPECT_EQ(answer.model, "QWEN/Qwen3.8-27B");
  EXPECT_EQ(answer.provider, "Parasail");
  EXPECT_EQ(answer.costUSD, 0.25);
  EXPECT_EQ(answer.streamSHA256, read.streamSHA256);

  OpenRouterStreamReader::verify(readAll(textEvent("a") + finalEvent("stop", R"({"completion_tokens":1})")).accumulator,
                                 1000, kKey, pinned());
  // The reported count equals the local 1000, so this call logs nothing and two lines are expected
  // from three calls.
  OpenRouterStreamReader::verify(readAll(textEvent("a") + finalEvent()).accumulator, 1000, kKey, pinned());
  CoreLog::setSinkForTesting(nullptr);
  const std::vector<std::string> expected{
      "OpenRouterClient: reported prompt_tokens 1005 differs from the pinned-tokenizer count 1000 "
      "(reported \u2212 counted 5); the answer is kept and the request was budgeted on the local count\n",
      "OpenRouterClient: reported prompt_tokens missing differs from the pinned-tokenizer count 1000; the answer is "
      "kept and the request was budgeted on the local count\n",
  };
  EXPECT_EQ(lines, expected);
}

TEST(OpenRouterStreamReader, APartialAnswerIsWhatWasReadSoFar) {
  const StreamAccumulator read = readAll(textEvent("Hal") + event(R"({"choices":[{"delta":{"reasoning":"r"}}]})")).accumulator;
  const StreamedAnswer partial = read.partial();
  EXPECT_EQ(partial.content, "Hal");
  EXPECT_EQ(partial.reasoning, "r");
  EXPECT_EQ(partial.finishReason, "");
  EXPECT_EQ(partial.completionTokens, 0);
  EXPECT_EQ(partial.countedPromptTokens, std::nullopt);
  EXPECT_EQ(partial.model, "qwen/qwen3.8-27b");
  EXPECT_EQ(partial.streamSHA256, read.streamSHA256);
}

TEST(OpenRouterStreamReader, ProgressReadingsEstimateTheCostFromTheListPrice) {
  EXPECT_EQ(OpenRouterStreamReader::progressReading(std::nullopt, 1000, 3), (LLMStreamProgress::Reading{3, std::nullopt}));
  const LLMStreamProgress::Reading reading = OpenRouterStreamReader::progressReading(ListPrice{0.001, 0.01}, 1000, 3);
  EXPECT_EQ(reading.tokens, 3);
  // Prices are per token: 1000 × 0.001 for the prompt plus 3 × 0.01 for the answer makes 1.03.
  EXPECT_DOUBLE_EQ(*reading.estimatedUSD, 1.03);
}

}  // namespace
}  // namespace dedava

/*
 * Feeds hand-written JSON replies to the speech server's parser and checks the reading, the error
 * and the log line that come out. A reply ends in one of three ways: a reading without a
 * complaint, a reading without words that carries a reason and logs one error, or a
 * SpeechRecognizerError for a body that cannot be read. Further tests fix the error's wording, the
 * reply budget and the JSON of a request. The log checks depend on a capture that replaces the
 * core log's sink while it lives.
 */
#include "transcription/nemotron_speech_server.h"

#include "foundation/core_log.h"
#include "foundation/json_codec.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using Word = NemotronReading::Word;

// Captures the core's log lines for the life of the test.
class LogCapture {
 public:
  // The sink keeps a pointer to this object, so the capture must not be copied or moved while it
  // is installed.
  LogCapture() {
    CoreLog::setSinkForTesting([this](const std::string& line) { lines.push_back(line); });
  }
  // Runs before lines is destroyed, so no later log line can reach a dead vector.
  ~LogCapture() { CoreLog::setSinkForTesting({}); }
  std::vector<std::string> lines;
};

// An expected reading lists the words, the completion tokens, the number of distinct speakers and
// the reason the words were not aligned, if there is one.
TEST(SpeechReplies, ReadingTable) {
  struct Case {
    const char* name;
    const char* body;
    NemotronReading expected;
  };
  // In the aligned case " Hello " loses its blanks and its start of -0.2 becomes 0, the blank word
  // disappears, and the end of 0.9, lying before the start of 1.0, is raised to 1.0. A failed
  // status does no harm when the text is only tags, but with real text anything except "aligned"
  // drops the words and keeps the token and speaker counts. In the speaker case "1", "01" and
  // U+0663 make three, while <spk:x> is no tag and counts as text.
  const std::vector<Case> cases{
      {"silence without usage", R"({"choices": [{"message": {"content": ""}}], "transcription": {"words": []}})",
       {{}, 0, 0, std::nullopt}},
      {"only tags, whatever the status",
       R"({"choices": [{"message": {"content": "<spk:1> <ev:laugh>"}}], "usage": {"completion_tokens": 4},
           "transcription": {"words": [], "word_timestamp_alignment": {"status": "failed"}}})",
       {{}, 4, 1, std::nullopt}},
      {"aligned words take the text's punctuation",
       R"({"choices": [{"message": {"content": "<spk:0> Hello, <spk:1> world."}}], "usage": {"completion_tokens": 9},
           "transcription": {"words": [{"word": " Hello ", "start": -0.2, "end": 0.4},
                                       {"word": "   ", "start": 0.4, "end": 0.5},
                                       {"word": "world", "start": 1.0, "end": 0.9}],
                             "word_timestamp_alignment": {"status": "aligned"}}})",
       {{{"Hello,", 0, 0.4}, {"world.", 1.0, 1.0}}, 9, 2, std::nullopt}},
      {"not aligned, with a reason",
       R"({"choices": [{"message": {"content": "Hello"}}], "usage": {"completion_tokens": 2},
           "transcription": {"words": [{"word": "Hello", "start": 0, "end": 1}],
                             "word_timestamp_alignment": {"status": "partial", "failure_reason": "too short"}}})",
       {{}, 2, 0, "alignment partial (too short)"}},
      {"no alignment verdict",
       R"({"choices": [{"message": {"content": "Hello"}}], "usage": {"completion_tokens": 2},
           "transcription": {"words": [{"word": "Hello", "start": 0, "end": 1}]}})",
       {{}, 2, 0, "alignment missing"}},
      {"words that do not follow the text",
       R"({"choices": [{"message": {"content": "Hello there"}}], "usage": {"completion_tokens": 2},
           "transcription": {"words": [{"word": "Hello", "start": 0, "end": 1}],
                             "word_timestamp_alignment": {"status": "aligned"}}})",
       {{}, 2, 0, "words don't follow the text"}},
      {"speaker numbers compared as written, any decimal digit; other brackets stay text",
       R"({"choices": [{"message": {"content": "<spk:1> <spk:01> <spk:1> <spk:\u0663> <spk:x> ."}}],
           "usage": {"completion_tokens": 3}, "transcription": {"words": []}})",
       {{}, 3, 3, "alignment missing"}},
      {"words without a text",
       R"({"usage": {"completion_tokens": 1}, "transcription": {"words": [{"word": "hi", "start": 0, "end": 1}],
           "word_timestamp_alignment": {"status": "aligned"}}})",
       {{}, 1, 0, "words don't follow the text"}},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the line counts below from adding up across the table.
    LogCapture log;
    EXPECT_EQ(NemotronSpeechServer::parse(c.body), c.expected) << c.name;
    if (c.expected.unaligned) {
      // Stops here if the count is wrong, since the next check indexes the first line.
      ASSERT_EQ(log.lines.size(), 1u) << c.name;
      // Only the beginning is compared; what follows the reason and its colon is left open.
      EXPECT_TRUE(log.lines[0].starts_with("ERROR: NemotronSpeechServer: unaligned reply, " + *c.expected.unaligned +
                                           ": "))
          << log.lines[0];
    } else {
      // A reading without a reason must not log at all, even when it holds no words.
      EXPECT_TRUE(log.lines.empty()) << c.name;
    }
  }
}

TEST(SpeechReplies, UnreadableTable) {
  // Each body breaks one demand: a JSON object, a transcription object with a words array, a usage
  // count once there is text, a whole token count, numeric times and a textual word. Missing
  // choices are not among them, as the reading table accepts a reply without any. The long body
  // has a number for its transcription, and its padding makes it longer than both cuts checked
  // below.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"not JSON", "<html>busy</html>"},
      {"not an object", "[1, 2]"},
      {"no transcription", R"({"usage": {"completion_tokens": 1}})"},
      {"words not an array", R"({"transcription": {"words": {}}, "usage": {"completion_tokens": 1}})"},
      {"text without usage", R"({"choices": [{"message": {"content": "Hello"}}], "transcription": {"words": []}})"},
      {"fractional count", R"({"usage": {"completion_tokens": 1.5}, "transcription": {"words": []}})"},
      {"start as text", R"({"usage": {"completion_tokens": 1},
                            "transcription": {"words": [{"word": "a", "start": "0", "end": 1}]}})"},
      {"word as number", R"({"usage": {"completion_tokens": 1},
                             "transcription": {"words": [{"word": 5, "start": 0, "end": 1}]}})"},
      {"long body", std::string(R"({"transcription": 1, "pad": ")") + std::string(30000, 'x') + "\"}"},
  };
  for (const auto& [name, body] : cases) {
    LogCapture log;
    try {
      NemotronSpeechServer::parse(body);
      // Reached only if parse returns; an exception of another type passes the handler and fails
      // the test as well.
      ADD_FAILURE() << name << " was read";
    } catch (const SpeechRecognizerError& error) {
      // The error quotes at most 300 bytes of the body; substr returns a shorter body whole.
      EXPECT_EQ(error.detail(), "unreadable reply: " + body.substr(0, 300)) << name;
      EXPECT_EQ(std::string(error.what()), "The speech recognizer failed: " + error.detail() +
                                               ". Retry; nothing was saved.");
      ASSERT_EQ(log.lines.size(), 1u) << name;
      // One line, whatever the body holds.
      const std::string line =
          "ERROR: NemotronSpeechServer: unreadable reply: " + CoreLog::escaped(body.substr(0, 20000)) + "\n";
      // Compared as a plain condition so that a failure prints 200 characters of the line and not
      // all of it, which can pass 20,000.
      EXPECT_TRUE(log.lines[0] == line) << name << ": " << log.lines[0].substr(0, 200);
    }
  }
}

TEST(SpeechReplies, ErrorTextEndsInOneFullStop) {
  EXPECT_STREQ(SpeechRecognizerError("its server was stopped").what(),
               "The speech recognizer failed: its server was stopped. Retry; nothing was saved.");
  // A detail that is a sentence already (the port error's description) gets no second full stop.
  EXPECT_STREQ(SpeechRecognizerError("This computer had no free local port.").what(),
               "The speech recognizer failed: This computer had no free local port. Retry; nothing was saved.");
}

TEST(SpeechReplies, ReplyBudget) {
  // The rows follow 24 plus 6 for each second, brought to a whole number: 10 seconds give 84, 0.5
  // gives 27, and 0.1 gives 24.6, expected as 25.
  const std::vector<std::pair<double, std::int64_t>> cases{{0, 24}, {0.1, 25}, {10, 84}, {1, 30}, {0.5, 27}};
  for (const auto& [seconds, budget] : cases) EXPECT_EQ(NemotronReading::replyBudget(seconds), budget) << seconds;
}

TEST(SpeechReplies, RequestBody) {
  const std::vector<float> samples{0.0f, 0.5f};
  // The body is parsed back before checking, so the order of keys and the spacing do not matter.
  const Json body = Json::parse(NemotronSpeechServer::requestBody(samples, "Transcribe."));
  EXPECT_EQ(body["model"], "salm");
  // The type needs a check of its own, because the JSON library finds 0 and 0.0 equal and the next
  // line would accept either.
  EXPECT_TRUE(body["temperature"].is_number_integer());
  EXPECT_EQ(body["temperature"], 0);
  EXPECT_EQ(body["word_timestamps"], true);
  // Must hold before the first message is taken by index.
  ASSERT_EQ(body["messages"].size(), 1u);
  const Json& message = body["messages"][0];
  EXPECT_EQ(message["role"], "user");
  EXPECT_EQ(message["content"][0]["type"], "input_audio");
  EXPECT_EQ(message["content"][0]["input_audio"]["format"], "wav");
  // 44 header bytes and two samples: 52 bytes, 72 Base64 characters.
  EXPECT_EQ(message["content"][0]["input_audio"]["data"].get<std::string>().size(), 72u);
  EXPECT_TRUE(message["content"][0]["input_audio"]["data"].get<std::string>().starts_with("UklGR"));
  // The audio comes first and the instruction second. The whole object is compared, so an extra
  // key would fail too.
  EXPECT_EQ(message["content"][1], (Json{{"type", "text"}, {"text", "Transcribe."}}));
}

}  // namespace
}  // namespace dedava

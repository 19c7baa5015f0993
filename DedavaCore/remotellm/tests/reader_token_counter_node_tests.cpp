// The real counter: Node.js with the pinned tokenizer modules on a pack made
// at test time from llama.cpp's qwen2 vocabulary, checked against llama.cpp's
// own tokenizer test texts and against what the real llama-server, running a
// tiny model of that vocabulary, counts for the same conversations.
#include "foundation/json_codec.h"
#include "remotellm/reader_token_counter.h"
#include "remotellm/tests/real_token_counter.h"

#include "foundation/process.h"
#include "llmserving/tests/llama_server_fixture.h"
#include "remotellm/openrouter_error.h"
#include "runtime/child_process_reaper.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace dedava {
namespace {

using testing::ScratchFolder;
using testing::environmentValue;
using testing::makePack;
using testing::realCounter;

// Gives the detail text of the OpenRouterError that a count throws, so a test can compare the
// reason directly. A count that succeeds gives "counted", which matches no expected reason and so
// fails the comparison. Other exception types are not caught and fail the test on their own.
std::string refusal(NodeReaderTokenCounter& counter, const std::vector<LlamaMessage>& messages) {
  try {
    counter.countPromptTokens(messages, true, "medium", TaskContext{});
    return "counted";
  } catch (const OpenRouterError& error) {
    return error.payload().detail;
  }
}

// llama.cpp's test texts, split the way its tokenizer test splits them, with
// the number of token ids the model's own tokenizer gives each.
std::vector<std::pair<std::string, std::size_t>> vocabTestCases() {
  // The .inp file holds the texts and the .out file one line of token ids for each text, in the
  // same order.
  const std::string base = environmentValue("ZAREVE_LLAMA_VOCAB_DIR") + "/ggml-vocab-qwen2.gguf";
  const std::string input = testing::fileContents(base + ".inp");
  const std::string output = testing::fileContents(base + ".out");
  // An ASSERT can't be used in a function that returns a value, so a missing file only records a
  // failure here. The empty result is then stopped by the caller's check on the number of cases.
  EXPECT_FALSE(input.empty()) << "no " << base << ".inp; run scripts/setup.sh";
  std::vector<std::string> texts;
  // The separator takes one newline on each side, so newlines that belong to a text itself stay in
  // it.
  const std::string separator = "\n__ggml_vocab_test__\n";
  // A text counts only when a separator follows it: "a", separator, "b", separator gives "a" and
  // "b", and what comes after the last separator is left out.
  for (std::size_t start = 0, next; (next = input.find(separator, start)) != std::string::npos;
       start = next + separator.size()) {
    texts.push_back(input.substr(start, next - start));
  }
  std::vector<std::pair<std::string, std::size_t>> cases;
  std::istringstream lines(output);
  std::string line;
  for (const auto& text : texts) {
    std::getline(lines, line);
    std::istringstream ids(line);
    std::size_t count = 0;
    // Only the number of ids matters, not their values: "9707 11 1879" counts 3 and an empty line
    // counts 0.
    for (std::string id; ids >> id;) ++count;
    cases.emplace_back(text, count);
  }
  return cases;
}

TEST(NodeTokenCounter, CountsLlamaCppsTokenizerTestTextsExactly) {
  ScratchFolder folder("node-counter");
  // This template writes the bare content with no role markers, so the count is that of the text
  // alone and can be compared with the ids in the vocabulary's files.
  const auto pack = makePack(folder.path(), "{% for message in messages %}{{ message['content'] }}{% endfor %}");
  auto counter = realCounter(folder.path(), pack);
  ASSERT_TRUE(counter);
  const auto cases = vocabTestCases();
  // Without this, an empty or badly split file would leave the loop nothing to do and the test
  // would pass.
  ASSERT_GT(cases.size(), 40u);
  for (const auto& [text, ids] : cases) {
    SCOPED_TRACE(text);
    // The counter never reports zero tokens as a count, so a text with no ids has to end in a
    // refusal.
    if (ids == 0) {
      EXPECT_EQ(refusal(*counter, {{"user", text}}), "the tokenizer answered without a count");
    } else {
      EXPECT_EQ(counter->countPromptTokens({{"user", text}}, true, "medium", TaskContext{}),
                static_cast<std::int64_t>(ids));
    }
  }
}

TEST(NodeTokenCounter, ThinkingAndReasoningEffortReachTheTemplate) {
  ScratchFolder folder("node-counter");
  // Each option adds a different number of special tokens, so the total shows which options
  // reached the template.
  const auto pack = makePack(folder.path(),
                             "{% if enable_thinking %}<|im_start|>{% endif %}"
                             "{% if reasoning_effort == 'high' %}<|im_end|><|im_end|>{% endif %}"
                             "{{ messages[0]['content'] }}{{ eos_token }}");
  auto counter = realCounter(folder.path(), pack);
  ASSERT_TRUE(counter);
  const std::vector<LlamaMessage> messages{{"user", "Hello"}};
  // "Hello" and the end token make 2. Thinking adds one start marker for 3, and high effort adds
  // two more markers for 5.
  EXPECT_EQ(counter->countPromptTokens(messages, false, "medium", TaskContext{}), 2);
  EXPECT_EQ(counter->countPromptTokens(messages, true, "medium", TaskContext{}), 3);
  EXPECT_EQ(counter->countPromptTokens(messages, true, "high", TaskContext{}), 5);
}

TEST(NodeTokenCounter, ReusesItsChildUnverifiedAndRefusesAssistantTurns) {
  ScratchFolder folder("node-counter");
  const auto pack = makePack(folder.path(), std::nullopt);
  auto counter = realCounter(folder.path(), pack);
  ASSERT_TRUE(counter);
  const std::vector<LlamaMessage> ready{{"user", "ready"}};
  const std::int64_t first = counter->countPromptTokens(ready, true, "medium", TaskContext{});
  EXPECT_GT(first, 1);
  // Damaging the pack now goes unnoticed: the running child is not verified again.
  std::ofstream(folder.path() / "pack" / "tokenizer_config.json", std::ios::app) << " ";
  EXPECT_EQ(counter->countPromptTokens(ready, true, "medium", TaskContext{}), first);
  // A conversation with an assistant turn and an empty one are refused with the same text.
  const std::string refused = "the tokenizer refused the request: RangeError: only system and user turns are counted";
  EXPECT_EQ(refusal(*counter, {{"user", "hi"}, {"assistant", "hello"}}), refused);
  EXPECT_EQ(refusal(*counter, {}), refused);
  EXPECT_EQ(counter->countPromptTokens(ready, true, "medium", TaskContext{}), first) << "the same child serves on";
  counter->stop();
  // Stopping ended the verified child, so this count has to start another. That verifies the pack
  // again and now finds the space appended above.
  EXPECT_NE(refusal(*counter, ready).find("doesn't match its pinned SHA-256"), std::string::npos);
  counter.reset();
  // The counter has to be destroyed before this check, which expects no child at all to be left
  // registered.
  EXPECT_TRUE(ChildProcessReaper::registeredPids().empty());
}

// Runs a real llama-server through the base fixture, whose port_ and key_ the requests below use,
// to get a second count for the same messages.
class NodeCounterAgainstServerTest : public testing::LlamaServerTest {
 protected:
  int contextTokens() const override { return 4096; }

  // Asks the server's token counting endpoint about the conversation. A failed request gives -1,
  // which no real count equals, so the caller's comparison fails as well.
  std::int64_t serverCount(const std::vector<LlamaMessage>& messages) {
    Json wire = Json::array();
    for (const auto& message : messages) wire.push_back({{"role", message.role}, {"content", message.content}});
    httplib::Client client(testing::llama_server_fixture::kHost, port_);
    client.set_read_timeout(60, 0);
    auto response = client.Post("/v1/chat/completions/input_tokens",
                                httplib::Headers{{"Authorization", "Bearer " + key_}},
                                Json{{"messages", wire}}.dump(), "application/json");
    EXPECT_TRUE(response && response->status == 200) << (response ? response->body : "no answer");
    // The EXPECT above only records the failure, so this return is what keeps a missing response
    // from being dereferenced below.
    if (!response || response->status != 200) return -1;
    return parseJson(response->body).at("input_tokens").get<std::int64_t>();
  }
};

TEST_F(NodeCounterAgainstServerTest, ConversationsCountWhatTheServerCounts) {
  ScratchFolder folder("node-counter");
  const auto pack = makePack(folder.path(), std::nullopt);
  auto counter = realCounter(folder.path(), pack);
  ASSERT_TRUE(counter);
  std::string transcript;
  for (int i = 0; transcript.size() < 12000; ++i) {
    transcript += "U" + std::to_string(i) + " [00:" + std::to_string(10 + i % 50) +
                  "] Well, I think that's the point — we don't know yet.\n";
  }
  // Only system and user turns appear, since the counter refuses others. The texts mix line
  // endings, tabs, emoji, CJK and long digit runs, where two tokenizers are likeliest to differ.
  const std::vector<std::vector<LlamaMessage>> conversations{
      {{"user", "ready"}},
      {{"system", "You find clips."}, {"user", "Line one\nLine two\r\n\n\ttabbed  spaced"}},
      {{"user", "Emoji 😀👍🏽 and CJK 你好，世界 and 日本語のテキスト"}},
      {{"system", "Numbers"}, {"user", "3.14159 1,234,567 2026-12-14 0x1F 12345678901234567890"}},
      {{"system", "Read the transcript."}, {"user", transcript}},
  };
  for (const auto& messages : conversations) {
    SCOPED_TRACE(messages.back().content.substr(0, 40));
    // The request to the server names neither thinking nor effort, so the values given here must
    // lead to the same prompt as the server's own settings.
    EXPECT_EQ(counter->countPromptTokens(messages, true, "medium", TaskContext{}), serverCount(messages));
  }
}

}  // namespace
}  // namespace dedava

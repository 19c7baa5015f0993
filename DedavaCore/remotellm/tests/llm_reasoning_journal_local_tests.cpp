// The journal around the local client against the real llama-server on the
// tiny model: one file per wire attempt with the server's own numbers, the
// stage timed on the package's processing timeline, and the developer command
// printing the audit of that package.
#include "foundation/json_codec.h"
#include "remotellm/llm_reasoning_journal.h"

#include "foundation/durable_file.h"
#include "foundation/process.h"
#include "llmserving/tests/llama_server_fixture.h"
#include "project/processing_timeline.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Fixture that sends completions to the test server through the journal and keeps the results in a
// package folder of its own. readInStage produces the attempts, and timelineStages reads back what
// was timed while they ran.
class JournalAgainstLlamaServer : public testing::LlamaServerTest {
 protected:
  int contextTokens() const override { return 2048; }

  // Each request of the stage, one attempt each (the caller re-rolls), labelled.
  void readInStage(LlamaServerClient& client, const std::string& stage, const std::vector<std::string>& questions) {
    TaskContext task;
    // Leaves repeating a request to the caller, so that one question gives one wire attempt and
    // the file counts in the test are exact.
    task.producerOwnsRetries = true;
    // timeStage is handed in as the function that times the stage, which is how the timeline entry
    // checked later comes about. The requests have to use the context passed to the callback and
    // not the plain task above.
    LLMReasoningJournal::recording(task, package_.path(), stage, &ProcessingTimeline::timeStage,
                                   [&](const TaskContext& journaled) {
                                     for (std::size_t i = 0; i < questions.size(); ++i) {
                                       const LlamaCompletionRequest request{{{"user", questions[i]}}, 8, std::nullopt,
                                                                            false};
                                       // Labels count from 1 and start again with each call, so
                                       // two stages can both have a "read 1".
                                       LLMReasoningJournal::withLabel(
                                           journaled, "read " + std::to_string(i + 1), [&](const TaskContext& labelled) {
                                             try {
                                               client.complete(labelled, request);
                                             } catch (const LlamaServerClientError&) {
                                               // Random weights may run out of tokens: still one attempt.
                                             }
                                           });
                                     }
                                   });
  }

  // Collects the stage name from each timeline record in the package. Directory iteration has no
  // fixed order, so the caller sorts the names before comparing.
  std::vector<std::string> timelineStages() {
    std::vector<std::string> stages;
    for (const auto& entry : fs::recursive_directory_iterator(ProcessingTimeline::directory(package_.path()))) {
      if (entry.path().extension() != ".json") continue;
      const JsonPath path(entry.path().filename().string());
      stages.push_back(ProcessingTimeline::Record::fromJson(
                           parseJson(DurableFile::read(entry.path(), dedava::testing::anyTestFile()), path), path)
                           .stage);
    }
    return stages;
  }

  // Both the journal and the timeline are written below this folder, so their counts cover only
  // what this test has sent.
  testing::ScratchFolder package_{"journal-local"};
};

TEST_F(JournalAgainstLlamaServer, EveryWireAttemptIsAFileWithTheServersNumbers) {
  // Without a running server nothing below could work, so the test ends here.
  ASSERT_TRUE(server_);
  auto client = tinyModelClient("tiny-journal");
  // Two requests in this stage and one in the next make the three attempts expected below.
  readInStage(client, "clipping", {"Is the sky blue?", "Name a colour."});
  // The slash and the space cannot go into the folder name as they are. The folder becomes
  // "a-b-c", while the record keeps the stage as it was given.
  readInStage(client, "a b/c", {"Say yes."});

  const fs::path folder = LLMReasoningJournal::directory(package_.path()) / "clipping";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 2u);
  for (const auto& name : names) {
    // The name consists of a UTC time to the millisecond, the generation and attempt parts
    // "g0-a0", and eight hexadecimal digits. The whole name has to match, so a leftover temporary
    // file would fail here.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}T\d{6}\.\d{3}Z-g0-a0-[0-9a-f]{8}\.json)"))) << name;
  }
  EXPECT_TRUE(fs::is_directory(LLMReasoningJournal::directory(package_.path()) / "a-b-c"));

  const auto loaded = LLMReasoningJournal::load(package_.path());
  EXPECT_TRUE(loaded.unreadable.empty());
  ASSERT_EQ(loaded.records.size(), 3u);
  std::vector<std::string> labels;
  for (const auto& record : loaded.records) {
    labels.push_back(record.stage + " " + record.label.value_or("?"));
    EXPECT_EQ(record.transportOutcome, "http-response");
    EXPECT_EQ(record.httpStatus, 200);
    EXPECT_TRUE(record.outcome.has_value());
    EXPECT_TRUE(record.promptTokens.has_value());
    // An ASSERT because the next line reads through the optional.
    ASSERT_TRUE(record.timings.has_value()) << "the server's timings were not kept";
    // A missing completion count turns into -1, which no real token count equals, so it fails
    // instead of passing as 0.
    EXPECT_EQ(record.timings->predictedTokens, record.completionTokens.value_or(-1));
    // The model's output is not predictable and may be empty, so the count is only checked to
    // agree with the text.
    EXPECT_EQ(record.answerChars > 0, record.answer && !record.answer->empty());
    // A local server costs nothing, so no record may carry a cost. The recorded spend of the whole
    // package, checked below, accordingly stays at its default value.
    EXPECT_FALSE(record.mayBeBilled);
    EXPECT_EQ(record.costUSD, std::nullopt);
  }
  // Sorted so that the comparison does not depend on the order in which load returns the records.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"a b/c read 1", "clipping read 1", "clipping read 2"}));
  EXPECT_EQ(LLMReasoningJournal::recordedSpend(package_.path()), LLMReasoningJournal::RecordedSpend{});

  std::vector<std::string> stages = timelineStages();
  std::sort(stages.begin(), stages.end());
  // Each stage is timed once, however many requests it made: "clipping" had two and appears once.
  // The timeline adds the prefix "llm." and keeps the slash and the space.
  EXPECT_EQ(stages, (std::vector<std::string>{"llm.a b/c", "llm.clipping"}));

  // The developer command prints the audit of this package; a path that is not a folder is refused
  // as an argument, before anything is read.
  ProcessSpec audit{.executable = ZAREVE_LLM_REASONING_AUDIT, .arguments = {package_.path().string(), "--tail", "20"}};
  const ProcessResult printed = runProcess(audit);
  EXPECT_TRUE(printed.exit.succeeded()) << printed.standardErrorTail;
  // The three attempts come from both stages. None counts as thinking, since this model returned
  // no reasoning.
  EXPECT_TRUE(printed.standardOutput.starts_with("LLM reasoning audit\n  wire attempts: 3  thinking: 0\n"))
      << printed.standardOutput;
  // The third block shows that the attempts were listed one by one and not just counted.
  EXPECT_NE(printed.standardOutput.find("#3 "), std::string::npos);
  EXPECT_NE(printed.standardOutput.find("decode speed on this machine (median): "), std::string::npos);
  // Uses one of the journal's own files, so the path exists and is refused only for not being a
  // folder.
  audit.arguments = {(folder / names[0]).string()};
  const ProcessResult refused = runProcess(audit);
  // The exit code 2 marks a refused argument, and the reason goes to standard error.
  EXPECT_EQ(refused.exit.exitCode, 2);
  EXPECT_NE(refused.standardErrorTail.find("is a file, not a folder"), std::string::npos);
}

}  // namespace
}  // namespace dedava

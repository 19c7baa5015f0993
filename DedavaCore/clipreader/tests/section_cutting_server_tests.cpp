// Sections cut against the real llama-server on the tiny test model: each
// section's stored count is a fresh exact count of its discovery request and
// fits the budget it was cut under.

#include "clipreader/reader_prompts.h"
#include "clipreader/reader_sections.h"
#include "clipreader/tests/reader_fixtures.h"
#include "llmserving/tests/llama_server_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dedava::TranscriptReader {
namespace {

class SectionsAgainstLlamaServer : public testing::LlamaServerTest {
 protected:
  int contextTokens() const override { return 8192; }
};

// The section target is set far below the context of 8192, so token cuts happen well before the
// window is full. Context seconds are not zero here, so sections may display the same rows while
// their owned rows stay apart.
Parameters smallParameters() {
  Parameters parameters;
  parameters.sectionTargetInputTokens = 3000;
  parameters.maximumOwnedUnits = 40;
  parameters.leadingContextSeconds = 8;
  parameters.trailingContextSeconds = 12;
  parameters.completionAllowanceTokens = 256;
  parameters.enableThinking = false;
  parameters.correctionReserveTokens = 128;
  return parameters;
}

TEST_F(SectionsAgainstLlamaServer, EachSectionHoldsItsOwnExactCount) {
  ASSERT_TRUE(server_);
  auto client = tinyModelClient("tiny-sections");
  const TaskContext task;
  const Parameters parameters = smallParameters();
  // Four minutes: eighty units three seconds apart.
  const Source source(unitsTranscript(80), {{"host", "Host"}}, 241.0, parameters);
  const auto list = sections(source, parameters, client, {}, task);
  // The bound of 40 units alone would give two sections for eighty units. A third shows that the
  // token budget cut as well.
  ASSERT_GE(list.size(), 3u);

  std::int64_t next = 0;
  for (const auto& section : list) {
    SCOPED_TRACE("section " + std::to_string(section.index));
    EXPECT_EQ(section.ownedRows.lower, next);
    next = section.ownedRows.upper + 1;
    // Rebuilt without excerpts and with the same answer allowance, schema and thinking flag as the
    // cut. A difference in any of them could change the prompt and with it the count.
    const LlamaCompletionRequest request{messages(section, source, {}, {}), parameters.completionAllowanceTokens,
                                         answerSchema(), parameters.enableThinking};
    const LlamaExactPreflight fresh = client.exactPreflight(task, request);
    EXPECT_EQ(section.exactInputTokens, fresh.count().inputTokens);
    // The tighter of two limits applies: what the window allows less the correction reserve, or
    // the section target.
    const std::int64_t budget = std::min(fresh.allowedInputTokens() - parameters.correctionReserveTokens,
                                         parameters.sectionTargetInputTokens);
    EXPECT_LE(section.exactInputTokens, budget);
    EXPECT_GT(section.exactInputTokens, 0);
  }
  EXPECT_EQ(next, static_cast<std::int64_t>(source.rows.size()));
}

}  // namespace
}  // namespace dedava::TranscriptReader

// Boundary check requests: for every clip of a section that awaits the check
// of one edge, a narrow question to the model whether the clip opens (or
// ends) at the right word. Clips go in as few requests as the served context
// allows; each request is counted exactly, reserved and committed before it
// is sent, and its answer is settled by applyCheck and committed again.
#pragma once

#include "clipreading/check_answers.h"
#include "clipreader/reader_parameters.h"
#include "foundation/cancellation.h"
#include "llmserving/llama_completing.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {

// Stores a snapshot of the section's working record; may throw.
using CommitSection = std::function<void(const SectionRecord&)>;

// The draw generation of a reader request: 4e + s for the first four spent
// requests of episode e, then 67108864 + 65536e + (s − 4). Throws
// std::overflow_error when that leaves 64 bits.
std::int64_t drawGeneration(std::int64_t episode, std::int64_t spentRequests);

// A CancelledError, a cancelled HTTP exchange of the client, or any failure
// while the task's stop was requested.
bool isCancellation(const std::exception_ptr& failure, const TaskContext& task);

// The context a reader request is sent under: its draw generation, the
// reader re-rolling failed answers itself, and the journal label
// "section 1/3 episode 2 openingCheck 3".
TaskContext sendingContext(const TaskContext& task, std::int64_t generation, const std::string& label,
                           std::int64_t episode, RequestRecord::Kind kind, std::int64_t requestIndex);

// The user message of a check request over the batch.
std::string openingCheckTurn(const std::vector<CheckItem>& batch, const Section& section, const Source& source);
std::string endingCheckTurn(const std::vector<CheckItem>& batch, const Section& section, const Source& source);

// The episode's failure text when a check failed with `remaining` clips unchecked.
std::string checkFailureText(Edge edge, const std::string& description, std::int64_t remaining);

// The batch size after a fit refusal: n × allowed / counted, held within 1…n − 1.
std::int64_t shrunkBatch(std::int64_t n, std::int64_t allowedInputTokens, std::int64_t inputTokens);

// Everything one check call works on.
struct CheckContext {
  const Source& source;
  const Transcript& transcript;
  Uuid sourceAssetID;
  const Parameters& parameters;
  LlamaCompleting& client;
  std::string label;  // "section 2/5"
  const LoudnessEnvelope& loudness;
  const std::vector<KeptClip>& kept;
  const TaskContext& task;
  CommitSection commit;
};

// Checks the edge of every clip of the record that awaits it, within episode
// `episode`. True when each such clip with a current entry has its check;
// false when a failure ended the episode (committed as failed). Throws
// CancelledError (or the client's cancellation) when the task is cancelled,
// and whatever `commit` throws.
bool check(Edge edge, SectionRecord& record, std::int64_t episode, std::vector<Clip>& clips,
           const CheckContext& context);

}  // namespace dedava::TranscriptReader

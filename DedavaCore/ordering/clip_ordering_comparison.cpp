/*
 * Answers a single comparison and combines the orders of finished passes. compare first asks
 * Progress for a saved answer; failing that, it lets drawOnce build the request, check its size,
 * run it and decode the reply, and hands a valid answer to Progress::record. Saved answers are
 * checked again when they are read, because they come from a checkpoint passed in from outside.
 * One mutex guards the checkpoint, and the save callback runs while it is held, so that callback
 * must not call back into the same Progress.
 */
#include "ordering/clip_ordering_comparison.h"

#include "foundation/digest.h"
#include "llmserving/llm_serving_refusal.h"
#include "ordering/clip_ordering_digests.h"
#include "ordering/clip_ordering_prompts.h"
#include "remotellm/llm_draw_context.h"

#include <algorithm>
#include <map>
#include <set>

namespace dedava::ClipOrdering {

Progress::Progress(Checkpoint checkpoint, CheckpointSaver save)
    : checkpoint_(std::move(checkpoint)), save_(std::move(save)) {}

std::string Progress::key(const std::vector<Input>& inputs, std::optional<std::size_t> split, int pass) {
  // inputDigest sorts by id and is therefore the same for every rotation of the clips. The ids at
  // the end tell the presented orders apart; without them a question about C, A, B would pick up
  // the answer given for A, B, C. Any change to this text leaves earlier saved answers unfound.
  std::string text = "comparison-v2|pass:" + std::to_string(pass) + "|" + inputDigest(inputs) + "|" +
                     (split ? std::to_string(*split) : std::string("none"));
  for (const Input& input : inputs) text += "|" + input.id.text();
  return hexString(Sha256::of(text));
}

std::optional<std::vector<Input>> Progress::restored(const std::vector<Input>& inputs,
                                                     std::optional<std::size_t> split, int pass) const {
  const std::string comparisonKey = key(inputs, split, pass);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto saved = checkpoint_.comparisons.find(comparisonKey);
  if (saved == checkpoint_.comparisons.end()) return std::nullopt;
  const std::vector<Uuid>& ids = saved->second;
  std::map<std::string, std::size_t> positions;
  for (std::size_t i = 0; i < inputs.size(); ++i) positions.emplace(inputs[i].id.text(), i);
  std::set<std::string> savedIds;
  for (const Uuid& id : ids) savedIds.insert(id.text());
  // Equal length, no repeated id and no unknown id together make a permutation. With inputs a, b,
  // c a saved a, a, b has the right length but only two distinct ids, and is refused.
  bool permutation = ids.size() == inputs.size() && savedIds.size() == ids.size();
  for (const Uuid& id : ids) permutation = permutation && positions.count(id.text()) != 0;
  if (!permutation) throw OrderingError::invalidInput("a saved comparison is not an exact permutation");
  if (split) {
    // Within each group the saved positions must keep their presented order.
    std::size_t lastA = 0;
    std::size_t lastB = *split;
    bool firstA = true;
    bool firstB = true;
    // Example with four inputs and a split of 2: saved positions 2, 0, 3, 1 pass, since group A
    // reads 0, 1 and group B reads 2, 3. Positions 1, 0, 2, 3 throw at the 0, because it follows 1
    // inside group A.
    for (const Uuid& id : ids) {
      const std::size_t position = positions.at(id.text());
      bool& first = position < *split ? firstA : firstB;
      std::size_t& last = position < *split ? lastA : lastB;
      if (!first && position < last) throw OrderingError::invalidInput("a saved merge reverses an ordered group");
      first = false;
      last = position;
    }
  }
  std::vector<Input> answer;
  for (const Uuid& id : ids) answer.push_back(inputs[positions.at(id.text())]);
  return answer;
}

void Progress::record(const std::vector<Input>& inputs, std::optional<std::size_t> split, int pass,
                      const std::vector<Input>& answer, const LLMServingIdentity& answeredUnder) {
  const std::string comparisonKey = key(inputs, split, pass);
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before anything is written, so the checkpoint never mixes answers from two serving
  // identities.
  if (answeredUnder.canonicalDigestFields() != checkpoint_.servingIdentity.canonicalDigestFields()) {
    throw OrderingError::invalidInput("the local serving identity changed during ordering");
  }
  // The answer goes into a copy first. If the save throws, checkpoint_ still equals the state
  // before this answer, and memory never runs ahead of what was saved.
  Checkpoint updated = checkpoint_;
  std::vector<Uuid>& ids = updated.comparisons[comparisonKey];
  ids.clear();
  for (const Input& input : answer) ids.push_back(input.id);
  save_(updated);
  checkpoint_ = std::move(updated);
}

Checkpoint Progress::checkpoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checkpoint_;
}

namespace {

std::vector<Input> drawOnce(const TaskContext& task, const std::vector<Input>& inputs,
                            std::optional<std::size_t> split, LlamaCompleting& client,
                            const LlamaJSONSchema& schema, const std::optional<std::string>& previousFailure) {
  task.checkCancellation();
  LlamaCompletionRequest request;
  request.messages = messages(inputs, split);
  if (previousFailure) request.messages.push_back(retryFeedbackMessage(*previousFailure));
  request.maxTokens = completionAllowanceTokens;
  request.jsonSchema = schema;
  request.enableThinking = true;
  // The size is checked here even for lists that already passed Run::fits, because the feedback
  // message of a second draw makes the request longer than the one measured there. The preflight
  // belongs to this exact request, so changes to the request have to come before this line.
  const LlamaExactPreflight preflight = client.requireExactFit(task, std::string(stage), request);
  const LlamaCompletionResult result = client.completePreflighted(task, preflight, request);
  std::vector<Input> answer;
  // decode returns positions into the presented list, which are turned back into the inputs
  // themselves.
  for (const std::size_t position : decode(result.content, inputs.size(), split)) answer.push_back(inputs[position]);
  return answer;
}

}  // namespace

std::vector<Input> compare(const TaskContext& task, const std::vector<Input>& inputs, std::optional<std::size_t> split,
                           LlamaCompleting& client, const std::string& label, Progress& progress, int pass) {
  if (auto saved = progress.restored(inputs, split, pass)) return std::move(*saved);
  const LlamaJSONSchema schema = responseSchema(inputs.size(), split);
  std::optional<std::string> previousFailure;
  for (int draw = 0; draw < drawsPerComparison; ++draw) {
    std::exception_ptr failure;
    std::optional<std::vector<Input>> answer;
    try {
      answer = LLMDrawContext::withReplacementGeneration(
          task, pass * drawsPerComparison + draw, passes * drawsPerComparison, [&](const TaskContext& drawn) {
            TaskContext labelled = drawn;
            labelled.journalLabel =
                "pass " + std::to_string(pass + 1) + " " + label + " draw " + std::to_string(draw + 1);
            return drawOnce(labelled, inputs, split, client, schema, previousFailure);
          });
    } catch (...) {
      failure = std::current_exception();
    }
    if (answer) {
      // This stands outside the try block on purpose of control flow: an error from saving, or a
      // changed serving identity, ends the ordering at once instead of being taken for a bad
      // answer and using up another draw.
      progress.record(inputs, split, pass, *answer, client.servingIdentity(task));
      return std::move(*answer);
    }
    // Asked before the retry rule, so a cancelled task ends with CancelledError whatever error the
    // interrupted draw raised.
    if (task.isCancelled()) throw CancelledError();
    if (draw + 1 >= drawsPerComparison || !LLMServingRefusal::allowsAutomaticRetry(failure)) {
      std::rethrow_exception(failure);
    }
    // Rethrowing is the way to reach the message inside an exception_ptr. The text goes to the
    // model with the next draw; a failure that is not a std::exception leaves the function here.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      previousFailure = error.what();
    }
  }
  throw std::logic_error("compare: no draw left");  // not reached: the last draw returns or throws
}

// Every order has the same length and counts once, so comparing sums gives the same result as
// comparing mean ranks. For the orders a b c, b a c and b c a the sums are a 3, b 1 and c 5, which
// gives b, a, c.
std::vector<Uuid> meanRank(const std::vector<std::vector<Uuid>>& orders) {
  const OrderingError invalid = OrderingError::invalidInput("the pass orders are not permutations of one set");
  if (orders.empty()) throw invalid;
  const std::vector<Uuid>& first = orders.front();
  std::map<std::string, std::size_t> firstPosition;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (!firstPosition.emplace(first[i].text(), i).second) throw invalid;
  }
  std::vector<std::size_t> score(first.size(), 0);
  for (const std::vector<Uuid>& order : orders) {
    if (order.size() != first.size()) throw invalid;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const auto found = firstPosition.find(order[i].text());
      // With the length already equal, refusing unknown and repeated ids is enough to prove that
      // this order holds exactly the ids of the first.
      if (found == firstPosition.end() || !seen.insert(order[i].text()).second) throw invalid;
      score[found->second] += i;
    }
  }
  std::vector<std::size_t> indices(first.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  // The position in the first order breaks ties, so no two indices compare equal and the result is
  // fixed even though std::sort is not stable.
  std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    return score[a] != score[b] ? score[a] < score[b] : a < b;
  });
  std::vector<Uuid> result;
  for (const std::size_t index : indices) result.push_back(first[index]);
  return result;
}

}  // namespace dedava::ClipOrdering

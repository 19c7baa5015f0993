/*
 * Answers ordering requests in-process by reading the prompt text back. Both counting and
 * completing first reduce a request to a ScriptedRequest through describe, and that is what gets
 * recorded and handed to the hooks. A completion takes the next scripted answer if one is queued
 * and otherwise falls to the judge, which ranks by title number. The mutex guards the recorded
 * lists and the taking of scripted answers; the public settings are otherwise read without it, so
 * set them before requests run in parallel.
 */
#include "scripted_llama_client.h"

#include "foundation/digest.h"

#include <algorithm>
#include <regex>

namespace dedava::testing_support {

namespace {

constexpr const char* kCounter = "scripted-test-counter";

// Title numbers of the excerpts, in label order.
std::vector<int> titleScores(const std::string& user) {
  std::vector<int> scores;
  // Takes the first run of digits on each TITLE line and can't cross into the next line. A title
  // without digits adds no entry, so positions match labels only if every title carries a number.
  static const std::regex title(R"(\nTITLE: [^0-9\n]*([0-9]+))");
  for (auto it = std::sregex_iterator(user.begin(), user.end(), title); it != std::sregex_iterator(); ++it) {
    scores.push_back(std::stoi((*it)[1].str()));
  }
  return scores;
}

}  // namespace

// Strengths {7, 3} give "clip 7" at 0 to 1 and "clip 3" at 1 to 2, both from one source. The text
// uses the position instead of the strength, so clips of equal strength still differ in their
// words.
std::vector<ClipOrdering::Input> clipsOfStrength(const std::vector<int>& strengths) {
  std::vector<ClipOrdering::Input> inputs;
  const Uuid source = Uuid::random();
  for (std::size_t i = 0; i < strengths.size(); ++i) {
    inputs.push_back({Uuid::random(), source, "clip " + std::to_string(strengths[i]),
                      "words of clip " + std::to_string(i), static_cast<double>(i), static_cast<double>(i) + 1});
  }
  return inputs;
}

ScriptedLlamaClient::ScriptedLlamaClient(LLMServingIdentity identity) : identity_(std::move(identity)) {
  countTokens = [](const ScriptedRequest& request) { return static_cast<std::int64_t>(100 * request.excerpts); };
}

ScriptedRequest ScriptedLlamaClient::describe(const TaskContext& task, const LlamaCompletionRequest& request) {
  ScriptedRequest described;
  described.messages = request.messages;
  described.label = task.journalLabel;
  described.drawGeneration = task.drawGeneration;
  described.maxTokens = request.maxTokens;
  described.enableThinking = request.enableThinking;
  if (request.jsonSchema) described.schema = request.jsonSchema->payload;
  // The second message is taken as the user prompt. With fewer messages this is an empty string,
  // so the request is described with no excerpts and no split.
  const std::string& user = request.messages.size() > 1 ? request.messages[1].content : std::string();
  described.excerpts = titleScores(user).size();
  static const std::regex groups(R"(A exactly ([0-9]+) times)");
  std::smatch match;
  // Only a merge prompt contains this sentence; its number is the size of group A. An unset split
  // is how the judge recognises a plain ordering request.
  if (std::regex_search(user, match, groups)) described.split = std::stoul(match[1].str());
  return described;
}

std::string ScriptedLlamaClient::judge(const ScriptedRequest& request) {
  const std::vector<int> scores = titleScores(request.messages.at(1).content);
  if (!request.split) {
    std::vector<std::size_t> positions(scores.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    // Stable, so ties keep label order: scores 2, 9, 2 answer C1, C0, C2.
    std::stable_sort(positions.begin(), positions.end(),
                     [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    std::string answer = R"({"order":[)";
    for (std::size_t i = 0; i < positions.size(); ++i) answer += (i ? ",\"C" : "\"C") + std::to_string(positions[i]) + "\"";
    return answer + "]}";
  }
  // Merges two runs, A from 0 up to the split and B from the split to the end, without sorting
  // inside either. Scores 9, 2, 5, 1 with split 2 answer A, B, A, B.
  std::size_t a = 0;
  std::size_t b = *request.split;
  std::string answer = R"({"merge":[)";
  for (std::size_t k = 0; k < scores.size(); ++k) {
    // The bounds are tested before scores[a] and scores[b] are read, so a run that is used up is
    // never indexed. Ties go to A.
    const bool takeA = a < *request.split && (b >= scores.size() || scores[a] >= scores[b]);
    answer += std::string(k ? "," : "") + (takeA ? "\"A\"" : "\"B\"");
    (takeA ? a : b) += 1;
  }
  return answer + "]}";
}

std::vector<ScriptedRequest> ScriptedLlamaClient::completions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return completions_;
}

std::vector<ScriptedRequest> ScriptedLlamaClient::counted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counted_;
}

std::vector<std::string> ScriptedLlamaClient::completionLabels() const {
  std::vector<std::string> labels;
  // Relies on completions() to lock and copy; holding the mutex here as well would deadlock, since
  // std::mutex isn't recursive.
  for (const ScriptedRequest& request : completions()) labels.push_back(request.label);
  return labels;
}

bool ScriptedLlamaClient::health(const TaskContext&) { return true; }

LLMServingIdentity ScriptedLlamaClient::servingIdentity(const TaskContext&) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The switch needs both settings. With switchIdentityAfter at 2, the first identity holds until
  // two completions are recorded, and failed ones count too.
  if (switchIdentityAfter && completions_.size() >= *switchIdentityAfter && switchedIdentity) return *switchedIdentity;
  return identity_;
}

LlamaCompletionResult ScriptedLlamaClient::complete(const TaskContext& task, const LlamaCompletionRequest& request) {
  ScriptedRequest described = describe(task, request);
  std::function<std::string(const ScriptedRequest&)> scripted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the answer is produced, so a request whose script throws still appears in
    // completions().
    completions_.push_back(described);
    if (!scriptedAnswers.empty()) {
      scripted = std::move(scriptedAnswers.front());
      scriptedAnswers.pop_front();
    }
  }
  LlamaCompletionResult result;
  // Runs after the lock is released, so a script may itself call completions() or take its time
  // without blocking other requests.
  result.content = scripted ? scripted(described) : judge(described);
  return result;
}

LlamaExactInputCount ScriptedLlamaClient::exactInputTokens(const TaskContext& task,
                                                           const LlamaCompletionRequest& request) {
  ScriptedRequest described = describe(task, request);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counted_.push_back(described);
  }
  LlamaExactInputCount count;
  count.inputTokens = countTokens(described);
  count.wireMaxTokens = request.maxTokens;
  count.servedContextTokens = servedContextTokens;
  std::string body;
  // The digest covers roles and contents in message order, but not the token limit or the schema.
  // Requests that differ only in those get the same digest.
  for (const LlamaMessage& message : request.messages) body += message.role + "\n" + message.content + "\n";
  count.requestBodySHA256 = hexString(Sha256::of(body));
  count.counterIdentity = kCounter;
  return count;
}

LlamaCompletionResult ScriptedLlamaClient::completePreflighted(const TaskContext& task,
                                                               const LlamaExactPreflight& preflight,
                                                               const LlamaCompletionRequest& request) {
  // The preflight checks come first, so if one throws, nothing is recorded as a completion. The
  // context size is read now, not when the count was made, so a test can change it in between.
  preflight.requireCounter(kCounter, servedContextTokens);
  if (preflight.stage()) preflight.requireFit(*preflight.stage());
  return complete(task, request);
}

}  // namespace dedava::testing_support

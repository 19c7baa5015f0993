/*
 * Counts prompt tokens by passing each request to a resident Node.js child and reading the number
 * from its reply. A caller first takes a turn from a first-come queue, then countAlone starts or
 * reuses the child, exchanges one JSON message with it and checks the reply. Two locks split the
 * work: turnMutex_ guards the queue and is held briefly, while runningMutex_ guards the child for
 * a whole count.
 */
#include "remotellm/reader_token_counter.h"

#include "foundation/json_codec.h"
#include "foundation/locations.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_error.h"
#include "remotellm/reader_tokenizer.h"
#include "remotellm/reader_tokenizer_child.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace dedava {

namespace fs = std::filesystem;

std::int64_t UnavailableReaderTokenCounter::countPromptTokens(const std::vector<LlamaMessage>&, bool,
                                                              const std::string&, const TaskContext&) {
  throw OpenRouterError::counterUnavailable(reason_);
}

// The digest is taken from settings_, not from the moved-from parameter; this relies on settings_
// being declared before counterIdentity_.
NodeReaderTokenCounter::NodeReaderTokenCounter(Settings settings)
    : settings_(std::move(settings)),
      counterIdentity_("pinned-tokenizer:" + AuditedRemoteModel::manifestDigest(settings_.pack)) {}

NodeReaderTokenCounter::~NodeReaderTokenCounter() { stop(); }

const std::map<std::string, std::string>& NodeReaderTokenCounter::childEnvironment() {
  static const std::map<std::string, std::string> environment{{"LC_ALL", "C.UTF-8"}, {"NODE_NO_WARNINGS", "1"}};
  return environment;
}

fs::path NodeReaderTokenCounter::standardLogFile() { return Locations::logs() / "dedava-reader-tokenizer.log"; }

std::int64_t NodeReaderTokenCounter::countPromptTokens(const std::vector<LlamaMessage>& messages,
                                                       bool enableThinking, const std::string& reasoningEffort,
                                                       const TaskContext& context) {
  // Throws when cancelled in the queue, before the guard exists, so passTurn runs just for a
  // caller that holds the turn.
  takeTurn(context.stopToken);
  struct TurnGuard {
    NodeReaderTokenCounter* counter;
    ~TurnGuard() { counter->passTurn(); }
  } guard{this};
  // Handed the turn just as the caller gave up: give it straight back.
  context.checkCancellation();
  return countAlone(messages, enableThinking, reasoningEffort, context.stopToken);
}

// Callers are served strictly in the order they asked; one cancelled while
// it waits leaves the queue without disturbing the others.
void NodeReaderTokenCounter::takeTurn(const std::stop_token& stopToken) {
  std::unique_lock lock(turnMutex_);
  if (stopToken.stop_requested()) throw CancelledError();
  if (!busy_) {
    busy_ = true;
    return;
  }
  // Shared, because passTurn drops the queue's copy while this caller has yet to read granted.
  auto waiter = std::make_shared<Waiter>();
  waiting_.push_back(waiter);
  turnChanged_.wait(lock, stopToken, [&] { return waiter->granted; });
  // Looked at before cancellation: a granted waiter has already left the queue and owns the turn,
  // so throwing here would leave busy_ set for good.
  if (waiter->granted) return;
  // Not granted means still queued, as both change under the same lock, so find succeeds.
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), waiter));
  throw CancelledError();
}

// The turn passes straight to the oldest waiter, so no newcomer can take it in between.
void NodeReaderTokenCounter::passTurn() {
  std::lock_guard lock(turnMutex_);
  if (waiting_.empty()) {
    busy_ = false;
    return;
  }
  // busy_ stays true through the handover. If B and C wait and D arrives as B is granted, D queues
  // behind C.
  waiting_.front()->granted = true;
  waiting_.pop_front();
  // All waiters share one condition variable, so waking a single one could miss the one just
  // granted.
  turnChanged_.notify_all();
}

std::int64_t NodeReaderTokenCounter::countAlone(const std::vector<LlamaMessage>& messages, bool enableThinking,
                                                const std::string& reasoningEffort,
                                                const std::stop_token& stopToken) {
  // Held until the reply is in, so a concurrent stop() waits for the count to end.
  std::lock_guard lock(runningMutex_);
  ReaderTokenizerChild& child = started(stopToken);
  Json wireMessages = Json::array();
  for (const auto& message : messages) wireMessages.push_back({{"role", message.role}, {"content", message.content}});
  const Json request{{"messages", std::move(wireMessages)},
                     {"enable_thinking", enableThinking},
                     {"reasoning_effort", reasoningEffort}};
  Json reply;
  try {
    reply = child.exchange(dumpJsonCompact(request), stopToken);
  } catch (...) {
    // Whatever went wrong, this child may still answer late: never use it again.
    stopRunning();
    throw;
  }
  // Outside the try: a refusal or a reply without a count is still a completed exchange, and the
  // child stays in use.
  return countInReply(reply);
}

std::int64_t NodeReaderTokenCounter::countInReply(const Json& reply) {
  // An error text wins even if the reply holds a count too.
  if (auto error = reply.find("error"); error != reply.end() && error->is_string()) {
    throw OpenRouterError::counterUnavailable("the tokenizer refused the request: " + error->get<std::string>());
  }
  if (auto count = reply.find("input_tokens"); count != reply.end()) {
    if (count->is_number_unsigned()) {
      const auto value = count->get<std::uint64_t>();
      // The upper bound keeps the cast from overflowing: 9223372036854775807 passes and one more
      // is refused, as is 0.
      if (value >= 1 && value <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value);
      }
    } else if (count->is_number_integer() && count->get<std::int64_t>() >= 1) {
      return count->get<std::int64_t>();
    }
  }
  throw OpenRouterError::counterUnavailable("the tokenizer answered without a count");
}

// The pack is verified before every start of a child, never between the
// counts a running child serves.
ReaderTokenizerChild& NodeReaderTokenCounter::started(const std::stop_token& stopToken) {
  if (running_ && running_->isRunning()) return *running_;
  // Clears away a child that has exited; if a step below throws, running_ stays empty and the next
  // count tries again.
  stopRunning();
  ReaderTokenizer::verify(settings_.tokenizerDirectory, settings_.pack);
  std::error_code error;
  // The error_code form turns a missing path into false instead of an exception. The file type is
  // tested too, since a folder can also pass X_OK.
  if (!fs::is_regular_file(settings_.node, error) || ::access(settings_.node.c_str(), X_OK) != 0) {
    throw OpenRouterError::counterUnavailable("the Node.js runtime is missing at " + settings_.node.string());
  }
  ReaderTokenizerChild::Launch launch{
      .program = settings_.node,
      .arguments = {"-e", ReaderTokenizerChild::countingScript(), settings_.tokenizerDirectory.string(),
                    settings_.moduleDirectory.string()},
      .environment = childEnvironment(),
      .logFile = settings_.logFile,
      .replyTimeoutSeconds = settings_.replyTimeoutSeconds,
  };
  running_ = std::make_unique<ReaderTokenizerChild>(std::move(launch), stopToken);
  return *running_;
}

// The caller must hold runningMutex_; references returned by started() end here.
void NodeReaderTokenCounter::stopRunning() {
  if (!running_) return;
  running_->stop();
  running_.reset();
}

void NodeReaderTokenCounter::stop() {
  // Takes no turn, so it leaves the queue alone; a later count starts a new child.
  std::lock_guard lock(runningMutex_);
  stopRunning();
}

}  // namespace dedava

// The exact prompt-token count of a remote request: the pinned model's chat
// template and tokenizer applied on this computer, by a resident Node.js child
// that loads the pinned tokenizer pack once and then answers one JSON line per
// request. Callers are served one at a time, oldest first; a child whose
// exchange failed in any way is stopped and the next count starts a fresh one.
#pragma once

#include "foundation/cancellation.h"
#include "foundation/json_value.h"
#include "llmserving/llama_completing.h"
#include "modelinstall/pinned_model.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

// Every exact prompt-token counter.
class ReaderTokenCounting {
 public:
  virtual ~ReaderTokenCounting() = default;
  // Names the counter and the exact tokenizer it applies.
  virtual std::string counterIdentity() const = 0;
  // The prompt tokens of the messages after the chat template, with the
  // generation prompt appended; at least 1. Throws OpenRouterError
  // (counterUnavailable), CancelledError, or the file system's error when the
  // log file cannot be made.
  virtual std::int64_t countPromptTokens(const std::vector<LlamaMessage>& messages, bool enableThinking,
                                         const std::string& reasoningEffort, const TaskContext& context) = 0;
};

// The counter when no real one could be built: every count fails with the reason.
class UnavailableReaderTokenCounter final : public ReaderTokenCounting {
 public:
  explicit UnavailableReaderTokenCounter(std::string reason) : reason_(std::move(reason)) {}
  std::string counterIdentity() const override { return "unavailable"; }
  const std::string& reason() const { return reason_; }
  std::int64_t countPromptTokens(const std::vector<LlamaMessage>& messages, bool enableThinking,
                                 const std::string& reasoningEffort, const TaskContext& context) override;

 private:
  std::string reason_;
};

class ReaderTokenizerChild;

class NodeReaderTokenCounter final : public ReaderTokenCounting {
 public:
  static constexpr std::uint64_t defaultReplyTimeoutSeconds = 60;

  struct Settings {
    std::filesystem::path node;                // the Node.js program
    std::filesystem::path tokenizerDirectory;  // the pinned tokenizer pack's folder
    std::filesystem::path moduleDirectory;     // holds @huggingface/tokenizers and @huggingface/jinja
    LLMPackBootstrap::PinnedPack pack;         // verified before each start of a child
    std::filesystem::path logFile;             // the child's standard error, emptied at each start
    // Bounds the child's ready line and every exchange; whole seconds.
    std::uint64_t replyTimeoutSeconds = defaultReplyTimeoutSeconds;
  };

  // Starts nothing: the child starts on the first count.
  explicit NodeReaderTokenCounter(Settings settings);
  // Stops the child when there is one.
  ~NodeReaderTokenCounter() override;
  NodeReaderTokenCounter(const NodeReaderTokenCounter&) = delete;
  NodeReaderTokenCounter& operator=(const NodeReaderTokenCounter&) = delete;

  // "pinned-tokenizer:" and the manifest digest of the pack.
  std::string counterIdentity() const override { return counterIdentity_; }
  std::int64_t countPromptTokens(const std::vector<LlamaMessage>& messages, bool enableThinking,
                                 const std::string& reasoningEffort, const TaskContext& context) override;
  // Stops the current child, if any; callers waiting for their turn stay queued.
  void stop();

  // The child's whole environment: nothing of this process's is passed on.
  static const std::map<std::string, std::string>& childEnvironment();
  // The log file in the user's log folder.
  static std::filesystem::path standardLogFile();
  // The count in a reply of the child: a whole number from 1 on. Throws
  // OpenRouterError (counterUnavailable) with the child's refusal, or when
  // the reply holds no such count.
  static std::int64_t countInReply(const Json& reply);

 private:
  struct Waiter {
    bool granted = false;
  };

  void takeTurn(const std::stop_token& stopToken);
  void passTurn();
  std::int64_t countAlone(const std::vector<LlamaMessage>& messages, bool enableThinking,
                          const std::string& reasoningEffort, const std::stop_token& stopToken);
  ReaderTokenizerChild& started(const std::stop_token& stopToken);
  void stopRunning();

  const Settings settings_;
  const std::string counterIdentity_;

  // The turn: at most one caller counts; the others wait in arrival order.
  std::mutex turnMutex_;
  std::condition_variable_any turnChanged_;
  bool busy_ = false;
  std::deque<std::shared_ptr<Waiter>> waiting_;

  // Touched only by the caller holding the turn (and by stop()).
  std::mutex runningMutex_;
  std::unique_ptr<ReaderTokenizerChild> running_;
};

}  // namespace dedava

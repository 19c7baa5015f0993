// One started tokenizer child of the exact prompt-token counter (private to
// it): the Node.js process, the pipe its requests go into, the lines it
// answers, and the reply time-out that kills it when it stays silent.
#pragma once

#include "foundation/json_value.h"
#include "foundation/process.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

class ReaderTokenizerChild {
 public:
  struct Launch {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // the whole environment
    std::filesystem::path logFile;
    std::uint64_t replyTimeoutSeconds = 60;
  };

  // Empties the log, starts the child and waits for its ready line. Throws
  // OpenRouterError (counterUnavailable), CancelledError or the file system's
  // error; nothing is left running then.
  ReaderTokenizerChild(Launch launch, const std::stop_token& stopToken);
  ~ReaderTokenizerChild();
  ReaderTokenizerChild(const ReaderTokenizerChild&) = delete;
  ReaderTokenizerChild& operator=(const ReaderTokenizerChild&) = delete;

  bool isRunning();
  // Sends one request line and returns the reply object. Throws like the
  // constructor; after any failure the child must not be used again.
  Json exchange(const std::string& request, const std::stop_token& stopToken);
  // Closes the child's input, then SIGTERM, a short grace, SIGKILL. Never fails.
  void stop();

  // The counting script handed to Node.js.
  static const char* countingScript();
  // One line the child answered, as the JSON object it must be. Throws
  // OpenRouterError (counterUnavailable) for anything else.
  static Json parseReply(std::string_view line);
  // Lines the child may have waiting before it counts as answering unasked.
  static constexpr std::size_t maxQueuedLines = 64;

 private:
  struct Lines {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool ended = false;
    bool overflowed = false;  // more unasked lines than maxQueuedLines: never used again
  };

  Json nextReply();
  Json bounded(const std::function<Json()>& operation, const std::stop_token& stopToken);
  std::string seconds() const;

  Launch launch_;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::unique_ptr<ChildProcess> process_;
  bool stopped_ = false;
};

}  // namespace dedava

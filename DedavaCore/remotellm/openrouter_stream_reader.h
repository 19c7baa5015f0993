// Reading the event stream of one answered remote request: bytes cut into
// lines and lines into events, each event's JSON folded into the accumulator,
// a digest of every line, and the final check that turns what was read into
// an answer of the pinned model and provider or into the service's error.
#pragma once

#include "foundation/digest.h"
#include "llmserving/llm_stream_progress.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_error.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// What the pinned provider charges, in US dollars per token.
struct ListPrice {
  double prompt = 0;
  double completion = 0;
  friend bool operator==(const ListPrice&, const ListPrice&) = default;
};

// The checked answer of one stream (or, from `partial`, what it held so far).
struct StreamedAnswer {
  std::string content;
  std::optional<std::string> reasoning;  // absent when empty
  std::string finishReason;              // "stop" or "length" once checked
  std::optional<std::int64_t> promptTokens;
  std::optional<std::int64_t> countedPromptTokens;
  std::int64_t completionTokens = 0;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::optional<double> costUSD;
  std::string streamSHA256;
  friend bool operator==(const StreamedAnswer&, const StreamedAnswer&) = default;
};

// The state of one answered stream.
struct StreamAccumulator {
  std::string content;
  std::string reasoning;
  std::optional<std::string> finishReason;
  std::optional<std::int64_t> promptTokens;
  std::optional<std::int64_t> completionTokens;
  std::optional<double> costUSD;
  std::vector<std::string> models;
  std::vector<std::string> providers;
  std::optional<std::int64_t> errorCode;
  std::optional<std::string> errorMessage;
  bool sawDone = false;
  std::int64_t textEvents = 0;
  std::string streamSHA256;  // of the lines read so far, set by the reader
  friend bool operator==(const StreamAccumulator&, const StreamAccumulator&) = default;

  // A copy whose models, providers, finish reason and error message are
  // trimmed, without the key and at most 300 characters (then "…"). The
  // answer text, the reasoning and the numbers are kept as they are.
  StreamAccumulator scrubbed(std::string_view key) const;
  // The accumulator as an answer, without any check.
  StreamedAnswer partial() const;
};

// Cuts the body of one 2xx answer into lines (ended by CR, LF or CR LF) and
// events, folding each event into its accumulator. What it keeps is bounded:
// a line, an event's data and the answer's text each have a cap, past which
// the stream is refused as malformed.
class OpenRouterStreamReader {
 public:
  static constexpr std::size_t maxLineBytes = 4 * 1024 * 1024;
  static constexpr std::size_t maxEventBytes = 4 * 1024 * 1024;
  static constexpr std::size_t maxAnswerBytes = 16 * 1024 * 1024;  // content and reasoning together

  struct Hooks {
    std::function<void()> onDataLine;                      // a sign of life for the idle watch
    std::function<void(std::int64_t textEvents)> onText;   // the running count of text events
  };

  explicit OpenRouterStreamReader(Hooks hooks = {});
  ~OpenRouterStreamReader();
  OpenRouterStreamReader(const OpenRouterStreamReader&) = delete;
  OpenRouterStreamReader& operator=(const OpenRouterStreamReader&) = delete;

  // Reads the next bytes of the body. Returns false once "[DONE]" arrived:
  // nothing after it is read. Throws the errors of accumulate(), and
  // malformedStream past a cap.
  bool feed(std::string_view bytes);
  // The end of the body: a pending last data line (without a line end) is
  // taken, not hashed, and the pending event dispatched.
  void finish();
  // What was read so far, with the digest of the lines so far.
  StreamAccumulator accumulator() const;

  // Folds one event's data into the accumulator; throws malformedStream when
  // it is not a JSON object.
  static void accumulate(std::string_view data, StreamAccumulator& into);

  // The final check of a scrubbed accumulator against the pinned model and
  // provider; `predictedPromptTokens` is the exact local count the request
  // was budgeted on. A different reported count is logged, not refused.
  static StreamedAnswer verify(const StreamAccumulator& scrubbed, std::int64_t predictedPromptTokens,
                               std::string_view key, const AuditedRemoteModel& model);

  // The progress reading after `tokens` text events: the estimated cost is the
  // listed prompt price of the counted prompt plus the completion price of the
  // events so far, absent without a list price.
  static LLMStreamProgress::Reading progressReading(const std::optional<ListPrice>& price,
                                                    std::int64_t predictedPromptTokens, std::int64_t tokens);

 private:
  bool endLine();
  bool dispatch();
  void takeDataLine(std::string_view line);

  Hooks hooks_;
  StreamAccumulator accumulator_;
  std::unique_ptr<Sha256> hasher_;
  std::string lineBuffer_;
  std::vector<std::string> pendingData_;
  std::size_t pendingBytes_ = 0;
  bool previousWasCarriageReturn_ = false;
  bool stopped_ = false;
};

}  // namespace dedava

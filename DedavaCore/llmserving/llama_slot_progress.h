// The server's slot table ("/slots") as the completion watchdog reads it, and
// the stall rule of one watched request. Pure: time comes in from the caller.
#pragma once

#include "foundation/json_value.h"
#include "llmserving/llama_client_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct LlamaSlotProgress {
  struct Slot {
    std::int64_t id = 0;
    bool isProcessing = false;
    std::int64_t taskID = 0;
    std::optional<std::int64_t> promptTokensCached;
    std::int64_t promptTokensProcessed = 0;
    std::int64_t tokensDecoded = 0;
    friend bool operator==(const Slot&, const Slot&) = default;
  };

  std::vector<Slot> listed;
  friend bool operator==(const LlamaSlotProgress&, const LlamaSlotProgress&) = default;

  // Throws LlamaServerClientError::progressUnobservable.
  static LlamaSlotProgress fromSlotsJSON(std::string_view body);
  // None for an idle slot listed without task details.
  static std::optional<Slot> parse(const Json& entry);
  // "no slot is serving this request" for an empty list.
  static std::string describe(const std::vector<Slot>& table);
  std::string description() const { return describe(listed); }

  // A slot serves the request whose exact prompt count is promptTokens when it
  // is processing, has decoded something, and its cached plus processed
  // prompt tokens add up to that count (a sum beyond 64 bits never matches).
  static bool isOwnSlot(const Slot& slot, std::int64_t promptTokens);
  std::vector<Slot> ownSlots(std::int64_t promptTokens) const;
};

// The stall rule of one watched request. Times are seconds on one steady clock.
class LlamaSlotStallWatch {
 public:
  LlamaSlotStallWatch(std::string endpoint, double toleranceSeconds, std::int64_t promptTokens, double startSeconds);

  double periodSeconds() const { return tolerance_ / 8; }
  // A readable table at `now`; the stall failure when the watched slots stood
  // still for the tolerance.
  std::optional<LlamaServerClientError> onTable(double now, const LlamaSlotProgress& table);
  // A poll that failed (not cancelled, not unobservable); the stall failure
  // when polls have failed for long enough.
  std::optional<LlamaServerClientError> onPollFailure(double now, const std::string& failureDescription);

 private:
  std::string endpoint_;
  double tolerance_;
  std::int64_t promptTokens_;
  double lastRead_;
  double lastChange_;
  std::optional<std::vector<LlamaSlotProgress::Slot>> previous_;
  std::optional<std::string> lastDescription_;
  std::int64_t failures_ = 0;
  bool ownSeen_ = false;
};

}  // namespace dedava

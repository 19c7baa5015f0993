// The process-wide channels by which the remote client tells whoever listens
// (the session model) that it is about to resend or waits for a connection,
// what one answer cost, and what credit is left. Each channel has one observer
// slot with its own lock; posts with nobody listening do nothing, observers are
// called outside the lock from any thread and must not block. The progress of
// answers has its own channel, LLMStreamProgress, shared with the local client.
#pragma once

#include "foundation/observer_slot.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace dedava {

// A fact about the connection the user should see while a request waits.
struct OpenRouterConnectionNotice {
  enum class Kind {
    resending,             // the request is sent again as resend `resend` of at most `of`, after `afterSeconds`
    waitingForConnection,  // the system holds the request until a network connection is available
  };
  Kind kind = Kind::waitingForConnection;
  std::string reason{};  // resending: why, in a few words
  std::int64_t resend = 0;
  std::int64_t of = 0;
  std::int64_t afterSeconds = 0;

  static OpenRouterConnectionNotice resending(std::string reason, std::int64_t resend, std::int64_t of,
                                              std::int64_t afterSeconds) {
    return {Kind::resending, std::move(reason), resend, of, afterSeconds};
  }
  static OpenRouterConnectionNotice waitingForConnection() { return {}; }
  friend bool operator==(const OpenRouterConnectionNotice&, const OpenRouterConnectionNotice&) = default;

  // None: the last notice no longer holds and is taken down.
  using Observer = std::function<void(const std::optional<OpenRouterConnectionNotice>&)>;
  static Observer observer();
  static void setObserver(Observer observer);
  static void post(const std::optional<OpenRouterConnectionNotice>& notice);
  // Installs `observer` process-wide for the operation, then restores the one
  // before it, also when the operation throws.
  template <typename Operation>
  static decltype(auto) observing(Observer observer, Operation&& operation) {
    return slot().observing(std::move(observer), std::forward<Operation>(operation));
  }

 private:
  static ObserverSlot<std::optional<OpenRouterConnectionNotice>>& slot();
};

// What one finished remote answer cost: billed in US dollars, or unreported.
struct OpenRouterSpend {
  std::optional<double> billedUSD;

  static OpenRouterSpend billed(double usd) { return {usd}; }
  static OpenRouterSpend unreported() { return {}; }
  bool isBilled() const { return billedUSD.has_value(); }
  friend bool operator==(const OpenRouterSpend&, const OpenRouterSpend&) = default;

  using Observer = std::function<void(const OpenRouterSpend&)>;
  static Observer observer();
  static void setObserver(Observer observer);
  // billed with the cost when the service reported one (0.0 included), else unreported.
  static void post(std::optional<double> costUSD);
  template <typename Operation>
  static decltype(auto) observing(Observer observer, Operation&& operation) {
    return slot().observing(std::move(observer), std::forward<Operation>(operation));
  }

 private:
  static ObserverSlot<OpenRouterSpend>& slot();
};

// The credit left on the user's remote account, in US dollars.
struct OpenRouterBalance {
  OpenRouterBalance() = delete;

  using Observer = std::function<void(const double&)>;
  static Observer observer();
  static void setObserver(Observer observer);
  static void post(double remainingUSD);
  template <typename Operation>
  static decltype(auto) observing(Observer observer, Operation&& operation) {
    return slot().observing(std::move(observer), std::forward<Operation>(operation));
  }

 private:
  static ObserverSlot<double>& slot();
};

}  // namespace dedava

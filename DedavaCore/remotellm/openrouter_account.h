// The small questions asked of the user's remote account: whether the service
// accepts the key, how much credit is left, and what the pinned provider
// charges per token. None of them can fail a completion: the key check
// reports its error as a value, the other two answer "unknown" on any failure.
#pragma once

#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_error.h"
#include "remotellm/openrouter_stream_reader.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace dedava {

struct OpenRouterAccount {
  OpenRouterAccount() = delete;

  // Each query has this long in all; the key check may wait 20 s, the others
  // 10 s, for the next byte.
  static constexpr std::chrono::seconds queryLimit{15};
  static constexpr std::chrono::seconds keyCheckIdle{20};
  static constexpr std::chrono::seconds listingIdle{10};

  // The address of `path` under the service's API root.
  static std::string address(std::string_view endpoint, std::string_view path);

  // Every query below trusts the system's certificate authorities, or only
  // those of `caFile` when it is given (test services).

  // None when the service accepts the key; otherwise the refusal of the
  // status, the key never in its text, or, when nothing answered: offline
  // when this computer has no network route (`hasNetworkRoute`, by default
  // the system's routing table), else unreachable (a closed port, an unknown
  // host, an untrusted peer). The key check does not wait for a route.
  static std::optional<OpenRouterError> checkKey(std::string_view key, std::string_view endpoint,
                                                 const std::string& caFile = {}, const std::stop_token& stop = {},
                                                 const std::function<bool()>& hasNetworkRoute = {});
  // Total credits less total usage in US dollars (negative when overdrawn), or
  // none when it cannot be known.
  static std::optional<double> remainingCredits(std::string_view key, std::string_view endpoint,
                                                const std::string& caFile = {}, const std::stop_token& stop = {});

  // The price of the first endpoint whose tag's first piece names the
  // provider (letter case ignored); none when there is no such endpoint or its
  // prices cannot be read.
  static std::optional<ListPrice> listPrice(std::string_view endpointsJSON, std::string_view provider);
  // Asks the service's public listing (no key) for the pinned model's prices.
  static std::optional<ListPrice> fetchListPrice(const AuditedRemoteModel& model, const std::string& caFile = {},
                                                 const std::stop_token& stop = {});
};

// Reads the account balance on a thread of its own and, when it is known,
// posts it to the balance observer; one reading at a time (a refresh asked
// for while one runs is dropped). Destroying the refresher stops the reading
// in flight and waits for it, so no reading outlives its owner.
class OpenRouterBalanceRefresher {
 public:
  OpenRouterBalanceRefresher() = default;
  ~OpenRouterBalanceRefresher();
  OpenRouterBalanceRefresher(const OpenRouterBalanceRefresher&) = delete;
  OpenRouterBalanceRefresher& operator=(const OpenRouterBalanceRefresher&) = delete;

  // Returns at once.
  void refresh(std::string key, std::string endpoint, std::string caFile = {});

 private:
  std::mutex mutex_;
  std::jthread reading_;
  std::shared_ptr<std::atomic<bool>> readingEnded_;
};

// The list price of one client: asked for until it is known once, then kept.
class OpenRouterListPriceCache {
 public:
  explicit OpenRouterListPriceCache(AuditedRemoteModel model, std::string caFile = {})
      : model_(std::move(model)), caFile_(std::move(caFile)) {}
  std::optional<ListPrice> listPrice(const std::stop_token& stop = {});

 private:
  AuditedRemoteModel model_;
  std::string caFile_;
  std::mutex mutex_;
  std::optional<ListPrice> cached_;
};

}  // namespace dedava

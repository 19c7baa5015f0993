// What the current run has cost on the remote language-model service, and
// what credit is left there: every remote answer's charge (or the fact that
// its cost was not reported), the last credit balance read, and the charges
// recorded recently, against which a new balance reading is judged. Builds
// the spend texts the window shows. A plain value inside the run record,
// changed on the main thread only.
#pragma once

#include "remotellm/openrouter_notices.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaRunSpend {
  using Clock = std::chrono::system_clock;

  struct Charge {
    Clock::time_point at;
    double usd = 0;
    bool operator==(const Charge&) const = default;
  };

  // A balance reading is judged against the charges of this long before it.
  static constexpr std::chrono::seconds recentChargeWindow{180};
  // Slack for a reading that the service rounded.
  static constexpr double balanceToleranceUSD = 0.0001;

  double reportedUSD = 0;             // billed costs of this run's answers, summed
  std::int64_t answers = 0;           // remote answers counted, billed or not
  std::int64_t unreported = 0;        // answers that came without a cost
  std::optional<double> balanceUSD;   // last accepted reading, lowered by later charges
  std::vector<Charge> recentCharges;  // in the order recorded

  bool operator==(const DezuzaRunSpend&) const = default;

  // Records one remote answer.
  void add(const OpenRouterSpend& spend, Clock::time_point at);
  // Offers a balance reading. Charges older than the window are dropped
  // first, whatever happens to the reading. A reading that is not a finite
  // number is ignored; so is one that lies between the local balance and
  // that balance plus the recent charges (the service has not seen them yet).
  void balanceRead(double usd, Clock::time_point at);

  // "about $0.0012 spent so far", "at least $2.00 spent so far", "cost not
  // reported yet", "nothing charged yet", or none.
  std::optional<std::string> soFar(bool streaming, std::optional<double> estimatedUSD) const;
  // "$9.70 left on OpenRouter", "about $9.65 left on OpenRouter", or none
  // while no balance is known.
  std::optional<std::string> left(std::optional<double> estimatedUSD) const;
  // The run's total for the window's subtitle: "at least $2.00 spent", "$2.00
  // spent", "cost not reported", or none before the first answer.
  std::optional<std::string> total() const;

  // US dollars in the user's locale: four decimals below one dollar, two
  // from one dollar on ("$0.0123", "$12.50", "$1.0000" for 0.99999).
  static std::string money(double usd);
};

}  // namespace dedava::dezuza

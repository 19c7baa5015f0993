/*
 * Keeps a running tally of remote answers and turns it into the spend texts. A billed charge
 * raises the spent sum, lowers the balance if one is known, and joins the list that later balance
 * readings are compared with. The text builders only read these fields and return no text when
 * there is nothing to tell.
 */
#include "session/run_spend.h"

#include "session/locale_text.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

void DezuzaRunSpend::add(const OpenRouterSpend& spend, Clock::time_point at) {
  ++answers;
  if (!spend.billedUSD) {
    ++unreported;
    return;
  }
  const double usd = *spend.billedUSD;
  reportedUSD += usd;
  if (balanceUSD) *balanceUSD -= usd;
  recentCharges.push_back({at, usd});
}

void DezuzaRunSpend::balanceRead(double usd, Clock::time_point at) {
  std::erase_if(recentCharges, [&](const Charge& charge) { return at - charge.at > recentChargeWindow; });
  if (!std::isfinite(usd)) return;
  if (!balanceUSD) {
    balanceUSD = usd;
    return;
  }
  const double balance = *balanceUSD;
  double pending = 0;
  for (const Charge& charge : recentCharges) pending += charge.usd;
  // With a balance of 9.70 after a recent charge of 0.30, a reading of 10.00 is not above 10.0001,
  // so it counts as not yet showing that charge; 9.50 or 12.00 replaces the balance.
  if (usd < balance || usd > balance + pending + balanceToleranceUSD) balanceUSD = usd;
}

std::optional<std::string> DezuzaRunSpend::soFar(bool streaming, std::optional<double> estimatedUSD) const {
  const bool live = streaming && estimatedUSD.has_value();
  if (answers == 0 && !live) {
    if (streaming && balanceUSD) return "nothing charged yet";
    return std::nullopt;
  }
  if (!live && answers == unreported) return "cost not reported yet";
  // One unreported answer makes the sum a lower bound, so "at least" takes precedence over the
  // "about" of a live estimate.
  std::string prefix = unreported > 0 ? "at least " : live ? "about " : "";
  return prefix + money(live ? reportedUSD + *estimatedUSD : reportedUSD) + " spent so far";
}

std::optional<std::string> DezuzaRunSpend::left(std::optional<double> estimatedUSD) const {
  if (!balanceUSD) return std::nullopt;
  if (estimatedUSD) return "about " + money(*balanceUSD - *estimatedUSD) + " left on OpenRouter";
  return money(*balanceUSD) + " left on OpenRouter";
}

std::optional<std::string> DezuzaRunSpend::total() const {
  if (answers == 0) return std::nullopt;
  if (answers == unreported) return "cost not reported";
  return std::string(unreported > 0 ? "at least " : "") + money(reportedUSD) + " spent";
}

std::string DezuzaRunSpend::money(double usd) { return DezuzaLocaleText::currency(usd, "USD", usd < 1 ? 4 : 2); }

}  // namespace dedava::dezuza

/*
 * Keeps one process-wide observer slot for each of three channels: connection notices, spend and
 * balance. Each slot is a function-local static, so it is constructed on first use, even during
 * static initialisation, and by one thread only. Installing, reading and posting for a channel all
 * go through its slot() and therefore meet the same observer.
 */
#include "remotellm/openrouter_notices.h"

namespace dedava {

ObserverSlot<std::optional<OpenRouterConnectionNotice>>& OpenRouterConnectionNotice::slot() {
  static ObserverSlot<std::optional<OpenRouterConnectionNotice>> channel;
  return channel;
}
OpenRouterConnectionNotice::Observer OpenRouterConnectionNotice::observer() { return slot().get(); }
void OpenRouterConnectionNotice::setObserver(Observer observer) { slot().set(std::move(observer)); }
void OpenRouterConnectionNotice::post(const std::optional<OpenRouterConnectionNotice>& notice) { slot().post(notice); }

ObserverSlot<OpenRouterSpend>& OpenRouterSpend::slot() {
  static ObserverSlot<OpenRouterSpend> channel;
  return channel;
}
OpenRouterSpend::Observer OpenRouterSpend::observer() { return slot().get(); }
void OpenRouterSpend::setObserver(Observer observer) { slot().set(std::move(observer)); }
// Tests whether a cost is present, not its value: an optional holding 0.0 is true here.
void OpenRouterSpend::post(std::optional<double> costUSD) { slot().post(costUSD ? billed(*costUSD) : unreported()); }

ObserverSlot<double>& OpenRouterBalance::slot() {
  static ObserverSlot<double> channel;
  return channel;
}
OpenRouterBalance::Observer OpenRouterBalance::observer() { return slot().get(); }
void OpenRouterBalance::setObserver(Observer observer) { slot().set(std::move(observer)); }
void OpenRouterBalance::post(double remainingUSD) { slot().post(remainingUSD); }

}  // namespace dedava

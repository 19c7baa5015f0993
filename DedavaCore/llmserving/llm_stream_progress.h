// The progress channel of language-model answers: how many tokens the running
// request has produced, and what it is estimated to cost so far. Work that
// wants the readings of its own requests installs a scoped observer on its task
// context; every other reading goes to the process-wide observer, if any.
#pragma once

#include "foundation/cancellation.h"
#include "foundation/observer_slot.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace dedava {

struct LLMStreamProgress {
  LLMStreamProgress() = delete;

  struct Reading {
    std::int64_t tokens = 0;
    std::optional<double> estimatedUSD;  // from the service's listed prices; never for the local server
    friend bool operator==(const Reading&, const Reading&) = default;
  };
  // An absent reading means no answer is in progress (it ended, or a resend
  // is about to start): the display is taken down.
  using Observer = std::function<void(const std::optional<Reading>&)>;

  // The process-wide observer: a copy taken under the channel's lock, and its
  // replacement (an empty one removes it).
  static Observer observer();
  static void setObserver(Observer observer);

  // Hands the reading to the task's scoped observer when it has one (the
  // process-wide observer then hears nothing), else to the process-wide one.
  // Never fails.
  static void post(const TaskContext& task, const std::optional<Reading>& reading);

  // Runs the operation on a copy of the task context whose readings go to
  // `observer` alone; contexts copied from that one inside the operation keep
  // it, and every other context keeps posting where it did.
  template <typename Operation>
  static decltype(auto) observing(const TaskContext& task, Observer observer, Operation&& operation) {
    const TaskContext scoped = scopedContext(task, std::move(observer));
    return std::forward<Operation>(operation)(scoped);
  }
  static TaskContext scopedContext(const TaskContext& task, Observer observer);

 private:
  static ObserverSlot<std::optional<Reading>>& slot();
};

// The scoped observer a task context carries.
struct LLMStreamProgressScope {
  LLMStreamProgress::Observer observer;
};

}  // namespace dedava

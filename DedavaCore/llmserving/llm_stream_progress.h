// The progress channel of language-model answers: how many tokens the running
// request has produced. A caller may pass a handler of its own for one
// operation; otherwise readings go to the process-wide observer, if any.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace dedava {

struct LLMStreamProgress {
  LLMStreamProgress() = delete;

  struct Reading {
    std::int64_t tokens = 0;
    std::optional<double> estimatedUSD;  // the local client never estimates a cost
    friend bool operator==(const Reading&, const Reading&) = default;
  };
  // An absent reading clears the display.
  using Handler = std::function<void(const std::optional<Reading>&)>;

  // The scoped handler when one is given, else the process-wide observer
  // (read under a lock, called outside it), else nothing. Never fails.
  static void post(const std::optional<Reading>& reading, const Handler& scoped = {});
  static void setObserver(Handler observer);
};

}  // namespace dedava

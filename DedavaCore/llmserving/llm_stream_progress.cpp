#include "llmserving/llm_stream_progress.h"

#include <mutex>

namespace dedava {

namespace {

std::mutex observerMutex;
LLMStreamProgress::Handler& observer() {
  static LLMStreamProgress::Handler handler;
  return handler;
}

}  // namespace

void LLMStreamProgress::setObserver(Handler handler) {
  std::lock_guard lock(observerMutex);
  observer() = std::move(handler);
}

void LLMStreamProgress::post(const std::optional<Reading>& reading, const Handler& scoped) {
  try {
    if (scoped) {
      scoped(reading);
      return;
    }
    Handler current;
    {
      std::lock_guard lock(observerMutex);
      current = observer();
    }
    if (current) current(reading);
  } catch (...) {
    // A failing display never fails the request it reports on.
  }
}

}  // namespace dedava

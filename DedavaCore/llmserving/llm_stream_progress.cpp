/*
 * Routes each progress reading to one observer, the task's own or the process-wide one held in a
 * slot.
 */
#include "llmserving/llm_stream_progress.h"

#include <memory>

namespace dedava {

ObserverSlot<std::optional<LLMStreamProgress::Reading>>& LLMStreamProgress::slot() {
  static ObserverSlot<std::optional<Reading>> channel;
  return channel;
}

LLMStreamProgress::Observer LLMStreamProgress::observer() { return slot().get(); }

void LLMStreamProgress::setObserver(Observer observer) { slot().set(std::move(observer)); }

TaskContext LLMStreamProgress::scopedContext(const TaskContext& task, Observer observer) {
  TaskContext scoped = task;
  // Copies of the scoped context share this one immutable scope.
  scoped.progressScope = std::make_shared<const LLMStreamProgressScope>(LLMStreamProgressScope{std::move(observer)});
  return scoped;
}

void LLMStreamProgress::post(const TaskContext& task, const std::optional<Reading>& reading) {
  // The scope is tested, not its observer: a scope with an empty observer still keeps readings
  // from the process-wide one.
  if (task.progressScope) {
    ObserverSlot<std::optional<Reading>>::call(task.progressScope->observer, reading);
    return;
  }
  slot().post(reading);
}

}  // namespace dedava

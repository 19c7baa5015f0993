/*
 * Passes a child's output to a waiting test through one queue, which the process callbacks fill
 * and the wait empties under the same mutex.
 */
#include "testsupport/line_reading_child.h"

namespace dedava::dezuza::testing {

LineReadingChild::LineReadingChild(ProcessSpec spec, Streams streams) : lines_(std::make_shared<Lines>()) {
  // The callbacks hold their own share of the queue, so it lives as long as they do.
  std::shared_ptr<Lines> lines = lines_;
  spec.onStandardOutputLine = [lines](const std::string& line) {
    std::lock_guard lock(lines->mutex);
    lines->unread.push_back(line);
    lines->changed.notify_all();
  };
  if (streams == Streams::outputAndError) spec.onStandardErrorLine = spec.onStandardOutputLine;
  spec.onStandardOutputEnd = [lines] {
    std::lock_guard lock(lines->mutex);
    lines->ended = true;
    lines->changed.notify_all();
  };
  process_ = std::make_unique<ChildProcess>(spec);
}

std::optional<std::string> LineReadingChild::waitForLine(const std::function<bool(const std::string&)>& accepts,
                                                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(lines_->mutex);
  while (true) {
    // Queued lines are tested before the end flag is looked at, so lines read before the end still
    // count.
    while (!lines_->unread.empty()) {
      std::string line = std::move(lines_->unread.front());
      lines_->unread.pop_front();
      if (accepts(line)) return line;
    }
    // After a timeout the queue is looked at again, so a line that arrived just at the limit is
    // still tested.
    if (lines_->ended || lines_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (lines_->unread.empty()) return std::nullopt;
    }
  }
}

std::optional<std::string> LineReadingChild::waitForAnyLine(std::chrono::milliseconds limit) {
  return waitForLine([](const std::string& line) { return !line.empty(); }, limit);
}

}  // namespace dedava::dezuza::testing

#include "async/thread_census.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <thread>

namespace dedava {

namespace {

// The first line of one of the kernel's files of a task, as much of it as a
// line of stat or comm holds.
std::string firstLine(const std::filesystem::path& file) {
  constexpr std::size_t largestLineBytes = 64 << 10;
  std::istringstream in(
      DurableFile::readIfReadable(
          file, {.limit = largestLineBytes, .links = DurableFile::Links::follow, .extent = DurableFile::Extent::head})
          .value_or(""));
  std::string line;
  std::getline(in, line);
  return line;
}

// Field 22 of the task's stat line: its start time. The name (field 2) may
// hold spaces and parentheses, so the fields are counted after the last ')'.
std::uint64_t startTicksOf(const std::filesystem::path& task) {
  const std::string stat = firstLine(task / "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

bool sameThread(const ThreadCensus::Thread& a, const ThreadCensus::Thread& b) {
  return a.id == b.id && a.startTicks == b.startTicks;
}

}  // namespace

ThreadCensus ThreadCensus::take() {
  ThreadCensus census;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    Thread thread;
    thread.id = std::stol(name);
    thread.startTicks = startTicksOf(it->path());
    thread.name = firstLine(it->path() / "comm");
    // A thread that ended while the folder was read has no start time left.
    if (thread.startTicks != 0) census.threads_.push_back(std::move(thread));
  }
  if (error) CoreLog::error("The threads of this program could not be listed: " + error.message());
  return census;
}

std::vector<ThreadCensus::Thread> ThreadCensus::startedSince(const ThreadCensus& earlier) const {
  std::vector<Thread> started;
  std::copy_if(threads_.begin(), threads_.end(), std::back_inserter(started), [&](const Thread& thread) {
    return std::none_of(earlier.threads_.begin(), earlier.threads_.end(),
                        [&](const Thread& known) { return sameThread(known, thread); });
  });
  return started;
}

std::vector<ThreadCensus::Thread> ThreadCensus::stillRunningSince(
    const ThreadCensus& earlier, std::chrono::milliseconds grace, const std::function<bool(const Thread&)>& counts) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    auto running = take().startedSince(earlier);
    if (counts) std::erase_if(running, [&](const Thread& thread) { return !counts(thread); });
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) return running;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ThreadCensus::describe(const std::vector<Thread>& threads) {
  std::string text = std::to_string(threads.size()) + (threads.size() == 1 ? " thread" : " threads");
  for (std::size_t i = 0; i < threads.size(); ++i) {
    text += (i == 0 ? ": " : ", ") + std::to_string(threads[i].id) + " \"" + CoreLog::escaped(threads[i].name) + "\"";
  }
  return text;
}

}  // namespace dedava

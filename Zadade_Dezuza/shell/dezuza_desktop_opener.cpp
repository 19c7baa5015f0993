/*
 * Runs desktop programs on threads of their own and reports how each one ended. run() starts a
 * thread and records it, the thread waits for the program and calls back, and a flag set under the
 * lock marks it as ready to be joined. Finished threads are collected at the next run() or at
 * close(), which also stops the others through a shared stop source.
 */
#include "shell/dezuza_desktop_opener.h"

#include "foundation/format.h"
#include "foundation/process.h"

#include <pthread.h>

#include <utility>

namespace dedava::dezuza {

namespace {

// The last line of what the program wrote on its standard error.
std::string lastLine(const std::string& text) {
  // Trailing line ends are skipped first. For "a\nb\r\n" the end is the index of "b", the newline
  // before it is at 1, and the result is "b". Text of line ends alone gives an empty string.
  const std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  const std::size_t newline = text.rfind('\n', end);
  const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end + 1 - start);
}

DezuzaDesktopOpener::Verdict runToItsEnd(const std::vector<std::string>& commandLine, const std::stop_token& stop,
                                         bool& stopped) {
  ProcessSpec spec;
  spec.executable = commandLine.front();
  spec.arguments.assign(commandLine.begin() + 1, commandLine.end());
  spec.standardOutput.mode = OutputMode::discard;
  spec.standardError.mode = OutputMode::capture;
  // Only the tail is kept, which is enough because just the last line is used.
  spec.standardErrorTailBytes = 4096;
  try {
    const ProcessResult result = runProcess(spec, stop);
    // Tells a stopped program from one that failed by itself; the caller stays silent about the
    // first.
    stopped = result.cancelled;
    if (result.exit.succeeded()) return {true, {}};
    std::string detail = lastLine(result.standardErrorTail);
    if (detail.empty()) {
      detail =
          commandLine.front() + (result.exit.signaled ? " ended on signal " + formatInteger(result.exit.signal)
                                                      : " ended with status " + formatInteger(result.exit.exitCode));
    }
    return {false, std::move(detail)};
  } catch (const std::exception& error) {
    return {false, commandLine.front() + " could not be started: " + error.what()};
  }
}

}  // namespace

DezuzaDesktopOpener::~DezuzaDesktopOpener() { close(); }

DezuzaDesktopOpener& DezuzaDesktopOpener::shared() {
  static DezuzaDesktopOpener opener;
  return opener;
}

std::vector<std::string> DezuzaDesktopOpener::openCommand(const std::string& address) { return {"xdg-open", address}; }

std::vector<std::string> DezuzaDesktopOpener::emailCommand(const std::vector<std::filesystem::path>& attachments) {
  std::vector<std::string> command{"xdg-email"};
  for (const auto& file : attachments) {
    command.push_back("--attach");
    command.push_back(file.string());
  }
  return command;
}

void DezuzaDesktopOpener::run(std::vector<std::string> commandLine, Done done) {
  if (commandLine.empty()) {
    // Called directly on the caller's thread, before run() returns, unlike the verdicts of
    // programs that were started.
    if (done) done({false, "nothing to run"});
    return;
  }
  std::lock_guard hold(lock_);
  joinFinished();
  auto finished = std::make_shared<bool>(false);
  // Taken under the lock, so the token belongs to the current stop source. After close() replaces
  // the source, this run still listens to the one that was stopped.
  const std::stop_token stop = stopping_.get_token();
  std::jthread thread([this, commandLine = std::move(commandLine), done = std::move(done), finished, stop] {
    pthread_setname_np(pthread_self(), "desktop-open");
    bool stopped = false;
    const Verdict verdict = runToItsEnd(commandLine, stop, stopped);
    // Called without the lock, so the callback may itself call run(). The finished flag is still
    // false at this point, so that call does not try to join the thread it is running on.
    if (!stopped && !stop.stop_requested() && done) done(verdict);
    std::lock_guard marking(lock_);
    *finished = true;
  });
  runners_.push_back({std::move(thread), std::move(finished)});
}

void DezuzaDesktopOpener::close() {
  std::vector<Runner> running;
  {
    std::lock_guard hold(lock_);
    stopping_.request_stop();
    running = std::move(runners_);
    runners_.clear();
    // A stop source cannot be reset once stop was requested; without a new one, later runs would
    // begin already stopped.
    stopping_ = std::stop_source();
  }
  // Joined outside the lock, which each runner takes as it ends.
  for (Runner& runner : running) {
    if (runner.thread.joinable()) runner.thread.join();
  }
}

void DezuzaDesktopOpener::joinFinished() {
  std::vector<Runner> kept;
  for (Runner& runner : runners_) {
    if (*runner.finished) {
      // It has set the flag as its last step: the join is immediate.
      runner.thread.join();
    } else {
      kept.push_back(std::move(runner));
    }
  }
  runners_ = std::move(kept);
}

}  // namespace dedava::dezuza

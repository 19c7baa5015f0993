// The failures of the frame analyser and the time limit under which every
// frame is looked at. A detector that does not answer within the limit, or
// whose caller stops, is asked to stop and left behind: its worker owns what
// it was given, and whatever it answers later is dropped. Left-behind
// workers stay owned by the process, which joins them once they end; the
// program's end waits for them (a bounded while) before it ends the
// libraries they run in (OpenCV, Tesseract), and an exit that did not waits
// for them too. Each worker's thread carries the name detectorThreadName
// until it ends, and no other thread does (the worker threads of OpenCV's
// loops are started before a detector takes the name, and take one of their
// own: detector_worker_threads.h), so a look at the process's threads finds
// the detectors at work by it, on any number of cores.
#pragma once

#include "foundation/cancellation.h"

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

namespace dedava::ReframeAnalyzer {

class AnalyzeError : public std::runtime_error {
 public:
  enum class Kind { allFramesFailed, stalled, noVideoTrack };

  static AnalyzeError allFramesFailed(const std::string& lastFailure);
  static AnalyzeError stalled(double limitSeconds);
  static AnalyzeError noVideoTrack();

  Kind kind() const { return kind_; }
  // The limit that ran out (stalled only).
  double limitSeconds() const { return limitSeconds_; }

 private:
  AnalyzeError(Kind kind, const std::string& text, double limitSeconds)
      : std::runtime_error(text), kind_(kind), limitSeconds_(limitSeconds) {}
  Kind kind_;
  double limitSeconds_;
};

// "3 minutes", "45 seconds": whole minutes from 60 seconds on, rounded half
// away from zero.
std::string timeInWords(double seconds);

// The name of every detector's worker thread (at most 15 bytes, as Linux
// keeps a thread's name).
inline constexpr const char* detectorThreadName = "frame-detector";

// How long the exit waits for left-behind workers before it leaves them.
inline constexpr std::chrono::seconds leftBehindExitGrace{30};
// Left-behind workers that have not been joined yet, ended or not.
std::size_t workersLeftBehind();
// Left-behind workers that are still running.
std::size_t runningWorkersLeftBehind();
// Joins the left-behind workers that end within `grace`; returns how many
// are still running after it. Each of those is named in the log (a plain
// line) and stays listed, to be joined later. The exit hook runs it with
// leftBehindExitGrace and leaves those still running (logged as an error).
std::size_t joinWorkersLeftBehind(std::chrono::steady_clock::duration grace);
// Whether a left-behind worker still runs.
bool isWorkerLeftBehindRunning();

namespace detail {
// Starts the worker threads of OpenCV's loops (startPoolWorkers), then
// gives the calling thread the detectors' name.
void nameDetectorThread();
// Takes over a worker whose caller stopped waiting; `ended` says whether it
// has finished, `name` what it looks at. Joins the earlier ones that have ended.
void leaveBehind(std::thread worker, std::function<bool()> ended, std::string name);

template <typename Result>
struct Answer {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::optional<Result> result;
  std::exception_ptr failure;
  bool finished = false;
};
}  // namespace detail

// Runs `work` on a worker thread and waits for it at most `limitSeconds`.
// Returns its result or rethrows its failure; throws AnalyzeError stalled
// when the limit runs out first, and CancelledError as soon as the caller's
// token is stopped. In both of those cases the worker's token is stopped and
// the worker is left to finish on its own, under `name` ("the frame detector
// at 12.5 s of talk.mp4") in the log should it outlast the program's end.
template <typename Result>
Result answered(double limitSeconds, std::function<Result(std::stop_token)> work, const std::stop_token& caller = {},
                std::string name = "a picture detector") {
  auto answer = std::make_shared<detail::Answer<Result>>();
  std::stop_source workerStop;
  std::thread worker([answer, token = workerStop.get_token(), work = std::move(work)]() mutable {
    detail::nameDetectorThread();
    std::optional<Result> result;
    std::exception_ptr failure;
    try {
      result.emplace(work(token));
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lock(answer->mutex);
    answer->result = std::move(result);
    answer->failure = failure;
    answer->finished = true;
    answer->changed.notify_all();
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(std::max(limitSeconds, 0.0)));
  std::unique_lock lock(answer->mutex);
  bool finished = answer->changed.wait_until(lock, caller, deadline, [&] { return answer->finished; });
  if (!finished) {
    lock.unlock();
    workerStop.request_stop();
    detail::leaveBehind(
        std::move(worker),
        [answer] {
          std::lock_guard ended(answer->mutex);
          return answer->finished;
        },
        std::move(name));
    if (caller.stop_requested()) throw CancelledError();
    throw AnalyzeError::stalled(limitSeconds);
  }
  lock.unlock();
  worker.join();
  if (answer->failure) std::rethrow_exception(answer->failure);
  return std::move(*answer->result);
}

}  // namespace dedava::ReframeAnalyzer

// A per-stage timing log inside a project package: every timed stage writes
// one JSON record into the package's "processing-timeline" folder when it
// starts (termination "running") and rewrites it when it ends, so a stage the
// process never finished stays visible. Stages nest through the timing scope
// carried in the TaskContext. Written for diagnosis only: a failed write is
// logged and never changes the outcome of the timed work.
#pragma once

#include "foundation/cancellation.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "runtime/build_identity.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace dedava {

struct ProcessingTimelineScope {
  std::filesystem::path packageURL;  // standardized
  Uuid id;
  Uuid rootID;
  std::optional<Uuid> sourceID;
};

class ProcessingTimeline {
 public:
  ProcessingTimeline() = delete;

  static constexpr int schemaVersion = 1;
  static constexpr std::string_view directoryName = "processing-timeline";

  // running: started, not ended. returned: ended normally, task not cancelled.
  // threw: ended with an error other than cancellation, task not cancelled.
  // cancelled: ended with a cancellation, or the task was cancelled by then.
  enum class Termination { running, returned, threw, cancelled };

  struct Record {
    int schemaVersion = ProcessingTimeline::schemaVersion;
    Uuid id;
    Uuid rootID;
    std::optional<Uuid> parentID;
    Uuid processRunID;
    BuildIdentity build;
    std::string stage;
    std::optional<Uuid> sourceID;
    TimePoint startedAt;
    std::optional<TimePoint> endedAt;
    std::optional<double> durationSeconds;
    Termination termination = Termination::running;

    bool operator==(const Record&) const = default;
    // Dates (the build's too) as milliseconds since 1970 UTC.
    Json toJson() const;
    static Record fromJson(const Json& json, const JsonPath& path);
  };

  // One open interval. Shared between the code that opened it and whoever ends it.
  class Interval {
   public:
    Interval(Record record, std::filesystem::path packageURL);

    // Closes the interval and rewrites its record; only the first call with a
    // termination other than running has an effect. Never throws.
    void end(Termination termination) noexcept;

    Record record() const;
    const std::filesystem::path& packageURL() const { return packageURL_; }
    const std::filesystem::path& url() const { return url_; }
    // The scope that stages nested in this interval see as their parent.
    std::shared_ptr<const ProcessingTimelineScope> scope() const;

   private:
    friend class ProcessingTimeline;
    void persistLocked() const noexcept;

    mutable std::mutex mutex_;
    Record record_;
    std::filesystem::path packageURL_;
    std::filesystem::path url_;
    std::chrono::steady_clock::time_point started_;
  };

  // Made once per process on first use.
  static const Uuid& processRunID();
  static const BuildIdentity& build();

  // <package>/processing-timeline
  static std::filesystem::path directory(const std::filesystem::path& packageURL);

  // Opens an interval and writes its running record; none when there is no
  // package or the task is already cancelled. Does not change `context`.
  static std::shared_ptr<Interval> begin(const TaskContext& context,
                                         const std::optional<std::filesystem::path>& packageURL,
                                         std::string stage, std::optional<Uuid> sourceID = std::nullopt);

  // Runs operation(innerContext) as a timed stage and returns its value or
  // rethrows its error unchanged. innerContext carries this stage as the
  // timing scope; without a package (or with a cancelled task) nothing is
  // written and the scope is cleared.
  template <typename Operation>
  static std::invoke_result_t<Operation, const TaskContext&> recording(
      const TaskContext& context, const std::optional<std::filesystem::path>& packageURL, std::string stage,
      std::optional<Uuid> sourceID, Operation&& operation);

  // recording() in the form the layers below take as their stage timer (the
  // reasoning journal's "llm." stages): no source of its own.
  static void timeStage(const TaskContext& context, const std::filesystem::path& packageURL, const std::string& stage,
                        const std::function<void(const TaskContext&)>& body);

  // The same inside an enclosing stage: its package, its source.
  template <typename Operation>
  static std::invoke_result_t<Operation, const TaskContext&> recording(const TaskContext& context, std::string stage,
                                                                        Operation&& operation) {
    std::optional<std::filesystem::path> package;
    if (context.timingScope) package = context.timingScope->packageURL;
    return recording(context, package, std::move(stage), std::nullopt, std::forward<Operation>(operation));
  }
};

template <>
struct JsonEnumNames<ProcessingTimeline::Termination> {
  using E = ProcessingTimeline::Termination;
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{
      {E::running, "running"},
      {E::returned, "returned"},
      {E::threw, "threw"},
      {E::cancelled, "cancelled"},
  }};
};

template <typename Operation>
std::invoke_result_t<Operation, const TaskContext&> ProcessingTimeline::recording(
    const TaskContext& context, const std::optional<std::filesystem::path>& packageURL, std::string stage,
    std::optional<Uuid> sourceID, Operation&& operation) {
  using Result = std::invoke_result_t<Operation, const TaskContext&>;
  TaskContext inner = context;
  std::shared_ptr<Interval> interval = begin(context, packageURL, std::move(stage), sourceID);
  inner.timingScope = interval ? interval->scope() : nullptr;
  if (!interval) return std::invoke(std::forward<Operation>(operation), std::as_const(inner));

  auto endedNormally = [&] { interval->end(context.isCancelled() ? Termination::cancelled : Termination::returned); };
  try {
    if constexpr (std::is_void_v<Result>) {
      std::invoke(std::forward<Operation>(operation), std::as_const(inner));
      endedNormally();
    } else {
      Result value = std::invoke(std::forward<Operation>(operation), std::as_const(inner));
      endedNormally();
      return value;
    }
  } catch (const CancelledError&) {
    interval->end(Termination::cancelled);
    throw;
  } catch (...) {
    interval->end(context.isCancelled() ? Termination::cancelled : Termination::threw);
    throw;
  }
}

}  // namespace dedava

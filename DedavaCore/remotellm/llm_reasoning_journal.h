// The reasoning journal: one JSON record per wire attempt of either
// language-model client, written into the project package while work runs
// inside `recording`, so that every answer, its reasoning, counts, timings and
// cost can be read afterwards and summed into the session's spend. The
// journal never affects a completion: a record that cannot be written is
// logged and skipped.
#pragma once

#include "foundation/cancellation.h"
#include "foundation/json_value.h"
#include "llmserving/llama_server_client.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace dedava {

class LLMReasoningJournal {
 public:
  LLMReasoningJournal() = delete;

  static constexpr std::string_view directoryName = "llm-reasoning";
  static constexpr std::int64_t currentSchemaVersion = 1;

  // One wire attempt.
  struct Record {
    // Server-side timings of a local answer.
    struct Timings {
      std::int64_t promptTokens = 0;
      double promptMilliseconds = 0;
      std::int64_t predictedTokens = 0;
      double predictedMilliseconds = 0;
      friend bool operator==(const Timings&, const Timings&) = default;

      // Tokens per second; none unless predictedMilliseconds is above 0.
      std::optional<double> decodeTokensPerSecond() const;
      // The "timings" object of a server reply; none for anything else.
      static std::optional<Timings> fromRawResponseBody(std::string_view body);
      Json toJson() const;
      static Timings fromJson(const Json& json, const JsonPath& path);
    };

    std::int64_t schemaVersion = currentSchemaVersion;
    TimePoint recordedAt{};
    std::string stage;  // as given, not path-safe
    std::optional<std::string> label;
    std::string transportOutcome;
    std::optional<std::int64_t> httpStatus;
    std::int64_t drawGeneration = 0;
    std::optional<std::int64_t> wireAttemptIndex;
    std::optional<std::int64_t> wireSeed;
    std::string requestBodySHA256;
    std::optional<std::string> responseBodySHA256;
    std::optional<std::string> requestFingerprintHex;
    std::optional<std::string> serverModel;
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> completionTokens;
    std::int64_t wireMaxTokens = 0;
    std::optional<std::string> finishReason;
    std::optional<std::string> outcome;
    std::optional<std::string> errorDescription;
    std::int64_t reasoningChars = 0;  // user-perceived characters
    std::int64_t answerChars = 0;
    std::optional<ReasoningWrapUpObservation> reasoningWrapUp;
    std::optional<Timings> timings;
    std::optional<std::string> reasoning;
    std::optional<std::string> answer;
    std::optional<std::string> requestBody;
    std::optional<std::string> serverProvider;
    std::optional<double> costUSD;
    bool mayBeBilled = false;  // written only when true
    std::optional<std::int64_t> countedPromptTokens;
    std::optional<std::int64_t> promptTokenDelta;
    friend bool operator==(const Record&, const Record&) = default;

    // The record of one reported attempt, made now.
    static Record of(const LlamaCompletionAttemptObservation& observation, const std::string& stage,
                     const std::string& label, TimePoint now);
    Json toJson() const;
    // Unknown keys are ignored; the schema version is not checked.
    static Record fromJson(const Json& json, const JsonPath& path);
  };

  // The spend recorded in a package's journal.
  struct RecordedSpend {
    double usd = 0;
    std::int64_t answers = 0;
    std::int64_t unreported = 0;  // answers of unknown cost and files that could not be read
    friend bool operator==(const RecordedSpend&, const RecordedSpend&) = default;
  };

  struct Loaded {
    std::vector<Record> records;      // in time order
    std::vector<std::string> unreadable;  // "<file name>: <description>"
  };

  // Runs `body` as a timed stage of the package (the processing timeline of
  // the project layer); without one the body simply runs.
  using StageTimer = std::function<void(const TaskContext& task, const std::filesystem::path& packageURL,
                                        const std::string& stage, const std::function<void(const TaskContext&)>& body)>;

  // <package>/llm-reasoning
  static std::filesystem::path directory(const std::filesystem::path& packageURL);
  // The processing-timeline stage of work journaled under `stage`: "llm." + stage.
  static std::string timelineStage(std::string_view stage);
  // The stage's folder name: letters, marks, digits, "-" and "_" kept, anything else "-".
  static std::string pathSafe(std::string_view stage);
  // "<stamp>-g<generation>-a<index or ->-<hash8>.json"
  static std::string fileName(const Record& record);

  // Writes the record into the stage folder under a name no other file has
  // (a clash adds "-2", "-3", ... before ".json"), or over `replacing` when
  // its name is that file's. Creates the stage folder inside the package,
  // never the package. Throws DedavaPackageMissingError when the package is
  // gone, or the error of the failed step.
  static std::filesystem::path write(const Record& record, const std::filesystem::path& stageFolder,
                                     const std::optional<std::filesystem::path>& replacing = std::nullopt);

  // Never fails as a whole: what cannot be read is listed.
  static Loaded load(const std::filesystem::path& packageURL);
  // Never fails: a file that cannot be read counts as one unreported answer.
  static RecordedSpend recordedSpend(const std::filesystem::path& packageURL);

  // Runs operation(task') with task' reporting every wire attempt into the
  // package's journal under the stage, chained to the hooks `task` already
  // has; timed by `timer` as the stage "llm." + stage. Returns the
  // operation's value or rethrows its error unchanged.
  template <typename Operation>
  static std::invoke_result_t<Operation, const TaskContext&> recording(const TaskContext& task,
                                                                       const std::filesystem::path& packageURL,
                                                                       const std::string& stage,
                                                                       const StageTimer& timer, Operation&& operation);

  // Runs operation(task') with task' carrying the label.
  template <typename Operation>
  static decltype(auto) withLabel(const TaskContext& task, std::string label, Operation&& operation) {
    TaskContext labelled = task;
    labelled.journalLabel = std::move(label);
    return std::forward<Operation>(operation)(std::as_const(labelled));
  }

  // The hooks of one `recording` call, chained to `outer`.
  static std::shared_ptr<const LlamaCompletionAttemptTrace> journalTrace(
      std::shared_ptr<const LlamaCompletionAttemptTrace> outer, const std::filesystem::path& packageURL,
      const std::string& stage);

 private:
  static void timed(const TaskContext& task, const std::filesystem::path& packageURL, const std::string& stage,
                    const StageTimer& timer, const std::function<void(const TaskContext&)>& body);
};

template <typename Operation>
std::invoke_result_t<Operation, const TaskContext&> LLMReasoningJournal::recording(
    const TaskContext& task, const std::filesystem::path& packageURL, const std::string& stage,
    const StageTimer& timer, Operation&& operation) {
  using Result = std::invoke_result_t<Operation, const TaskContext&>;
  TaskContext journaled = task;
  journaled.attemptTrace = journalTrace(task.attemptTrace, packageURL, stage);
  if constexpr (std::is_void_v<Result>) {
    timed(journaled, packageURL, stage, timer, [&](const TaskContext& inner) { operation(inner); });
  } else {
    std::optional<Result> result;
    timed(journaled, packageURL, stage, timer, [&](const TaskContext& inner) { result.emplace(operation(inner)); });
    return std::move(*result);
  }
}

}  // namespace dedava

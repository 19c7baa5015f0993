/*
 * Keeps one JSON file per completion attempt in a package, grouped in a folder per stage, and
 * reads them back for audits and for totals of money spent. A trace created here writes a record
 * when an answer starts and a final one when the attempt is reported, and the final record takes
 * the place of the started one. The two hooks share a locked map of started files to match them
 * up. Failed record writes are logged and do not stop the completion. Reading goes through one
 * file listing and tolerates damaged files, which are reported or counted instead of ending the
 * read.
 */
#include "remotellm/llm_reasoning_journal.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"
#include "runtime/package_folder.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace dedava {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> nonEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Counts user-perceived characters, not bytes. Absent text gives 0, the same as empty text.
std::int64_t characters(const std::optional<std::string>& text) {
  return text ? static_cast<std::int64_t>(unicode_text::characterCount(*text)) : 0;
}

// The journal's JSON files below its folder, hidden files and folders left
// out, in the order the folder gives them; none when it cannot be listed.
// Links are not followed: a link, the folder's own included, is listed as a
// file, which its read then refuses.
std::vector<fs::path> journalFiles(const fs::path& packageURL) {
  const fs::path folder = LLMReasoningJournal::directory(packageURL);
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(folder, error))) return {folder};
  std::vector<fs::path> files;
  // The error-code form reports a missing folder through error, so a package without a journal
  // gives an empty list instead of an exception.
  fs::recursive_directory_iterator entries(folder, error);
  if (error) return {};
  // Each step may fail on its own. The files found up to that point are then returned, so the list
  // can be partial.
  for (const fs::recursive_directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return files;
    const fs::path& path = entries->path();
    const fs::file_status status = entries->symlink_status(error);
    if (error) return files;
    if (path.filename().string().starts_with('.')) {
      // Skipping the entry alone would still walk into a hidden folder. This has to be set before
      // the loop's next increment, which is where the descent happens.
      if (fs::is_directory(status)) entries.disable_recursion_pending();
      continue;
    }
    // A link is listed whatever its extension, so that it shows up as an unreadable entry instead
    // of vanishing from the report.
    if (fs::is_symlink(status) || (path.extension() == ".json" && !fs::is_directory(status))) files.push_back(path);
  }
  return files;
}

// A journal file's bytes, read only as a plain file inside the package.
std::string journalBytes(const fs::path& packageURL, const fs::path& file) {
  return readPackageRecord(packageURL, file.lexically_relative(packageURL), largestJournalRecordBytes);
}

// What an attempt record says about money, read without the rest of it.
struct Charge {
  std::optional<std::string> serverProvider;
  std::optional<double> costUSD;
  bool mayBeBilled = false;
};

// Decodes just three fields, so a record that Record::fromJson would reject for another field can
// still tell its cost. Broken JSON or a file that cannot be read throws.
Charge readCharge(const fs::path& packageURL, const fs::path& file) {
  const Json json = parseJson(journalBytes(packageURL, file), JsonPath(file.filename().string()));
  const JsonObjectReader reader(json, JsonPath(file.filename().string()));
  return Charge{reader.optional<std::string>("serverProvider"), reader.optional<double>("costUSD"),
                reader.valueOr<bool>("mayBeBilled", false)};
}

// The files written for answers that began and have not yet ended, by attempt.
struct StartedAnswers {
  std::mutex mutex;
  std::map<std::string, std::vector<fs::path>> urls;
};

// The attempt number keeps a resend of an identical body apart from the first sending.
std::string attemptKey(const LlamaCompletionAttemptObservation& observation) {
  return observation.requestBodySHA256 + "#" + formatInteger(observation.attempt);
}

// Writes the record of one report; none (and a log line) when it cannot be written.
std::optional<fs::path> writeRecord(const LlamaCompletionAttemptObservation& observation, const std::string& stage,
                                    const fs::path& folder, const std::optional<fs::path>& replacing) {
  // The label and the time are taken when the report arrives, so the started and the final record
  // of one attempt normally carry different stamps and therefore different file names.
  const auto record = LLMReasoningJournal::Record::of(observation, stage, LlamaCompletionAttemptTrace::reportingLabel(),
                                                      std::chrono::system_clock::now());
  try {
    return LLMReasoningJournal::write(record, folder, replacing);
  } catch (const std::exception& error) {
    CoreLog::error("LLMReasoningJournal: could not write the " + stage + " attempt record (" +
                   record.requestBodySHA256.substr(0, 8) + ") under " + folder.string() + ": " +
                   withFinalPeriod(error.what()) +
                   " The completion proceeds; this run's reasoning audit is incomplete.");
    // The empty result tells the observer that no new file exists, so it must keep the started
    // one.
    return std::nullopt;
  }
}

// The hook is passed as a pointer to member, so one function serves both kinds of report. A null
// outer trace or an unset hook is skipped. An exception from the outer hook is logged and goes no
// further, since it would otherwise prevent this journal's own record.
void callOuter(const std::shared_ptr<const LlamaCompletionAttemptTrace>& outer,
               LlamaCompletionAttemptTrace::Hook LlamaCompletionAttemptTrace::*hook,
               const LlamaCompletionAttemptObservation& observation) {
  if (!outer || !((*outer).*hook)) return;
  try {
    ((*outer).*hook)(observation);
  } catch (...) {
    CoreLog::error("LLMReasoningJournal: an enclosing attempt observer failed");
  }
}

}  // namespace

std::optional<double> LLMReasoningJournal::Record::Timings::decodeTokensPerSecond() const {
  // Avoids dividing by zero. As an example of the formula below, 50 tokens in 2000 ms give 25
  // tokens per second.
  if (predictedMilliseconds <= 0) return std::nullopt;
  return static_cast<double>(predictedTokens) / predictedMilliseconds * 1000.0;
}

// Timings are an extra: a body that is not JSON, has no timings object or lacks one of the four
// numbers gives none instead of an error. The names read here are the server's, while toJson and
// fromJson use the journal's own, so the two readers cannot stand in for each other.
std::optional<LLMReasoningJournal::Record::Timings> LLMReasoningJournal::Record::Timings::fromRawResponseBody(
    std::string_view body) {
  try {
    const Json reply = parseJson(body, JsonPath("reply"));
    // The lookup is made only on an object. Any other JSON value gets the end iterator and is
    // turned away on the next line.
    const auto timings = reply.is_object() ? reply.find("timings") : reply.end();
    if (!reply.is_object() || timings == reply.end() || !timings->is_object()) return std::nullopt;
    const JsonObjectReader reader(*timings, JsonPath("timings"));
    return Timings{reader.required<std::int64_t>("prompt_n"), reader.required<double>("prompt_ms"),
                   reader.required<std::int64_t>("predicted_n"), reader.required<double>("predicted_ms")};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Json LLMReasoningJournal::Record::Timings::toJson() const {
  return JsonObjectWriter()
      .set("promptTokens", promptTokens)
      .set("promptMilliseconds", promptMilliseconds)
      .set("predictedTokens", predictedTokens)
      .set("predictedMilliseconds", predictedMilliseconds)
      .take();
}

LLMReasoningJournal::Record::Timings LLMReasoningJournal::Record::Timings::fromJson(const Json& json,
                                                                                    const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  return Timings{reader.required<std::int64_t>("promptTokens"), reader.required<double>("promptMilliseconds"),
                 reader.required<std::int64_t>("predictedTokens"), reader.required<double>("predictedMilliseconds")};
}

// Builds the record without touching the disk. An empty label is stored as none, the character
// counts are computed from the texts, and the timings are taken from the raw body, which itself is
// not kept in the record.
LLMReasoningJournal::Record LLMReasoningJournal::Record::of(const LlamaCompletionAttemptObservation& observation,
                                                            const std::string& stage, const std::string& label,
                                                            TimePoint now) {
  Record record;
  record.recordedAt = now;
  record.stage = stage;
  record.label = nonEmpty(label);
  record.transportOutcome = observation.transportOutcome;
  record.httpStatus = observation.httpStatus;
  record.drawGeneration = observation.drawGeneration;
  record.wireAttemptIndex = observation.wireAttemptIndex;
  record.wireSeed = observation.wireSeed;
  record.requestBodySHA256 = observation.requestBodySHA256;
  record.responseBodySHA256 = observation.responseBodySHA256;
  record.requestFingerprintHex = observation.requestFingerprintHex;
  record.serverModel = observation.serverModel;
  record.promptTokens = observation.promptTokens;
  record.completionTokens = observation.completionTokens;
  record.wireMaxTokens = observation.wireMaxTokens;
  record.finishReason = observation.finishReason;
  record.outcome = observation.outcome;
  record.errorDescription = observation.errorDescription;
  record.reasoningChars = characters(observation.reasoning);
  record.answerChars = characters(observation.content);
  record.reasoningWrapUp = observation.reasoningWrapUp;
  if (observation.rawResponseBody) record.timings = Timings::fromRawResponseBody(*observation.rawResponseBody);
  record.reasoning = observation.reasoning;
  record.answer = observation.content;
  record.requestBody = observation.requestBody;
  record.serverProvider = observation.serverProvider;
  record.costUSD = observation.costUSD;
  record.mayBeBilled = observation.mayBeBilled;
  record.countedPromptTokens = observation.countedPromptTokens;
  record.promptTokenDelta = observation.promptTokenDelta;
  return record;
}

Json LLMReasoningJournal::Record::toJson() const {
  JsonObjectWriter writer;
  writer.set("schemaVersion", schemaVersion).set("recordedAt", recordedAt).set("stage", stage).set("label", label);
  writer.set("transportOutcome", transportOutcome).set("httpStatus", httpStatus).set("drawGeneration", drawGeneration);
  writer.set("wireAttemptIndex", wireAttemptIndex).set("wireSeed", wireSeed);
  writer.set("requestBodySHA256", requestBodySHA256).set("responseBodySHA256", responseBodySHA256);
  writer.set("requestFingerprintHex", requestFingerprintHex).set("serverModel", serverModel);
  writer.set("promptTokens", promptTokens).set("completionTokens", completionTokens);
  writer.set("wireMaxTokens", wireMaxTokens).set("finishReason", finishReason).set("outcome", outcome);
  writer.set("errorDescription", errorDescription).set("reasoningChars", reasoningChars);
  writer.set("answerChars", answerChars).set("reasoningWrapUp", reasoningWrapUp).set("timings", timings);
  writer.set("reasoning", reasoning).set("answer", answer).set("requestBody", requestBody);
  writer.set("serverProvider", serverProvider).set("costUSD", costUSD);
  // Written only when true. Both readers, fromJson and readCharge, take an absent key as false, so
  // the three places must change together.
  if (mayBeBilled) writer.set("mayBeBilled", true);
  writer.set("countedPromptTokens", countedPromptTokens).set("promptTokenDelta", promptTokenDelta);
  return writer.take();
}

// Fields read with required make the whole file unreadable when they are absent, so a new field
// has to be optional or have a default if journals already on disk are to stay readable.
LLMReasoningJournal::Record LLMReasoningJournal::Record::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  Record record;
  record.schemaVersion = reader.required<std::int64_t>("schemaVersion");
  record.recordedAt = reader.required<TimePoint>("recordedAt");
  record.stage = reader.required<std::string>("stage");
  record.label = reader.optional<std::string>("label");
  record.transportOutcome = reader.required<std::string>("transportOutcome");
  record.httpStatus = reader.optional<std::int64_t>("httpStatus");
  record.drawGeneration = reader.required<std::int64_t>("drawGeneration");
  record.wireAttemptIndex = reader.optional<std::int64_t>("wireAttemptIndex");
  record.wireSeed = reader.optional<std::int64_t>("wireSeed");
  record.requestBodySHA256 = reader.required<std::string>("requestBodySHA256");
  record.responseBodySHA256 = reader.optional<std::string>("responseBodySHA256");
  record.requestFingerprintHex = reader.optional<std::string>("requestFingerprintHex");
  record.serverModel = reader.optional<std::string>("serverModel");
  record.promptTokens = reader.optional<std::int64_t>("promptTokens");
  record.completionTokens = reader.optional<std::int64_t>("completionTokens");
  record.wireMaxTokens = reader.required<std::int64_t>("wireMaxTokens");
  record.finishReason = reader.optional<std::string>("finishReason");
  record.outcome = reader.optional<std::string>("outcome");
  record.errorDescription = reader.optional<std::string>("errorDescription");
  record.reasoningChars = reader.required<std::int64_t>("reasoningChars");
  record.answerChars = reader.required<std::int64_t>("answerChars");
  record.reasoningWrapUp = reader.optional<ReasoningWrapUpObservation>("reasoningWrapUp");
  record.timings = reader.optional<Timings>("timings");
  record.reasoning = reader.optional<std::string>("reasoning");
  record.answer = reader.optional<std::string>("answer");
  record.requestBody = reader.optional<std::string>("requestBody");
  record.serverProvider = reader.optional<std::string>("serverProvider");
  record.costUSD = reader.optional<double>("costUSD");
  record.mayBeBilled = reader.valueOr<bool>("mayBeBilled", false);
  record.countedPromptTokens = reader.optional<std::int64_t>("countedPromptTokens");
  record.promptTokenDelta = reader.optional<std::int64_t>("promptTokenDelta");
  return record;
}

fs::path LLMReasoningJournal::directory(const fs::path& packageURL) { return packageURL / directoryName; }

// Replaces every character other than letters, digits, "-" and "_" by "-", so a stage name cannot
// add folder levels: "a/b c" becomes "a-b-c" and ".." becomes "--". Different stages can end up in
// the same folder, as "a/b" and "a b" do, but each record keeps its stage name unchanged.
std::string LLMReasoningJournal::pathSafe(std::string_view stage) {
  std::u32string safe = unicode_text::scalars(stage);
  for (char32_t& scalar : safe) {
    if (!unicode_text::isAlphanumeric(scalar) && scalar != U'-' && scalar != U'_') scalar = U'-';
  }
  return unicode_text::utf8(safe);
}

// The stamp comes first and ends at the first hyphen, which load relies on for sorting. Generation
// 2, attempt 0 and a hash starting with 1a2b3c4d give a name ending in "-g2-a0-1a2b3c4d.json";
// without an attempt index that part reads "-a-".
std::string LLMReasoningJournal::fileName(const Record& record) {
  return formatCompactMillisecondStamp(record.recordedAt) + "-g" + formatInteger(record.drawGeneration) + "-a" +
         (record.wireAttemptIndex ? formatInteger(*record.wireAttemptIndex) : std::string("-")) + "-" +
         record.requestBodySHA256.substr(0, 8) + ".json";
}

fs::path LLMReasoningJournal::write(const Record& record, const fs::path& stageFolder,
                                    const std::optional<fs::path>& replacing) {
  // The stage folder must lie exactly two levels below the package, as journalTrace builds it.
  // With any other depth the checks below would look at the wrong folder.
  const fs::path packageURL = stageFolder.parent_path().parent_path();
  const std::string bytes = dumpJsonPretty(record.toJson()) + "\n";
  // Checked before any folder is created, so that a record arriving late does not bring a deleted
  // package back.
  if (!packageFolderIsPresent(packageURL)) throw DedavaPackageMissingError(packageURL);
  try {
    const HeldFolder folder = createDirectoryInsidePackage(stageFolder, packageURL);
    const std::string name = fileName(record);
    const fs::path named = stageFolder / name;
    // The names are equal only if the stamp did not change between the two reports, that is within
    // the same millisecond. Without this case the loop below would take the attempt's own started
    // file for a clash.
    if (replacing && *replacing == named) {
      folder.write(name, bytes);  // the final record of an attempt over its started one
      return named;
    }
    const std::string stem = name.substr(0, name.size() - std::string_view(".json").size());
    // Each try creates a new file only, so an existing record is not overwritten. A second record
    // of the same name gets "-2" before the extension, the third "-3", and so on. Errors other
    // than a taken name leave the loop as exceptions.
    for (std::int64_t clash = 1;; ++clash) {
      const std::string candidate = clash == 1 ? name : stem + "-" + formatInteger(clash) + ".json";
      if (folder.writeNew(candidate, bytes)) return stageFolder / candidate;
    }
  } catch (...) {
    // If the package was removed during the write, the caller gets that as the reason instead of
    // the file error it led to.
    if (!packageFolderIsPresent(packageURL)) throw DedavaPackageMissingError(packageURL);
    throw;
  }
}

// One bad file costs only its own record: its name and error go to the unreadable list and reading
// continues. That list keeps the order of the folder listing, while the records are sorted.
LLMReasoningJournal::Loaded LLMReasoningJournal::load(const fs::path& packageURL) {
  std::vector<std::pair<std::string, Record>> stamped;
  Loaded loaded;
  for (const fs::path& file : journalFiles(packageURL)) {
    const std::string name = file.filename().string();
    try {
      const JsonPath path(name);
      // The sort key is the stamp in the file name, not the recordedAt inside the record. A name
      // without a hyphen is used whole.
      stamped.emplace_back(name.substr(0, name.find('-')),
                           Record::fromJson(parseJson(journalBytes(packageURL, file), path), path));
    } catch (const std::exception& error) {
      loaded.unreadable.push_back(name + ": " + error.what());
    }
  }
  // Folder order is not defined, so records are ordered by stamp, then attempt index, then request
  // hash. Records without an index sort as -1, ahead of attempt 0, and full ties stay in listing
  // order.
  std::stable_sort(stamped.begin(), stamped.end(), [](const auto& a, const auto& b) {
    // The tuples hold references, partly to the temporaries of value_or, which live only until the
    // end of this expression. They must not be stored in variables.
    return std::forward_as_tuple(a.first, a.second.wireAttemptIndex.value_or(-1), a.second.requestBodySHA256) <
           std::forward_as_tuple(b.first, b.second.wireAttemptIndex.value_or(-1), b.second.requestBodySHA256);
  });
  for (auto& [stamp, record] : stamped) loaded.records.push_back(std::move(record));
  return loaded;
}

// Adds up the known costs and counts what is unknown. A record costing 0.02, one with a provider
// but no cost and one unreadable file give usd 0.02, answers 2 and unreported 2. The total is a
// lower bound whenever unreported is above 0 and the costs are not negative.
LLMReasoningJournal::RecordedSpend LLMReasoningJournal::recordedSpend(const fs::path& packageURL) {
  RecordedSpend spend;
  for (const fs::path& file : journalFiles(packageURL)) {
    Charge charge;
    try {
      charge = readCharge(packageURL, file);
    } catch (const std::exception&) {
      // An unreadable file may hide a charge, so it counts as unreported, but not as an answer,
      // since nothing shows that it was one.
      ++spend.unreported;
      continue;
    }
    // A stated cost of 0 is still a reported cost and counts as an answer. Records with no cost,
    // no provider and no billing mark add nothing.
    if (charge.costUSD) {
      ++spend.answers;
      spend.usd += *charge.costUSD;
    } else if (charge.serverProvider || charge.mayBeBilled) {
      ++spend.answers;
      ++spend.unreported;
    }
  }
  return spend;
}

// Wraps the outer trace, which may be null, and calls its hooks before writing. The hooks capture
// what they need by value and share the map through a shared pointer, so the trace can outlive
// this call and its arguments.
std::shared_ptr<const LlamaCompletionAttemptTrace> LLMReasoningJournal::journalTrace(
    std::shared_ptr<const LlamaCompletionAttemptTrace> outer, const fs::path& packageURL, const std::string& stage) {
  const fs::path folder = directory(packageURL) / pathSafe(stage);
  auto started = std::make_shared<StartedAnswers>();
  auto trace = std::make_shared<LlamaCompletionAttemptTrace>();
  trace->answerStarted = [outer, started, folder, stage](const LlamaCompletionAttemptObservation& observation) {
    callOuter(outer, &LlamaCompletionAttemptTrace::answerStarted, observation);
    // Only a file that was really written is remembered. If this write failed, the observer finds
    // no started file and simply adds the final record.
    if (const auto url = writeRecord(observation, stage, folder, std::nullopt)) {
      std::lock_guard lock(started->mutex);
      started->urls[attemptKey(observation)].push_back(*url);
    }
  };
  trace->observer = [outer, started, folder, stage](const LlamaCompletionAttemptObservation& observation) {
    callOuter(outer, &LlamaCompletionAttemptTrace::observer, observation);
    const std::string key = attemptKey(observation);
    std::optional<fs::path> startedFile;
    {
      std::lock_guard lock(started->mutex);
      // Only looks the file up. The entry is removed after the final record has been written, so a
      // failed write leaves both the file and its entry in place.
      if (const auto found = started->urls.find(key); found != started->urls.end()) startedFile = found->second.front();
    }
    const auto url = writeRecord(observation, stage, folder, startedFile);
    if (!url || !startedFile) return;  // a final record that was not written leaves the started one
    {
      std::lock_guard lock(started->mutex);
      // Searched again because the lock was released during the write, when another report may
      // have changed the map and made an earlier iterator invalid.
      auto found = started->urls.find(key);
      if (found == started->urls.end()) return;
      found->second.erase(found->second.begin());
      if (found->second.empty()) started->urls.erase(found);
    }
    // The old file is removed only after the new one exists, so an interruption between the two
    // steps leaves two records and not none. When both have the same path, the file was
    // overwritten in place and removing it would delete the final record.
    if (*startedFile != *url) {
      HeldFolder::removeFilePath(*startedFile);
    }
  };
  return trace;
}

std::string LLMReasoningJournal::timelineStage(std::string_view stage) { return "llm." + std::string(stage); }

// The timer is optional. If one is set, it receives the body together with the prefixed stage
// name, "llm.draft" for "draft", and is responsible for running it. Without a timer the body runs
// directly with the caller's own task, and its exceptions pass through.
void LLMReasoningJournal::timed(const TaskContext& task, const fs::path& packageURL, const std::string& stage,
                                const StageTimer& timer, const std::function<void(const TaskContext&)>& body) {
  if (timer) {
    timer(task, packageURL, timelineStage(stage), body);
  } else {
    body(task);
  }
}

}  // namespace dedava

/*
 * Writes each timed stage as a JSON record in its package and reads such records back. begin()
 * fills a record from the parent scope in the task context and saves it as running; end() adds the
 * outcome and rewrites the same file. Both save through persistLocked(), which needs the
 * interval's mutex held. The record's times are cut to whole microseconds before they are stored,
 * so that a record read back equals the one in memory.
 */
#include "project/processing_timeline.h"

#include "foundation/format.h"
#include "foundation/durable_file.h"
#include "foundation/core_log.h"
#include "foundation/json_codec.h"
#include "project/project_package.h"
#include "runtime/package_folder.h"

#include <cmath>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Record times keep whole microseconds, which a millisecond double carries
// exactly enough to read back as the same instant.
TimePoint toMicroseconds(TimePoint when) { return std::chrono::floor<std::chrono::microseconds>(when); }

// The microseconds become the fraction: 1700000000123456 µs is written as 1700000000123.456.
// Anything finer is dropped.
Json millisecondsJson(TimePoint when) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  return static_cast<double>(micros) / 1000.0;
}

// Rounds instead of truncating, because 1700000000123.456 * 1000 can land a hair below the whole
// number and would then lose a microsecond.
TimePoint timeFromMilliseconds(const Json& json, const JsonPath& path) {
  double milliseconds = JsonCodec<double>::decode(json, path);
  double micros = std::round(milliseconds * 1000.0);
  // Written as a negated comparison so that NaN is refused too. The limit, about 285 years either
  // side of 1970, stays below 2^53, where a double still holds each whole number, and keeps the
  // cast to 64 bits defined.
  if (!(std::fabs(micros) < 9.0e15)) throw JsonDecodeError(path.text(), "is out of range");
  return TimePoint(std::chrono::microseconds(static_cast<std::int64_t>(micros)));
}

// An absent key gives no time, but a present one has to decode: a malformed date throws instead of
// passing for a missing one.
std::optional<TimePoint> optionalTime(const JsonObjectReader& reader, std::string_view key) {
  if (!reader.has(key)) return std::nullopt;
  return timeFromMilliseconds(reader.object().at(std::string(key)), reader.path().key(key));
}

// Build fields whose form is set here and not by BuildIdentity. A date added to buildJson()
// belongs in this list as well, or buildFromJson() would hand its milliseconds to
// BuildIdentity::fromJson.
constexpr std::string_view buildDateKeys[] = {"builtAt", "executableModifiedAt"};

Json buildJson(const BuildIdentity& build) {
  Json json = build.toJson();
  if (build.builtAt) json["builtAt"] = millisecondsJson(*build.builtAt);
  if (build.executableModifiedAt) json["executableModifiedAt"] = millisecondsJson(*build.executableModifiedAt);
  return json;
}

// Decodes a copy without the two dates through BuildIdentity, then adds the dates from the
// original. The object check comes first so that a wrong type is reported with its path before
// keys are erased.
BuildIdentity buildFromJson(const Json& json, const JsonPath& path) {
  if (!json.is_object()) throwJsonTypeError(path, "an object", json);
  Json withoutDates = json;
  for (auto key : buildDateKeys) withoutDates.erase(std::string(key));
  BuildIdentity build = BuildIdentity::fromJson(withoutDates, path);
  JsonObjectReader reader(json, path);
  build.builtAt = optionalTime(reader, "builtAt");
  build.executableModifiedAt = optionalTime(reader, "executableModifiedAt");
  return build;
}

}  // namespace

Json ProcessingTimeline::Record::toJson() const {
  Json json = JsonObjectWriter()
                  .set("schemaVersion", schemaVersion)
                  .set("id", id)
                  .set("rootID", rootID)
                  .set("parentID", parentID)
                  .set("processRunID", processRunID)
                  .set("stage", stage)
                  .set("sourceID", sourceID)
                  .set("durationSeconds", durationSeconds)
                  .set("termination", termination)
                  .take();
  json["build"] = buildJson(build);
  json["startedAt"] = millisecondsJson(startedAt);
  // A running record has no endedAt key at all, which optionalTime() reads back as no time.
  if (endedAt) json["endedAt"] = millisecondsJson(*endedAt);
  return json;
}

ProcessingTimeline::Record ProcessingTimeline::Record::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  Record record;
  record.schemaVersion = reader.required<int>("schemaVersion");
  record.id = reader.required<Uuid>("id");
  record.rootID = reader.required<Uuid>("rootID");
  record.parentID = reader.optional<Uuid>("parentID");
  record.processRunID = reader.required<Uuid>("processRunID");
  // build and startedAt bypass reader.required because they need their own decoding, so their
  // absence is checked by hand to name the key in the error.
  if (!reader.has("build")) throw JsonDecodeError(path.key("build").text(), "is missing");
  record.build = buildFromJson(json.at("build"), path.key("build"));
  record.stage = reader.required<std::string>("stage");
  record.sourceID = reader.optional<Uuid>("sourceID");
  if (!reader.has("startedAt")) throw JsonDecodeError(path.key("startedAt").text(), "is missing");
  record.startedAt = timeFromMilliseconds(json.at("startedAt"), path.key("startedAt"));
  record.endedAt = optionalTime(reader, "endedAt");
  record.durationSeconds = reader.optional<double>("durationSeconds");
  record.termination = reader.required<Termination>("termination");
  return record;
}

const Uuid& ProcessingTimeline::processRunID() {
  static const Uuid id = Uuid::random();
  return id;
}

const BuildIdentity& ProcessingTimeline::build() {
  static const BuildIdentity identity = [] {
    BuildIdentity current = BuildIdentity::current();
    // The JSON keeps microseconds only; with finer ticks left in, a record in memory would differ
    // from its decoded copy.
    if (current.executableModifiedAt) current.executableModifiedAt = toMicroseconds(*current.executableModifiedAt);
    if (current.builtAt) current.builtAt = toMicroseconds(*current.builtAt);
    return current;
  }();
  return identity;
}

fs::path ProcessingTimeline::directory(const fs::path& packageURL) {
  return standardizedPackagePath(packageURL) / std::string(directoryName);
}

// Expects a package path that is already standardized, as begin() passes it. url_ is built from
// record_ and packageURL_, so those two must stay declared before it in the class.
ProcessingTimeline::Interval::Interval(Record record, fs::path packageURL)
    : record_(std::move(record)),
      packageURL_(std::move(packageURL)),
      url_(packageURL_ / std::string(directoryName) / (record_.id.text() + ".json")),
      started_(std::chrono::steady_clock::now()) {}

ProcessingTimeline::Record ProcessingTimeline::Interval::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

// A copy that outlives the interval. Its id becomes the parentID of nested stages, its rootID is
// handed down unchanged, and its sourceID serves stages that name none.
std::shared_ptr<const ProcessingTimelineScope> ProcessingTimeline::Interval::scope() const {
  std::lock_guard lock(mutex_);
  return std::make_shared<const ProcessingTimelineScope>(
      ProcessingTimelineScope{packageURL_, record_.id, record_.rootID, record_.sourceID});
}

void ProcessingTimeline::Interval::end(Termination termination) noexcept {
  std::lock_guard lock(mutex_);
  // The first real termination wins. If something throws in recording() after the normal end, the
  // second end() from its catch block changes nothing.
  if (record_.termination != Termination::running || termination == Termination::running) return;
  // Measured on the steady clock, so a system clock adjusted during the stage cannot distort it;
  // it may therefore differ from endedAt minus startedAt.
  record_.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  record_.endedAt = toMicroseconds(std::chrono::system_clock::now());
  record_.termination = termination;
  persistLocked();
}

// The caller holds mutex_, which is not recursive, so calling record() or scope() from here would
// deadlock. The inner handler logs ordinary errors; the outer one also absorbs a throw from the
// logging, which would otherwise end the process because the function is noexcept.
void ProcessingTimeline::Interval::persistLocked() const noexcept {
  try {
    try {
      std::string bytes = DedavaProjectPackage::encode(record_.toJson());
      DedavaProjectPackage::savingInto(packageURL_, [&] { writeInsidePackage(url_, bytes, packageURL_); });
    } catch (const std::exception& error) {
      std::string description = withFinalPeriod(error.what());
      CoreLog::error("ProcessingTimeline: could not record " + CoreLog::escaped(record_.stage) + " at " +
                     CoreLog::escaped(url_.string()) + ": " + CoreLog::escaped(description) +
                     " The processing timeline is incomplete.");
    }
  } catch (...) {
    // Logging itself failed (out of memory); the timed work goes on regardless.
  }
}

std::shared_ptr<ProcessingTimeline::Interval> ProcessingTimeline::begin(const TaskContext& context,
                                                                        const std::optional<fs::path>& packageURL,
                                                                        std::string stage,
                                                                        std::optional<Uuid> sourceID) {
  if (context.isCancelled() || !packageURL) return nullptr;
  fs::path package = standardizedPackagePath(*packageURL);
  const ProcessingTimelineScope* parent = context.timingScope.get();
  // A parent in another package is dropped and the stage becomes a root, since its parentID would
  // point to a record outside this folder. Comparing the paths works because begin() standardizes
  // both.
  if (parent != nullptr && parent->packageURL != package) parent = nullptr;

  Record record;
  record.id = Uuid::random();
  // With A opened first, B inside A and C inside B, all three have rootID A, while B has parentID
  // A and C has parentID B.
  record.rootID = parent ? parent->rootID : record.id;
  if (parent) record.parentID = parent->id;
  record.processRunID = processRunID();
  record.build = build();
  record.stage = std::move(stage);
  record.sourceID = sourceID ? sourceID : (parent ? parent->sourceID : std::nullopt);
  record.startedAt = toMicroseconds(std::chrono::system_clock::now());
  record.termination = Termination::running;

  auto interval = std::make_shared<Interval>(std::move(record), std::move(package));
  // Nobody else has the interval yet; the lock is taken to meet the precondition of
  // persistLocked(). If this write fails the interval is still returned, and end() tries to write
  // the whole record again.
  std::lock_guard lock(interval->mutex_);
  interval->persistLocked();
  return interval;
}

void ProcessingTimeline::timeStage(const TaskContext& context, const std::filesystem::path& packageURL,
                                   const std::string& stage, const std::function<void(const TaskContext&)>& body) {
  // Passing no source lets begin() take the one of the enclosing stage, provided that stage
  // belongs to the same package.
  recording(context, packageURL, stage, std::nullopt, body);
}

}  // namespace dedava

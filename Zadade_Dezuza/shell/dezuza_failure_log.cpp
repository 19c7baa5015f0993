#include "shell/dezuza_failure_log.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace dedava::dezuza {

namespace fs = std::filesystem;

Json DezuzaFailureLog::Entry::toJson() const {
  return JsonObjectWriter()
      .set("at", at)
      .set("build", build)
      .set("stage", stage)
      .set("package", package)
      .set("message", message)
      .take();
}

DezuzaFailureLog::Entry DezuzaFailureLog::Entry::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return Entry{
      .at = reader.required<TimePoint>("at"),
      .build = reader.required<std::string>("build"),
      .stage = reader.required<std::string>("stage"),
      .package = reader.optional<std::string>("package"),
      .message = reader.required<std::string>("message"),
  };
}

DezuzaFailureLog DezuzaFailureLog::production(const fs::path& projectsRoot) {
  fs::path root = projectsRoot;
  // "/Volumes/Work/Sessions/" names the same folder as "/Volumes/Work/Sessions".
  while (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  return DezuzaFailureLog{.url = root.parent_path() / fileName};
}

std::string DezuzaFailureLog::line(const Entry& entry) { return dumpJsonCompact(entry.toJson()) + "\n"; }

void DezuzaFailureLog::append(DezuzaFailure::Stage stage, const std::optional<fs::path>& package,
                              const std::string& message, const BuildIdentity& build, TimePoint at) const {
  const std::string bytes = line(Entry{
      .at = at,
      .build = build.summary(),
      .stage = std::string(rawValue(stage)),
      .package = package ? std::optional<std::string>(package->string()) : std::nullopt,
      .message = message,
  });

  const fs::path folder = url.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw DurableFileError(error.value(), "create", folder);
  }

  int descriptor;
  do {
    descriptor = ::open(url.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw DurableFileError(errno, "open", url);

  // One write of the whole line: with O_APPEND the kernel places it at the
  // end in one piece, whatever other writers do meanwhile.
  const int writeError = DurableFile::writeAll(descriptor, bytes);
  const int closeError = ::close(descriptor) == 0 ? 0 : errno;
  if (writeError != 0) throw DurableFileError(writeError, "write", url);
  if (closeError != 0) throw DurableFileError(closeError, "close", url);
}

std::vector<DezuzaFailureLog::Entry> DezuzaFailureLog::entries() const {
  std::string text;
  try {
    text = DurableFile::read(url);
  } catch (const DurableFileError& error) {
    if (error.operation() == "open" && error.errorNumber() == ENOENT) return {};
    throw;
  }

  std::vector<Entry> entries;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view lineText(text.data() + start, end - start);
    ++lineNumber;
    start = end + 1;
    if (lineText.empty()) continue;
    const JsonPath where("line " + formatInteger(static_cast<std::int64_t>(lineNumber)));
    try {
      entries.push_back(decodeJson<Entry>(parseJson(lineText, where), where));
    } catch (const JsonDecodeError& error) {
      // A line is written whole with its line feed: a last line without one
      // is an append the disk did not take to its end.
      if (end == text.size()) {
        CoreLog::info("DezuzaFailureLog: the last line of " + CoreLog::escaped(url.string()) + " was cut short (" +
                      formatInteger(static_cast<std::int64_t>(lineText.size())) +
                      " bytes without their line end, an append the disk did not take whole) and is left out; the " +
                      formatInteger(static_cast<std::int64_t>(entries.size())) + " whole entries before it are read.");
        break;
      }
      throw JsonDecodeError::dataCorrupted(error.path(),
                                           "The failure log " + url.string() + " cannot be read: " + error.what());
    }
  }
  return entries;
}

}  // namespace dedava::dezuza

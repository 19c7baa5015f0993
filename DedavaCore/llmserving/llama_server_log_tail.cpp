/*
 * Keeps one process-wide log path under a mutex and cuts the last lines out of a log for failure
 * messages. The launcher registers the path before a spawn and forgets it on a stop or a failed
 * spawn. attachment() copies the path and reads the file after the mutex is released, so slow disk
 * access does not hold up a launch.
 */
#include "llmserving/llama_server_log_tail.h"

#include "foundation/durable_file.h"
#include "foundation/utf8_text.h"

#include <mutex>
#include <vector>

namespace dedava {

namespace fs = std::filesystem;

namespace {

std::mutex registrationMutex;
std::optional<fs::path> registered;

// Compares plain characters because std::isspace is undefined for negative char values, which
// UTF-8 bytes can be.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

void LlamaServerLogTail::registerLogFile(const fs::path& logFile) {
  std::lock_guard lock(registrationMutex);
  registered = logFile;
}

void LlamaServerLogTail::forget(const fs::path& logFile) {
  std::lock_guard lock(registrationMutex);
  // An empty registration compares unequal to every path, so forgetting twice does nothing.
  if (registered == logFile) registered.reset();
}

std::optional<fs::path> LlamaServerLogTail::registeredLogFile() {
  std::lock_guard lock(registrationMutex);
  return registered;
}

std::optional<std::string> LlamaServerLogTail::tail(const fs::path& logFile, std::size_t lines) {
  // The server's own log, read without waiting and without following a
  // link; one byte more than the tail tells a log that starts before it.
  std::optional<std::string> read =
      DurableFile::readIfReadable(logFile, {.limit = maximumTailBytes + 1, .extent = DurableFile::Extent::tail});
  if (!read || read->empty()) return std::nullopt;
  std::string bytes = std::move(*read);
  const bool startsInside = bytes.size() > maximumTailBytes;
  // A read of 256001 bytes shows that the log starts earlier; dropping the extra byte leaves
  // 256000. A first line without any line feed is kept, though cut.
  if (startsInside) bytes.erase(0, 1);
  std::string text = replacingInvalidUtf8(bytes);
  if (startsInside) {
    auto lineFeed = text.find('\n');
    if (lineFeed != std::string::npos) text.erase(0, lineFeed + 1);
  }
  std::size_t first = 0;
  while (first < text.size() && isBlank(text[first])) ++first;
  std::size_t end = text.size();
  while (end > first && isBlank(text[end - 1])) --end;
  if (first == end) return std::nullopt;
  text = text.substr(first, end - first);

  std::vector<std::size_t> lineStarts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') lineStarts.push_back(i + 1);
  }
  // Zero lines would index one past the end of lineStarts below.
  if (lines == 0) return std::string();
  if (lineStarts.size() <= lines) return text;
  // For "a\nb\nc" the starts are 0, 2 and 4; asking for 2 lines picks index 3 - 2 = 1 and returns
  // "b\nc".
  return text.substr(lineStarts[lineStarts.size() - lines]);
}

std::optional<std::string> LlamaServerLogTail::attachment() {
  auto logFile = registeredLogFile();
  if (!logFile) return std::nullopt;
  auto lines = tail(*logFile, tailLineCount);
  if (!lines) return std::nullopt;
  return "\n\nllama-server log tail (" + logFile->string() + ", last " + std::to_string(tailLineCount) +
         " lines):\n" + *lines;
}

}  // namespace dedava

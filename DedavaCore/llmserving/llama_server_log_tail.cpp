#include "llmserving/llama_server_log_tail.h"

#include "foundation/utf8_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace dedava {

namespace fs = std::filesystem;

namespace {

std::mutex registrationMutex;
std::optional<fs::path> registered;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

void LlamaServerLogTail::registerLogFile(const fs::path& logFile) {
  std::lock_guard lock(registrationMutex);
  registered = logFile;
}

void LlamaServerLogTail::forget(const fs::path& logFile) {
  std::lock_guard lock(registrationMutex);
  if (registered == logFile) registered.reset();
}

std::optional<fs::path> LlamaServerLogTail::registeredLogFile() {
  std::lock_guard lock(registrationMutex);
  return registered;
}

std::optional<std::string> LlamaServerLogTail::tail(const fs::path& logFile, std::size_t lines) {
  FileDescriptor file(::open(logFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  off_t size = ::lseek(file.get(), 0, SEEK_END);
  if (size <= 0) return std::nullopt;
  const bool startsInside = static_cast<std::size_t>(size) > maximumTailBytes;
  off_t start = startsInside ? size - static_cast<off_t>(maximumTailBytes) : 0;
  if (::lseek(file.get(), start, SEEK_SET) != start) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() >= maximumTailBytes) break;  // the file grew while it was read
  }
  if (bytes.empty()) return std::nullopt;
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
  if (lines == 0) return std::string();
  if (lineStarts.size() <= lines) return text;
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

// Crash-safe writes of small files: after a crash or power loss the target
// holds its old content or the whole new content, never a torn mix.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dedava {

// "Could not <operation> <path>: <system text>". The operation words are
// "create", "write", "sync", "rename" and "open".
class DurableFileError : public std::runtime_error {
 public:
  DurableFileError(int errorNumber, std::string operation, std::filesystem::path path);
  int errorNumber() const { return errorNumber_; }
  const std::string& operation() const { return operation_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int errorNumber_;
  std::string operation_;
  std::filesystem::path path_;
};

struct DurableFile {
  // Writes the bytes to a hidden temporary file beside the target
  // (".<name>.<UUID>.tmp"), flushes it, renames it over the target and flushes
  // the folder. A new file gets mode 0600; a replaced one keeps its mode.
  // On a failure before the rename the target is untouched and the temporary
  // file is gone. Throws DurableFileError.
  static void write(std::string_view bytes, const std::filesystem::path& target);
};

}  // namespace dedava

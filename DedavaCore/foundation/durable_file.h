// Crash-safe writes of small files: after a crash or power loss the target
// holds its old content or the whole new content, never a torn mix. Their
// read side hands back a whole file or an error, never the part read before
// a failure.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dedava {

// "Could not <operation> <path>: <system text>". The operation words are
// "create", "write", "sync", "rename", "open" and "read".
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

  // The whole file. A failure part-way (a folder in the file's place, an I/O
  // error) throws DurableFileError with "open" or "read".
  static std::string read(const std::filesystem::path& file);
  // The same, with none for a file that is absent or cannot be read.
  static std::optional<std::string> readIfReadable(const std::filesystem::path& file) noexcept;
};

}  // namespace dedava

// Which log file the currently launched local server writes to, and the last
// lines of it for failure descriptions: the reason a request failed is usually
// in the server's own log, not in its HTTP reply. Process-wide; any thread may
// call every member.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace dedava {

struct LlamaServerLogTail {
  LlamaServerLogTail() = delete;

  static constexpr std::size_t tailLineCount = 250;
  static constexpr std::size_t maximumTailBytes = 256000;

  // Replaces any earlier registration.
  static void registerLogFile(const std::filesystem::path& logFile);
  // Clears the registration only while it names this file.
  static void forget(const std::filesystem::path& logFile);
  static std::optional<std::filesystem::path> registeredLogFile();

  // The last `lines` lines of the file's last 256000 bytes (a line cut by that
  // window is dropped), invalid UTF-8 replaced, blank ends trimmed; none for a
  // missing, unreadable or blank file.
  static std::optional<std::string> tail(const std::filesystem::path& logFile, std::size_t lines);
  // "\n\nllama-server log tail (<path>, last 250 lines):\n" and the tail of the
  // registered file; none when nothing is registered or the tail is empty.
  static std::optional<std::string> attachment();
};

}  // namespace dedava

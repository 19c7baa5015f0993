/*
 * Turns each log message into one line and writes it to standard error, or hands it to a test's
 * sink when one is set. Messages pass through writeLine, which adds the newline and looks up the
 * sink under sinkMutex, the mutex setSinkForTesting also takes. Escaping is left to the caller:
 * writeLine passes the text on as it gets it.
 */
#include "foundation/core_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace dedava {

namespace {

std::mutex sinkMutex;
std::function<void(const std::string&)>& testSink() {
  // Never destroyed: a thread that logs while the program's static objects
  // are torn down at exit still finds it.
  static auto* sink = new std::function<void(const std::string&)>();
  return *sink;
}

void writeLine(std::string line) {
  line.push_back('\n');
  {
    std::lock_guard lock(sinkMutex);
    // The sink runs with the mutex held, so it must not log or replace the sink itself: std::mutex
    // cannot be locked twice by one thread.
    if (testSink()) {
      testSink()(line);
      return;
    }
  }
  const char* data = line.data();
  std::size_t left = line.size();
  // One write per line; a short write (pipe full) continues where it stopped.
  while (left > 0) {
    ssize_t wrote = ::write(STDERR_FILENO, data, left);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

void CoreLog::info(std::string_view message) { writeLine(std::string(message)); }

void CoreLog::error(std::string_view message) { writeLine("ERROR: " + std::string(message)); }

bool CoreLog::isGateOpen(const char* gate) {
  const char* value = std::getenv(gate);
  return value != nullptr && std::string_view(value) == "1";
}

std::string CoreLog::escaped(std::string_view value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size());
  // Unsigned, so bytes from 0x80 up are not negative, miss the control range and pass unchanged,
  // which keeps UTF-8 text whole.
  for (unsigned char c : value) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Doubled, so a backslash already in the text cannot be mistaken for an escape made here.
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0x0F]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

void CoreLog::setSinkForTesting(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(sinkMutex);
  testSink() = std::move(sink);
}

}  // namespace dedava

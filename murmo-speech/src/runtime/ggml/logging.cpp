/*
 * Composes log lines and hands them to whichever callback ggml currently holds, and supplies the
 * callback that filters them. log_message does no filtering itself, so a dropped message still
 * costs its formatting. The filter state is kept per thread, while the installed callback and the
 * environment switches are shared by the process.
 */
#include "runtime/ggml/logging.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace ggml_runtime {

namespace {

constexpr std::size_t kMessageBufferBytes = 1024;
constexpr std::size_t kLineBufferBytes = 2048;
constexpr std::size_t kLongLineBufferBytes = 4096;

// Whether the last message on this thread passed the filter; a continuation
// follows the fate of the message it continues.
thread_local bool last_message_passed = false;

std::atomic<bool> callback_installed{false};

std::mutex& install_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void log_message(ggml_log_level level, const char* source, int line, const char* function, const char* format, ...) {
  char message[kMessageBufferBytes];
  std::vector<char> long_message;
  const char* text = message;

  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf uses up the argument list, so a second pass over a long message needs its
  // own copy, taken beforehand.
  va_copy(again, arguments);
  const int length = std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  if (length >= static_cast<int>(sizeof message)) {
    // vsnprintf returns the length without the terminator: 1024 characters do not fit the stack
    // buffer and need 1025 bytes here.
    long_message.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(long_message.data(), long_message.size(), format, again);
    text = long_message.data();
  }
  va_end(again);

  std::vector<char> composed(long_message.empty() ? kLineBufferBytes : kLongLineBufferBytes);
  std::snprintf(composed.data(), composed.size(), "%s:%d:<%s> %s", source, line, function, text);

  ggml_log_callback callback = nullptr;
  void* user_data = nullptr;
  ggml_log_get(&callback, &user_data);
  if (callback != nullptr) callback(level, composed.data(), user_data);
}

std::string format_string(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  GGML_ASSERT(size >= 0 && size < INT_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  const int size2 = std::vsnprintf(buffer.data(), buffer.size(), format, again);
  va_end(again);
  GGML_ASSERT(size2 == size);
  return std::string(buffer.data(), static_cast<std::size_t>(size));
}

void log_callback(ggml_log_level level, const char* text, void* /*user_data*/) {
  // CONT has a higher value than ERROR, so comparing it would let each continuation through. It
  // leaves the flag alone instead: after a WARN it is dropped, after an ERROR it is printed.
  if (level != GGML_LOG_LEVEL_CONT) last_message_passed = level >= GGML_LOG_LEVEL_ERROR;
  if (!last_message_passed || text == nullptr) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void install_log_callback_once() {
  if (callback_installed.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(install_mutex());
  // Another thread may have installed the callback between the first test and the lock, so the
  // flag is tested again.
  if (callback_installed.load(std::memory_order_relaxed)) return;
  ggml_log_set(log_callback, nullptr);
  callback_installed.store(true, std::memory_order_release);
}

const RuntimeSwitches& runtime_switches() {
  // Initialisation of a function-local static runs once even when threads race; later changes to
  // the environment have no effect.
  static const RuntimeSwitches switches = [] {
    RuntimeSwitches read;
    read.timing = std::getenv("MURMO_SPEECH_TIMING") != nullptr;
    read.memstats = std::getenv("MURMO_SPEECH_MEMSTATS") != nullptr;
    read.schedule_capture = std::getenv("MURMO_SPEECH_SCHEDULE_CAPTURE") != nullptr;
    const char* placement = std::getenv("MURMO_SPEECH_LOG_PLACEMENT");
    read.log_placement = placement != nullptr && placement[0] == '1';
    return read;
  }();
  return switches;
}

}  // namespace ggml_runtime

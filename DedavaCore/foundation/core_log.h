// The core's diagnostic lines on standard error: no timestamps, levels or
// files of its own. What the user must see goes through typed errors instead.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

namespace dedava {

class CoreLog {
 public:
  static void info(std::string_view message);
  // "ERROR: " + message.
  static void error(std::string_view message);

  // Writes only when the environment variable holds exactly "1"; the message
  // is not built otherwise.
  template <std::invocable Message>
  static void debug(Message&& message, const char* gate) {
    if (isGateOpen(gate)) info(std::string(message()));
  }
  static bool isGateOpen(const char* gate);

  // Text from outside (a peer's reply, a file name) put inside a log line:
  // control characters become visible escapes, so the text cannot end the
  // line or forge another.
  static std::string escaped(std::string_view value);

  // Tests capture lines here instead of standard error; an empty function restores it.
  static void setSinkForTesting(std::function<void(const std::string&)> sink);
};

}  // namespace dedava

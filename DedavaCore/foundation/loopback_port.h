// A free TCP port on 127.0.0.1 for a child server (the local language-model
// server, the speech helper). The port is not held: start the server on it at once.
#pragma once

#include <stdexcept>
#include <string>

namespace dedava {

class LoopbackPortUnavailable : public std::runtime_error {
 public:
  explicit LoopbackPortUnavailable(std::string detail);
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

struct LoopbackPort {
  // Throws LoopbackPortUnavailable with "no socket for a local port" or "no free local port".
  static int free();
};

}  // namespace dedava

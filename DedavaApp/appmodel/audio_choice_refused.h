// Why the user's choice of a video's sound was not taken: one finished
// sentence, shown as it is, that ends by saying what was kept.
#pragma once

#include <stdexcept>
#include <string>

namespace dedava {

class AudioChoiceRefused : public std::runtime_error {
 public:
  explicit AudioChoiceRefused(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
  bool operator==(const AudioChoiceRefused& other) const { return message() == other.message(); }
};

}  // namespace dedava

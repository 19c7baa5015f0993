// What the speech helper made of one window of audio: timed words, the
// number of tokens it generated, how many speakers its tags name, and, when
// its word timing could not be used, why. Read strictly from the helper's
// reply; raw JSON never leaves the reader.
#pragma once

#include "foundation/cancellation.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

// Every failure of a started or starting speech helper.
class SpeechRecognizerError : public std::runtime_error {
 public:
  explicit SpeechRecognizerError(std::string detail);
  const std::string& detail() const { return detail_; }
  bool operator==(const SpeechRecognizerError& other) const { return detail_ == other.detail_; }

 private:
  std::string detail_;
};

struct NemotronReading {
  struct Word {
    std::string text;
    double start = 0;  // seconds from the start of the window
    double end = 0;
    bool operator==(const Word&) const = default;
  };

  std::vector<Word> words;  // empty without speech or without usable timing
  std::int64_t completionTokens = 0;
  std::int64_t speakerTags = 0;        // distinct speaker numbers in the reply's tags
  std::optional<std::string> unaligned;  // why the timing was not used

  bool operator==(const NemotronReading&) const = default;

  // The completion-token budget of a window: ceil(6 x seconds) + 24, at least 24.
  static std::int64_t replyBudget(double seconds);
};

// A recognizer that reads one window at a time (16 kHz mono float samples)
// with an instruction text. Implementations run one operation at a time.
class NemotronRecognizing {
 public:
  virtual ~NemotronRecognizing() = default;
  virtual NemotronReading transcribe(std::span<const float> samples, const std::string& instruction,
                                     const TaskContext& task) = 0;
};

}  // namespace dedava

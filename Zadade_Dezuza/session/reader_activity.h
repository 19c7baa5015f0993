// What the clip reader is doing now, as the window's progress strip shows
// it: the recording, the section of its transcript and the step of the
// request in flight. Written by the clipping worker into the run record,
// which tells its observers only when the new activity differs.
#pragma once

#include "foundation/uuid.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dedava::dezuza {

struct DezuzaReaderActivity {
  struct Step {
    enum class Kind {
      openingCheck,  // checking where `clips` proposed clips start
      endingCheck,   // checking where `clips` proposed clips end
      discovery,
      formatRetry,
      correction,
    };
    Kind kind = Kind::discovery;
    std::int64_t clips = 0;  // the two checks only

    static Step openingCheck(std::int64_t clips) { return {Kind::openingCheck, clips}; }
    static Step endingCheck(std::int64_t clips) { return {Kind::endingCheck, clips}; }
    static Step discovery() { return {Kind::discovery, 0}; }
    static Step formatRetry() { return {Kind::formatRetry, 0}; }
    static Step correction() { return {Kind::correction, 0}; }
    bool operator==(const Step&) const = default;
  };

  std::optional<std::string> sourceName;
  std::int64_t section = 1;  // 1-based
  std::int64_t sections = 0;
  std::optional<Step> step;  // none: still preparing the transcript
  std::optional<std::int64_t> expectedAnswerTokens;
  std::int64_t requests = 0;  // language-model requests for the recording so far
  std::optional<Uuid> sourceID;

  bool operator==(const DezuzaReaderActivity&) const = default;
};

}  // namespace dedava::dezuza

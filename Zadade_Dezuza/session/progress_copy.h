// The texts and fractions of the session's progress: what the status line
// says while the run works, how far the clip reader has come, and the time a
// run has been going. English, from fixed pieces and plain decimal integers.
// A number that is not finite never stops them: not-a-number counts as 0 and
// every value is clamped before it becomes an integer (a percentage to
// 0…100, a time to 0…maxShownSeconds).
#pragma once

#include "foundation/uuid.h"
#include "remotellm/openrouter_notices.h"
#include "session/reader_activity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaProgressCopy {
  DezuzaProgressCopy() = delete;

  // The longest time a text shows: a million hours.
  static constexpr double maxShownSeconds = 3'600'000'000.0;

  // "Talk.mp4 · transcribing 45%" for one recording (the name only then);
  // "Transcribing 45%" for several; "Reading the recording…" or
  // "Reading the recordings…" when there is nothing to say.
  static std::string analysisDetail(const std::optional<std::string>& currentSourceName,
                                    const std::optional<std::string>& phase, const std::optional<std::string>& detail,
                                    std::int64_t sourceCount);

  // The reader's progress within its recording: each section counts 4 units
  // (reading the transcript 2, checking starts 1, checking ends 1), the
  // streamed share of the expected answer filling the current step.
  static double readerFraction(const DezuzaReaderActivity& activity, std::optional<std::int64_t> streamedTokens);

  struct ReadingSource {
    Uuid id;
    double durationSeconds = 0;
    bool settled = false;
  };
  // The share of the session's reading done, each recording weighted by its
  // length plus a fixed overhead; none without recordings or when one has no
  // usable length.
  static std::optional<double> readingFraction(const std::vector<ReadingSource>& sources,
                                               const std::optional<Uuid>& current, double currentFraction);

  // "Talk.mp4 · section 2 of 5 · Checking where 3 clips start"; without a
  // name the first letter is upper-case.
  static std::string readerDetail(const DezuzaReaderActivity& activity);

  // "Loading the AI model…", after a minute with "… still loading after 2 min".
  static std::string modelLoadingDetail(double elapsedSeconds);

  // "59 s", "1 min 1 s", "1 h 2 min".
  static std::string elapsed(double seconds);

  // "Waiting for the internet connection to reach OpenRouter…", or the
  // resend's reason with a capital first letter, then "; trying again in 8 s
  // (2 of 5)…".
  static std::string connectionNotice(const OpenRouterConnectionNotice& notice);
};

}  // namespace dedava::dezuza

/*
 * Turns progress values into status texts and fractions, keeping no state between calls. Texts are
 * put together from optional parts, where empty ones leave no stray separator, and get a capital
 * first letter when no recording name leads them. One fraction measures the way through a single
 * recording; the other weighs the recordings of a session against each other.
 */
#include "session/progress_copy.h"

#include "foundation/format.h"
#include "foundation/unicode_text.h"

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

namespace {

constexpr std::string_view separator = " \u00b7 ";

// The value clamped to low…high, not-a-number as low.
double clamped(double value, double low, double high) {
  // std::clamp would hand not-a-number back unchanged, and converting that to an integer is
  // undefined.
  if (std::isnan(value)) return low;
  return std::clamp(value, low, high);
}

// Whole seconds of a time, clamped to what the texts show.
std::int64_t wholeSeconds(double seconds) {
  // The fraction is cut off, not rounded: 59.9 gives 59.
  return static_cast<std::int64_t>(clamped(seconds, 0, DezuzaProgressCopy::maxShownSeconds));
}

std::string capitalized(std::string text) {
  if (text.empty()) return text;
  // Cuts after the first whole character, not the first byte, so a multi-byte letter stays intact.
  // The empty text has returned above, as it has no such boundary.
  const std::size_t firstEnd = unicode_text::characterBoundaries(text).at(1);
  return unicode_text::uppercased(text.substr(0, firstEnd)) + text.substr(firstEnd);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::string clipsText(std::int64_t clips) { return formatInteger(clips) + (clips == 1 ? " clip" : " clips"); }

std::string stepText(const std::optional<DezuzaReaderActivity::Step>& step) {
  using Kind = DezuzaReaderActivity::Step::Kind;
  if (!step) return "Preparing the transcript";
  switch (step->kind) {
    case Kind::discovery: return "Reading the transcript for moments";
    case Kind::formatRetry: return "Asking again for a readable answer";
    case Kind::correction: return "Fixing proposed clips that didn't fit the transcript";
    case Kind::openingCheck:
      return "Checking where " + clipsText(step->clips) + (step->clips == 1 ? " starts" : " start");
    case Kind::endingCheck: return "Checking where " + clipsText(step->clips) + (step->clips == 1 ? " ends" : " end");
  }
  return "Preparing the transcript";
}

// Where the step starts within its section's 4 units, and how many units
// the streamed answer fills.
std::pair<double, double> stepUnits(const std::optional<DezuzaReaderActivity::Step>& step) {
  using Kind = DezuzaReaderActivity::Step::Kind;
  if (!step) return {0, 0};
  switch (step->kind) {
    case Kind::discovery:
    // A repeated request fills the same two units again, so the fraction can step back when it
    // starts.
    case Kind::formatRetry: return {0, 2};
    case Kind::openingCheck: return {2, 1};
    case Kind::endingCheck: return {3, 1};
    // Weight 0: a correction stands at the end of the reading units however much of its answer has
    // streamed.
    case Kind::correction: return {2, 0};
  }
  return {0, 0};
}

}  // namespace

std::string DezuzaProgressCopy::analysisDetail(const std::optional<std::string>& currentSourceName,
                                               const std::optional<std::string>& phase,
                                               const std::optional<std::string>& detail, std::int64_t sourceCount) {
  const std::string name = sourceCount == 1 && currentSourceName ? *currentSourceName : std::string();
  const std::string text = joined({name, phase.value_or(""), detail.value_or("")});
  if (text.empty()) return sourceCount == 1 ? "Reading the recording…" : "Reading the recordings…";
  // A recording's name keeps its own case, so "talk.mp4" is not changed.
  return name.empty() ? capitalized(text) : text;
}

// Sections count from 1. In section 2 of 5, checking starts with half the expected answer streamed
// gives 4 + 2 + 0.5 = 6.5 of 20 units, or 0.325.
double DezuzaProgressCopy::readerFraction(const DezuzaReaderActivity& activity,
                                          std::optional<std::int64_t> streamedTokens) {
  if (activity.sections < 1) return 0;
  const auto [base, weight] = stepUnits(activity.step);
  double answered = 0;
  if (streamedTokens && activity.expectedAnswerTokens && *activity.expectedAnswerTokens >= 1) {
    const double r = static_cast<double>(*streamedTokens) / static_cast<double>(*activity.expectedAnswerTokens);
    // The expected length can be exceeded, so beyond 0.8 the share bends smoothly towards 1 rather
    // than running past the step: a ratio of 1 gives about 0.93.
    answered = r <= 0.8 ? r : 0.8 + 0.2 * (1 - std::exp(-(r - 0.8) / 0.2));
  }
  const double sections = static_cast<double>(activity.sections);
  const double done = 4 * static_cast<double>(activity.section - 1) + base + weight * answered;
  return std::min(done / (4 * sections), 1.0);
}

std::optional<double> DezuzaProgressCopy::readingFraction(const std::vector<ReadingSource>& sources,
                                                          const std::optional<Uuid>& current, double currentFraction) {
  if (sources.empty()) return std::nullopt;
  const double share = clamped(currentFraction, 0, 1);
  double total = 0;
  double done = 0;
  for (const ReadingSource& source : sources) {
    // One unusable length makes the total meaningless, so there is no fraction at all rather than
    // a wrong one.
    if (!std::isfinite(source.durationSeconds) || source.durationSeconds <= 0) return std::nullopt;
    // An hour of recording weighs 1450 + 60 = 1510. With two such recordings, one settled and the
    // current one half read, the result is 2265 / 3020 = 0.75.
    const double weight = source.durationSeconds * 1450 / 3600 + 60;
    total += weight;
    // Tested before settled, so the current recording counts by its share even when it is already
    // marked settled.
    if (current && source.id == *current) {
      done += share * weight;
    } else if (source.settled) {
      done += weight;
    }
  }
  return std::min(done / total, 1.0);
}

// The section is named only when there are at least two.
std::string DezuzaProgressCopy::readerDetail(const DezuzaReaderActivity& activity) {
  const std::string section =
      activity.sections >= 2 ? "section " + formatInteger(activity.section) + " of " + formatInteger(activity.sections)
                             : std::string();
  const std::string text = joined({activity.sourceName.value_or(""), section, stepText(activity.step)});
  return activity.sourceName ? text : capitalized(text);
}

std::string DezuzaProgressCopy::modelLoadingDetail(double elapsedSeconds) {
  // Whole minutes only: 119 seconds still reads as 1 min.
  const std::int64_t minutes = wholeSeconds(elapsedSeconds) / 60;
  if (minutes < 1) return "Loading the AI model…";
  return "Loading the AI model… still loading after " + formatInteger(minutes) + " min";
}

std::string DezuzaProgressCopy::elapsed(double seconds) {
  const std::int64_t t = wholeSeconds(seconds);
  const std::int64_t hours = t / 3600;
  const std::int64_t minutes = (t / 60) % 60;
  // From an hour on the seconds are dropped, while zero minutes are still shown: 3600 gives "1 h 0
  // min".
  if (hours > 0) return formatInteger(hours) + " h " + formatInteger(minutes) + " min";
  if (minutes > 0) return formatInteger(minutes) + " min " + formatInteger(t % 60) + " s";
  return formatInteger(t % 60) + " s";
}

std::string DezuzaProgressCopy::connectionNotice(const OpenRouterConnectionNotice& notice) {
  // While waiting for a connection the reason and the resend counters are not used.
  if (notice.kind == OpenRouterConnectionNotice::Kind::waitingForConnection) {
    return "Waiting for the internet connection to reach OpenRouter…";
  }
  return capitalized(notice.reason) + "; trying again in " + formatInteger(notice.afterSeconds) + " s (" +
         formatInteger(notice.resend) + " of " + formatInteger(notice.of) + ")…";
}

}  // namespace dedava::dezuza

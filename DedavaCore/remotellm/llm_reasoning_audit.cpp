/*
 * Turns the records of a reasoning journal into a plain-text report. Loaded records are first
 * classified one by one into lines, the lines are then totalled into a summary, and rendering
 * prints the summary followed by numbered blocks. Classification and rendering both work on the
 * reasoning with the client's wrap-up message removed, so that message is neither tested for loops
 * nor shown as the model's text. Values that were not measured stay empty optionals up to the
 * rendering, which prints "?", says "unmeasured" or leaves the part out.
 */
#include "remotellm/llm_reasoning_audit.h"

#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "llmserving/llama_completion_outcome.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

using Record = LLMReasoningJournal::Record;

// Absent and empty reasoning both count as not having reasoned.
bool reasoned(const Record& record) { return record.reasoning && !record.reasoning->empty(); }

// The last `count` user-perceived characters of the text.
std::string lastCharacters(std::string_view text, std::size_t count) {
  // The boundaries include the start and the end of the text, so there is one more of them than
  // there are characters. With 5 characters and a count of 2, boundaries[3] is where the fourth
  // character starts. Cutting only at a boundary keeps a multi-byte character whole.
  const std::vector<std::size_t> boundaries = unicode_text::characterBoundaries(text);
  const std::size_t characters = boundaries.size() - 1;
  if (characters <= count) return std::string(text);
  return std::string(text.substr(boundaries[characters - count]));
}

// Medians between two counts are rounded, with halves going away from zero: 10 and 13 give 11.5,
// reported as 12. No lines give none, not 0.
std::optional<std::int64_t> roundedMedian(const std::vector<const LLMReasoningAudit::Line*>& lines) {
  std::vector<double> counts;
  for (const auto* line : lines) counts.push_back(static_cast<double>(line->record.reasoningChars));
  const std::optional<double> middle = LLMReasoningAudit::median(std::move(counts));
  if (!middle) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(*middle));
}

// The sum stays empty until a line with timings turns up, which keeps "never measured" apart from
// a measured zero. Lines of 1500 ms, no timings and 500 ms give 2.0 seconds.
std::optional<double> decodeSeconds(const std::vector<const LLMReasoningAudit::Line*>& lines) {
  std::optional<double> milliseconds;
  for (const auto* line : lines) {
    if (line->record.timings) milliseconds = milliseconds.value_or(0) + line->record.timings->predictedMilliseconds;
  }
  if (!milliseconds) return std::nullopt;
  return *milliseconds / 1000.0;
}

std::string counted(const std::optional<std::int64_t>& value) { return value ? formatInteger(*value) : "?"; }
std::string named(const std::optional<std::string>& value) { return value ? *value : "?"; }

void renderSummary(const LLMReasoningAudit::Report& report, std::vector<std::string>& out) {
  const auto& summary = report.summary;
  out.push_back("LLM reasoning audit");
  out.push_back("  wire attempts: " + formatInteger(summary.attempts) +
                "  thinking: " + formatInteger(summary.thinkingAttempts));
  std::string capped = "  wrap-up fired (capped): " + formatInteger(summary.cappedAttempts);
  // Avoids a division by zero when no attempt reasoned. With 3 capped out of 12 thinking attempts
  // the line ends in "(25% of thinking)".
  if (summary.thinkingAttempts >= 1) {
    const double share = static_cast<double>(summary.cappedAttempts) / static_cast<double>(summary.thinkingAttempts);
    capped += " (" + formatFixed(share * 100, 0) + "% of thinking)";
  }
  out.push_back(capped);
  out.push_back("  ran out of tokens without the wrap-up firing: " + formatInteger(summary.ranOutWithoutWrapUpAttempts));
  out.push_back("  repeating reasoning tail (read these): " + formatInteger(summary.tailRepeatAttempts));
  if (!summary.decodeSecondsTotal) {
    out.push_back("  decode wall: unmeasured (no server timings in these responses)");
  } else {
    std::string wall = "  decode wall: " + LLMReasoningAudit::duration(*summary.decodeSecondsTotal);
    // The capped share is left out when no capped call carried timings, and the test for a
    // positive total keeps the division defined.
    if (summary.decodeSecondsCapped && *summary.decodeSecondsTotal > 0) {
      wall += "  in capped calls: " + LLMReasoningAudit::duration(*summary.decodeSecondsCapped) + " (" +
              formatFixed(*summary.decodeSecondsCapped / *summary.decodeSecondsTotal * 100, 0) + "%)";
    }
    out.push_back(wall);
  }
  if (summary.decodeTokensPerSecondMedian) {
    out.push_back("  decode speed on this machine (median): " + formatFixed(*summary.decodeTokensPerSecondMedian, 1) +
                  " tok/s");
  }
  if (summary.reasoningCharsUncappedMedian) {
    out.push_back(summary.reasoningCharsCappedMedian
                      ? "  reasoning chars, median: capped " + formatInteger(*summary.reasoningCharsCappedMedian) +
                            "  uncapped " + formatInteger(*summary.reasoningCharsUncappedMedian)
                      : "  reasoning chars, median (no capped calls): " +
                            formatInteger(*summary.reasoningCharsUncappedMedian));
  }
  if (!report.unreadable.empty()) {
    out.push_back("  UNREADABLE records (" + formatInteger(static_cast<std::int64_t>(report.unreadable.size())) + "):");
    for (const auto& entry : report.unreadable) out.push_back("    " + entry);
  }
  out.push_back("");
}

void renderBlock(const LLMReasoningAudit::Line& line, std::int64_t number, std::int64_t tailCharacters,
                 bool fullReasoning, std::vector<std::string>& out) {
  const Record& record = line.record;
  out.push_back("#" + formatInteger(number) + " " + formatIso8601(record.recordedAt) + " " + record.stage +
                (record.label ? " \u00B7 " + *record.label : std::string()) + " g" +
                formatInteger(record.drawGeneration) + "a" +
                (record.wireAttemptIndex ? formatInteger(*record.wireAttemptIndex) : std::string("-")) + " " +
                record.requestBodySHA256.substr(0, 8));
  std::string numbers = "   prompt=" + counted(record.promptTokens) + " completion=" + counted(record.completionTokens) +
                        " finish=" + named(record.finishReason) + " outcome=" + named(record.outcome) +
                        " reasoning=" + formatInteger(record.reasoningChars) +
                        "ch answer=" + formatInteger(record.answerChars) + "ch";
  if (record.reasoningWrapUp) numbers += " budget=" + formatInteger(record.reasoningWrapUp->budgetTokens);
  if (record.timings) {
    // A decode time of zero or less has no speed, so the block then shows 0.0 tok/s.
    numbers += " decode=" + LLMReasoningAudit::duration(record.timings->predictedMilliseconds / 1000.0) + " (" +
               formatFixed(record.timings->decodeTokensPerSecond().value_or(0), 1) + " tok/s)";
  }
  out.push_back(numbers);
  std::vector<std::string> flags;
  if (line.capped) flags.emplace_back("CAPPED");
  if (line.tailRepeats) flags.emplace_back("TAIL-REPEATS");
  if (line.ranOutWithoutWrapUp) flags.emplace_back("RAN-OUT-NO-WRAPUP");
  if (record.errorDescription) flags.push_back("error: " + *record.errorDescription);
  if (!flags.empty()) out.push_back("   " + joined(flags, "  "));
  const std::string own = LLMReasoningAudit::modelsOwnTail(record);
  if (!own.empty()) {
    out.push_back(std::string("   reasoning") + (fullReasoning ? "" : " tail") +
                  (line.capped ? " (the budget cut it off here)" : "") + ":");
    std::string shown = own;
    if (!fullReasoning) {
      // A negative limit is raised to 0 before the cast, since as an unsigned number it would
      // become huge and show the whole text. At 0 only the ellipsis appears.
      const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(tailCharacters, 0));
      shown = lastCharacters(own, limit);
      // The shown text is always an ending of the full one, so a smaller byte size means that
      // something was cut off, and the ellipsis marks it.
      if (shown.size() < own.size()) shown = "\u2026" + shown;
    }
    out.push_back(LLMReasoningAudit::indent(shown));
  }
  out.push_back("");
}

}  // namespace

LLMReasoningAudit::Report LLMReasoningAudit::report(const std::filesystem::path& packageURL) {
  LLMReasoningJournal::Loaded loaded = LLMReasoningJournal::load(packageURL);
  Report result;
  // Classified in the order in which the journal was loaded, which is also the order of the
  // printed blocks.
  for (const Record& record : loaded.records) result.lines.push_back(line(record));
  result.summary = summarize(result.lines);
  result.unreadable = std::move(loaded.unreadable);
  return result;
}

// Derives the three flags from the record alone. Capped and ranOutWithoutWrapUp exclude each
// other, because one needs a fired wrap-up and the other an unfired one.
LLMReasoningAudit::Line LLMReasoningAudit::line(const Record& record) {
  Line line{record};
  const auto& wrapUp = record.reasoningWrapUp;
  line.capped = wrapUp && wrapUp->fired;
  // A record without a finish reason compares unequal to "length", and one without a wrap-up
  // setting does not count here even if its tokens ran out.
  line.ranOutWithoutWrapUp = reasoned(record) && wrapUp && !wrapUp->fired && record.finishReason == "length";
  // The loop test sees at most the last 4000 characters, so repetition that stopped earlier in a
  // long reasoning does not set the flag.
  const std::string tail = lastCharacters(modelsOwnTail(record), 4000);
  line.tailRepeats = !tail.empty() && LlamaCompletionOutcomes::hasDegenerateTail(tail);
  return line;
}

// Loop, run-out and speed figures are gathered from every line, the capped and uncapped groups
// only from lines that reasoned. The pointer lists refer into the lines passed in and are used
// only during this call.
LLMReasoningAudit::Summary LLMReasoningAudit::summarize(const std::vector<Line>& lines) {
  Summary summary;
  summary.attempts = static_cast<std::int64_t>(lines.size());
  std::vector<const Line*> all, thinking, capped, uncapped;
  std::vector<double> speeds;
  for (const Line& line : lines) {
    all.push_back(&line);
    summary.tailRepeatAttempts += line.tailRepeats ? 1 : 0;
    summary.ranOutWithoutWrapUpAttempts += line.ranOutWithoutWrapUp ? 1 : 0;
    if (line.record.timings) {
      if (const auto speed = line.record.timings->decodeTokensPerSecond()) speeds.push_back(*speed);
    }
    // A wrap-up that fired on a record without reasoning text stays out of the capped count. This
    // keeps the capped count within the thinking count, so the printed share cannot pass 100%.
    if (!reasoned(line.record)) continue;
    thinking.push_back(&line);
    (line.capped ? capped : uncapped).push_back(&line);
  }
  summary.thinkingAttempts = static_cast<std::int64_t>(thinking.size());
  summary.cappedAttempts = static_cast<std::int64_t>(capped.size());
  // Covers answers without reasoning too, so the capped share in the report is a share of all
  // measured decoding.
  summary.decodeSecondsTotal = decodeSeconds(all);
  summary.decodeSecondsCapped = decodeSeconds(capped);
  summary.decodeTokensPerSecondMedian = median(std::move(speeds));
  summary.reasoningCharsCappedMedian = roundedMedian(capped);
  summary.reasoningCharsUncappedMedian = roundedMedian(uncapped);
  return summary;
}

std::string LLMReasoningAudit::render(const Report& report, std::int64_t tailCharacters, bool fullReasoning,
                                      bool cappedOnly) {
  std::vector<std::string> out;
  renderSummary(report, out);
  std::int64_t number = 0;
  for (const Line& line : report.lines) {
    // The number rises only for blocks that are printed. If only the second and fifth lines are
    // capped, a capped-only report shows them as #1 and #2, while the summary above still covers
    // all lines.
    if (cappedOnly && !line.capped) continue;
    renderBlock(line, ++number, tailCharacters, fullReasoning, out);
  }
  if (number == 0) out.emplace_back(cappedOnly ? "No capped attempts." : "No attempts recorded.");
  return joined(out, "\n");
}

// Takes its values by copy because it sorts them.
std::optional<double> LLMReasoningAudit::median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  // An even count has two middle values: 1, 2, 4 and 10 give (2 + 4) * 0.5 = 3.
  return (values[middle - 1] + values[middle]) * 0.5;
}

// Trims both texts before comparing them, so line breaks around the message do not hide it. For
// "step one\n\nStop now.\n" with the fired message "Stop now." the result is "step one". If the
// reasoning does not end in the message, it is only trimmed.
std::string LLMReasoningAudit::modelsOwnTail(const Record& record) {
  std::string own(unicode_text::trimmedWhitespace(record.reasoning.value_or("")));
  if (record.reasoningWrapUp && record.reasoningWrapUp->fired) {
    const std::string_view message = unicode_text::trimmedWhitespace(record.reasoningWrapUp->message);
    if (own.ends_with(message)) {
      own.resize(own.size() - message.size());
      // The trimmed view points into own itself, so it is copied to a new string before own is
      // overwritten.
      own = std::string(unicode_text::trimmedWhitespace(own));
    }
  }
  return own;
}

// The unit changes exactly at each limit: 90 seconds print as "1.5min" and 5400 as "1.50h".
std::string LLMReasoningAudit::duration(double seconds) {
  if (seconds < 90) return formatFixed(seconds, 0) + "s";
  if (seconds < 5400) return formatFixed(seconds / 60, 1) + "min";
  return formatFixed(seconds / 3600, 2) + "h";
}

std::string LLMReasoningAudit::indent(const std::string& text) {
  std::vector<std::string> pieces;
  // The loop has no condition of its own because the piece after the last line break must be added
  // as well. Empty text therefore gives one line of six spaces, and a closing line break adds
  // another such line.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    pieces.push_back("      " + text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return joined(pieces, "\n");
}

}  // namespace dedava

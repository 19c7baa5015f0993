/*
 * Turns the records of a reading in progress or left unfinished into what the user sees. One path
 * moves the live activity on as new requests appear in a section and estimates the length of the
 * awaited answer. The other condenses a record into an UnfinishedReading and writes from it a
 * message on what failed, what is kept and what Retry will do. The functions keep no state; the
 * caller passes in the last activity and stores the one returned.
 */
#include "clipfinding/reader_progress.h"

#include "foundation/format.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

using Step = DezuzaReaderActivity::Step;

// Zero takes the plural, as in "0 parts".
std::string counted(std::int64_t count, const std::string& singular, const std::string& plural) {
  return formatInteger(count) + " " + (count == 1 ? singular : plural);
}

}  // namespace

// Checks grow with the clips: 3 clips give 3 * 500 + 1000 = 2500, and 0 clips count as 1, giving
// 1500. Other requests follow the input: 10000 tokens give 4500 + 2000 = 6500, while 1000 would
// give 2450 and are capped at 1000. The result is never below 1.
std::int64_t DezuzaReaderProgress::expectedAnswerTokens(TranscriptReader::RequestRecord::Kind kind, std::int64_t clips,
                                                        std::int64_t exactInputTokens) {
  if (kind == TranscriptReader::RequestRecord::Kind::openingCheck ||
      kind == TranscriptReader::RequestRecord::Kind::endingCheck) {
    return std::max<std::int64_t>(clips, 1) * 500 + 1000;
  }
  return std::max<std::int64_t>(1, std::min(exactInputTokens * 45 / 100 + 2000, exactInputTokens));
}

// Uses the total number of requests over all episodes to notice a new one. The activity comes back
// unchanged when that total is the same or the latest request is no longer reserved, so the step
// shown moves only for a request still under way.
std::optional<DezuzaReaderActivity> DezuzaReaderProgress::followed(const std::optional<DezuzaReaderActivity>& activity,
                                                                   const TranscriptReader::SectionRecord& section) {
  if (!activity) return activity;
  std::int64_t requests = 0;
  for (const auto& episode : section.episodes) requests += static_cast<std::int64_t>(episode.requests.size());
  if (requests == activity->requests) return activity;
  if (section.episodes.empty() || section.episodes.back().requests.empty()) return activity;
  const TranscriptReader::RequestRecord& latest = section.episodes.back().requests.back();
  if (latest.outcome != TranscriptReader::RequestRecord::Outcome::reserved) return activity;

  // Stays 0 for the kinds that are not checks, whose estimate ignores it.
  std::int64_t clips = 0;
  Step step;
  switch (latest.kind) {
    case TranscriptReader::RequestRecord::Kind::discovery: step = Step::discovery(); break;
    case TranscriptReader::RequestRecord::Kind::formatRetry: step = Step::formatRetry(); break;
    case TranscriptReader::RequestRecord::Kind::correction: step = Step::correction(); break;
    case TranscriptReader::RequestRecord::Kind::openingCheck:
      clips = static_cast<std::int64_t>(section.awaitingOpeningCheck().size());
      step = Step::openingCheck(clips);
      break;
    case TranscriptReader::RequestRecord::Kind::endingCheck:
      clips = static_cast<std::int64_t>(section.awaitingEndingCheck().size());
      step = Step::endingCheck(clips);
      break;
  }
  // Starts from a copy so that the fields not set below carry over.
  DezuzaReaderActivity next = *activity;
  next.step = step;
  next.expectedAnswerTokens = expectedAnswerTokens(latest.kind, clips, section.section.exactInputTokens);
  next.requests = requests;
  return next;
}

DezuzaReaderProgress::UnfinishedReading DezuzaReaderProgress::unfinishedReading(
    const TranscriptReader::Record& record) {
  const auto failed = record.failedSections();
  UnfinishedReading reading;
  reading.parts = static_cast<std::int64_t>(record.sections.size());
  reading.unfinished = static_cast<std::int64_t>(failed.size() + record.pendingSections().size());
  // Narrower than `unfinished`: a section whose discovery was decoded but which is not complete
  // needs no new reading and is not counted.
  reading.unread = std::count_if(record.sections.begin(), record.sections.end(), [](const auto& section) {
    return !section.isComplete() && section.discovery == TranscriptReader::Discovery::neverDecoded();
  });
  reading.reason = record.isCancelled ? "reading was cancelled" : "reading is unfinished";
  // The first failed section's own reason, if it has one, replaces the general wording.
  if (!failed.empty()) {
    if (auto failure = failed.front().failure()) reading.reason = std::move(*failure);
  }
  reading.summary = record.summary();
  return reading;
}

std::string DezuzaReaderProgress::sectionFailureMessage(const TranscriptReader::Record& record) {
  return sectionFailureMessage(unfinishedReading(record));
}

std::string DezuzaReaderProgress::sectionFailureMessage(const UnfinishedReading& reading) {
  const auto& summary = reading.summary;
  const std::int64_t parts = reading.parts;
  const std::int64_t unread = reading.unread;
  const std::int64_t opening = summary.awaitingOpeningCheck;
  // A clip awaiting its opening check is taken to need the ending check as well, so 3 opening and
  // 1 ending give 3.
  const std::int64_t ending = std::max(summary.awaitingEndingCheck, opening);

  // What could not be read, and why.
  const std::string subject =
      parts == 1 ? "The transcript"
                 : formatInteger(reading.unfinished) + " of " + formatInteger(parts) + " parts of the transcript";
  const std::string first = subject + " could not be read (" + reading.reason + ").";

  // What is kept.
  std::string second = summary.clips > 0
                           ? formatInteger(summary.clips) + (summary.clips == 1 ? " clip is" : " clips are") + " kept"
                           : "No clips are kept";
  if (summary.declined >= 1)
    second += ", " + counted(summary.declined, "proposal", "proposals") + " declined by the model";
  if (summary.unresolved >= 1) second += ", " + counted(summary.unresolved, "proposal", "proposals") + " unresolved";
  second += ".";

  // What Retry does.
  const std::string partsPhrase =
      parts == 1 ? "reads it again" : "reads " + counted(unread, "part", "parts") + " again";
  const std::string checkPhrase = opening > 0 ? "opening and ending checks" : "ending check";
  std::string checkNote;
  if (ending >= 1) {
    checkNote = " " + counted(ending, "clip", "clips") + (ending == 1 ? " keeps its" : " keep their") +
                " first proposed " + (opening > 0 ? "start and end" : "end") + " until " +
                (opening > 0 ? "the checks run" : "the ending check runs") + ".";
  }
  // The order of the cases matters: unresolved proposals come first, then no pending checks, then
  // unread parts beside checks, then checks alone. With 5 parts, 1 unread, nothing unresolved, no
  // opening check and 1 ending check, it says "Retry reads 1 part again and runs the ending check
  // for the others." and adds the note on that clip's end.
  std::string third;
  if (summary.unresolved >= 1) {
    third = "Retry " + (unread > 0 ? partsPhrase + ", " : std::string()) +
            "asks the model to correct or decline the unresolved proposals, then checks new clips' starts and ends." +
            checkNote;
  } else if (ending < 1) {
    third = parts == 1 ? "Retry reads it again." : "Retry reads the unfinished parts again.";
  } else if (unread > 0) {
    third = "Retry " + partsPhrase + " and runs the " + checkPhrase + " for the others." + checkNote;
  } else {
    third = "Retry runs only the " + checkPhrase + " again." + checkNote;
  }
  return first + " " + second + " " + third;
}

}  // namespace dedava::dezuza

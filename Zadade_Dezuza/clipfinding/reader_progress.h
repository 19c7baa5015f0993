// What the window learns of a reading in progress and of one that ended
// unfinished: the reader's activity after each committed request (the kind
// of request in flight and the answer size it may take), and the sentences
// that explain an unfinished reading and what Retry will do. Pure functions.
#pragma once

#include "readings/reading_record.h"
#include "session/reader_activity.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dedava::dezuza {

struct DezuzaReaderProgress {
  DezuzaReaderProgress() = delete;

  // The activity after the section record was committed: unchanged when
  // there is none, when the record's request count is the one the activity
  // holds, or when its newest request is not in flight; otherwise with that
  // request's step, expected answer size and the new count.
  static std::optional<DezuzaReaderActivity> followed(const std::optional<DezuzaReaderActivity>& activity,
                                                      const TranscriptReader::SectionRecord& section);

  // The answer tokens a request of the kind may take: for a boundary check
  // of `clips` clips max(clips, 1) × 500 + 1000; for the others
  // max(1, min(t × 45 / 100 + 2000, t)) with t the section's exact input tokens.
  static std::int64_t expectedAnswerTokens(TranscriptReader::RequestRecord::Kind kind, std::int64_t clips,
                                           std::int64_t exactInputTokens);

  // What the explanation of an unfinished reading is made of.
  struct UnfinishedReading {
    std::int64_t parts = 0;       // sections
    std::int64_t unfinished = 0;  // failed and pending sections
    std::int64_t unread = 0;      // unfinished sections never decoded
    std::string reason;           // the first failed section's failure, else why it stopped
    TranscriptReader::ReadingSummary summary;
  };
  static UnfinishedReading unfinishedReading(const TranscriptReader::Record& record);

  // Up to three sentences: what could not be read and why, what is kept,
  // and what Retry will do.
  static std::string sectionFailureMessage(const TranscriptReader::Record& record);
  static std::string sectionFailureMessage(const UnfinishedReading& reading);
};

}  // namespace dedava::dezuza

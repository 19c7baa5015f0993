// Where one recording of the session stands, as the session details list it.
// Derived from the project and the run's processing summaries; compared field
// by field (the order of the details counts).
#pragma once

#include "foundation/uuid.h"
#include "readings/reading_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaSourceReport {
  struct State {
    enum class Kind {
      analyzing,    // `text`: the step the analysis is in
      clipped,      // `momentCount`: the run's clips from the recording
      refused,      // `text`: why the clip reader declined it
      failed,       // `text`
      outdated,     // `momentCount`, and `text`: why its reading is outdated
      clipPending,  // analysed, waiting to be read for clips
      clipping,     // being read for clips
      noSpeech,     // the recording has no speech
    };
    Kind kind = Kind::clipPending;
    std::string text;
    std::int64_t momentCount = 0;

    static State analyzing(std::string detail) { return {Kind::analyzing, std::move(detail), 0}; }
    static State clipped(std::int64_t momentCount) { return {Kind::clipped, {}, momentCount}; }
    static State refused(std::string message) { return {Kind::refused, std::move(message), 0}; }
    static State failed(std::string message) { return {Kind::failed, std::move(message), 0}; }
    static State outdated(std::int64_t momentCount, std::string message) {
      return {Kind::outdated, std::move(message), momentCount};
    }
    static State clipPending() { return {Kind::clipPending, {}, 0}; }
    static State clipping() { return {Kind::clipping, {}, 0}; }
    static State noSpeech() { return {Kind::noSpeech, {}, 0}; }

    // No more work is expected for the recording in this run.
    bool isSettled() const {
      return kind == Kind::clipped || kind == Kind::refused || kind == Kind::failed || kind == Kind::outdated ||
             kind == Kind::noSpeech;
    }
    bool operator==(const State&) const = default;
  };

  Uuid id;  // the recording's source-asset identifier
  std::string displayName;
  State state;
  std::optional<TranscriptReader::ReadingSummary> reading;
  std::vector<std::string> proposalDetails;  // the summary's proposal details, then its repeat details
  bool noSpeakersDetected = false;

  // The state as one text: "2 clips", "1 clip kept. <why>", "finding clips"…;
  // a clipped one adds "; 1 proposal declined by the model" when the model
  // declined any.
  std::string stateText() const;
  // The state text, with the note that lines carry no speaker labels where no
  // speakers were detected (not while analysing, failed or without speech).
  std::string statusText() const;

  bool operator==(const DezuzaSourceReport&) const = default;
};

}  // namespace dedava::dezuza

// Why clip finding could not go on for a recording, in the user's words: the
// text the session shows on a recording whose clipping failed (what() is that
// text). Also the text of a stored reading that no longer fits its recording.
#pragma once

#include "readings/reading_record.h"

#include <stdexcept>
#include <string>

namespace dedava::dezuza {

class ClippingError : public std::runtime_error {
 public:
  enum class Kind {
    manifestCheckpointFailed,   // the package save failed; payload: its message
    transcriptUnavailable,      // payload: the recording's name
    wordTimingsUnavailable,     // payload: the recording's name
    sourceChanged,              // payload: the recording's name
    staleRecord,                // payload: the recording's name
    unknownOlderClipOwnership,  // payload: the recording's name
    outdatedReading,            // payload: the whole message
    projectUnavailable,
    sourceUnavailable,
  };

  static ClippingError manifestCheckpointFailed(const std::string& message);
  static ClippingError transcriptUnavailable(const std::string& name);
  static ClippingError wordTimingsUnavailable(const std::string& name);
  static ClippingError sourceChanged(const std::string& name);
  static ClippingError staleRecord(const std::string& name);
  static ClippingError unknownOlderClipOwnership(const std::string& name);
  static ClippingError outdatedReading(const std::string& message);
  static ClippingError projectUnavailable();
  static ClippingError sourceUnavailable();

  Kind kind() const { return kind_; }
  const std::string& payload() const { return payload_; }
  std::string description() const { return what(); }

  bool operator==(const ClippingError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

  // The text of a stored reading made from other input than the recording
  // now gives: "<name>'s transcript, its speakers or the recorder it plays
  // changed after it was read." when the reader and parameters are today's,
  // else "<name> was read by an earlier version of Zareve Veduri."; then
  // the sentence on what a re-read does.
  static std::string outdatedReadingText(const std::string& name, const TranscriptReader::Record& record,
                                         const TranscriptReader::Parameters& parameters);
  // The same for a reading begun under another serving identity: "<name> was
  // being read with a different AI model setup." when the reader and
  // parameters are today's.
  static std::string otherSetupText(const std::string& name, const TranscriptReader::Record& record,
                                    const TranscriptReader::Parameters& parameters);
  // The closing sentence of every outdated-reading text, with its leading space.
  static constexpr std::string_view rereadSentence =
      " Its clips are kept as they were. Re-read reads it again and replaces the clips you haven't edited; your "
      "own clips, edits and removed clips stay.";
  // " was read by an earlier version of Zareve Veduri."
  static std::string earlierVersionText();

 private:
  ClippingError(Kind kind, std::string payload, const std::string& text);
  Kind kind_;
  std::string payload_;
};

}  // namespace dedava::dezuza

// What a video delivers when its sound comes from a separate recorder: how
// the two recordings pair up and whose speech the video carries. Pure
// functions of the recordings and the project; nothing here changes them.
#pragma once

#include "clipreader/transcript_reader_text.h"
#include "foundation/uuid.h"
#include "project/project.h"
#include "project/source_asset.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

struct DeliveredSpeech {
  DeliveredSpeech() = delete;

  // A video paired with its recorder: video time t is heard at recorder
  // time offset + (1 + driftRate) × t.
  struct Pairing {
    Uuid recorderID;
    double offset = 0;
    double driftRate = 0;
    double recorderDuration = 0;
    bool operator==(const Pairing&) const = default;
  };

  class Failure : public std::runtime_error {
   public:
    enum class Kind { recorderNotInSession, recorderSpeechUnavailable, recorderAudioEndedEarly };
    static Failure recorderNotInSession(const std::string& videoName, const std::string& recorderPath);
    static Failure recorderSpeechUnavailable(const std::string& videoName, const std::string& recorderName,
                                             const std::string& reason);
    static Failure recorderAudioEndedEarly(const std::string& recorderName, double at);
    Kind kind() const { return kind_; }
    std::string description() const { return what(); }

   private:
    Failure(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
  };

  // The video's recorder among the session's recordings; none when the video
  // plays its own sound. Throws Failure or ProductionAudioSourceError.
  static std::optional<Pairing> pairing(const SourceAsset& video, const std::vector<SourceAsset>& recordings);

  // The speakers whose speech the recording carries: a paired video's
  // recorder speakers first, then its own, an unlinked one whose name a
  // recorder speaker also has marked " (camera audio)". Never fails.
  static std::vector<Speaker> speakers(const Uuid& sourceID, const Project& project);
};

namespace TranscriptReader {

// The names the clip reader shows for a recording's speakers.
SpeakerNames speakerNames(const Project& project, const Uuid& sourceID);

}  // namespace TranscriptReader

}  // namespace dedava

// What a video delivers when its sound comes from a separate recorder: how
// the two recordings pair up and whose speech the video carries. Pure
// functions of the recordings and the project; nothing here changes them.
#pragma once

#include "clipreader/transcript_reader_text.h"
#include "foundation/cancellation.h"
#include "foundation/uuid.h"
#include "project/production_audio_source.h"
#include "project/project.h"
#include "project/source_asset.h"
#include "transcript/loudness_envelope.h"
#include "transcript/transcript.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

struct DeliveredSpeech {
  DeliveredSpeech() = delete;

  // A video paired with its recorder: video time t is heard at recorder
  // time offset + (1 + driftRate) × t.
  // A half-open range [lower, upper) of video time.
  struct Stretch {
    double lower = 0;
    double upper = 0;
    bool operator==(const Stretch&) const = default;
  };

  struct Pairing {
    Uuid recorderID;
    double offset = 0;
    double driftRate = 0;
    double recorderDuration = 0;

    // The video time heard at recorder time r.
    double cameraTime(double recorderTime) const { return (recorderTime - offset) / (1 + driftRate); }
    // Where in [0, videoDuration) the recorder runs; none when it runs nowhere.
    std::optional<Stretch> recorderStretch(double videoDuration) const;
    // The parts of [0, videoDuration) the recorder does not cover, in order.
    std::vector<Stretch> cameraStretches(double videoDuration) const;
    bool operator==(const Pairing&) const = default;
  };

  // The recorder of a loudness read: its file, offset and drift, and the
  // length its file states.
  struct Recorder {
    ProductionAudioSource audio;
    double duration = 0;
  };

  // The version tag leading every delivered transcript's generation digest.
  static constexpr std::string_view digestVersion = "delivered-speech-v1";

  class Failure : public std::runtime_error {
   public:
    // unusableTiming: a loudness request whose times or recorder clock are
    // not usable numbers.
    enum class Kind { recorderNotInSession, recorderSpeechUnavailable, recorderAudioEndedEarly, unusableTiming };
    static Failure recorderNotInSession(const std::string& videoName, const std::string& recorderPath);
    static Failure recorderSpeechUnavailable(const std::string& videoName, const std::string& recorderName,
                                             const std::string& reason);
    static Failure recorderAudioEndedEarly(const std::string& recorderName, double at);
    static Failure unusableTiming(const std::string& description);
    Kind kind() const { return kind_; }
    std::string description() const { return what(); }
    bool operator==(const Failure& other) const {
      return kind_ == other.kind_ && description() == other.description();
    }

   private:
    Failure(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
  };

  // The video's recorder among the session's recordings; none when the video
  // plays its own sound. Throws Failure or ProductionAudioSourceError.
  static std::optional<Pairing> pairing(const SourceAsset& video, const std::vector<SourceAsset>& recordings);

  // Why the recorder's words can't be delivered yet; none when they can.
  static std::optional<std::string> unavailableReason(const SourceAsset& recorder);

  // The words the video delivers: the recorder's, mapped into video time,
  // where the recorder runs and the camera's own elsewhere, renumbered in
  // time order, with the coverage of both moved onto the video's timeline.
  static Transcript transcript(const Transcript& camera, const Transcript& recorder, const Pairing& pairing,
                               double videoDuration);

  // The loudness the video delivers over the frames of [coverLower,
  // coverUpper]: the recorder's sound read at the mapped times inside its
  // stretch, the camera file's elsewhere (silence, -120 dB, where the camera
  // file holds no sound at all). A recorder whose sound ends short of its
  // stated length by no more than its codec's delay and padding
  // (AudioStreamEdges) reaches it: the camera's sound follows from there.
  // Throws Failure (recorderAudioEndedEarly, unusableTiming), FFmpegError and
  // CancelledError.
  static LoudnessEnvelope loudness(const std::filesystem::path& cameraURL, double videoDuration,
                                   const std::optional<Recorder>& recorder, double coverLower, double coverUpper,
                                   double chunkSeconds, const TaskContext& context = {});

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

// A transcription engine that needs no model and no helper program: it plays
// back a canned transcript, repeated or cut to the recording's length, after
// the usual stage notices and progress steps, or fails with a canned error.
// Used in place of the speech transcriber when mocks are on.
#pragma once

#include "transcription/media_transcribing.h"

#include <exception>

namespace dedava {

class MockTranscriber final : public MediaTranscribing {
 public:
  static constexpr std::string_view typeName = "DedavaCore.MockTranscriber";

  // Five segments over 0-34 s, language "en", model "mock", words spread evenly.
  static const Transcript& defaultTranscript();

  explicit MockTranscriber(Transcript transcript = defaultTranscript(), std::exception_ptr failureError = nullptr);

  const Transcript& transcript() const { return transcript_; }
  const std::exception_ptr& failureError() const { return failureError_; }

  using MediaTranscribing::transcribe;
  // Notices loadingModel and transcribing(0), progress 0, 0.25, 0.5, 0.75, 1,
  // then the failure error when there is one, else the transcript fitted to
  // the file's duration.
  Transcript transcribe(const MediaFile& file, const LifecycleCallback& lifecycle, const ProgressCallback& progress,
                        const TaskContext& task) override;
  void releaseResources() override {}

  // Repeats the segments (renumbered from 0, words shifted) until the
  // duration is filled, the last one cut at it. A duration that is not finite
  // leaves the transcript unchanged; one of 0 or less leaves no segments.
  static Transcript tile(const Transcript& transcript, double duration);
  // Drops what starts at or after the duration and cuts what runs past it; a
  // duration that is not a positive finite number leaves no segments.
  static Transcript trim(const Transcript& transcript, double duration);
  // Evenly timed words for the text's whitespace-separated pieces, probability 0.95.
  static std::vector<TranscriptWord> synthesizeWords(std::string_view text, double start, double end);

 private:
  Transcript transcript_;
  std::exception_ptr failureError_;
};

}  // namespace dedava

// The recognition details the speech-LM engine returns with each request:
// word-timestamp alignment status, timed words (also grouped by speaker),
// diarization segments and warnings. The recognizer library completes this
// record with its own fields; word timestamping writes the ones below.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace murmo_speech::asr {

struct SpeechLmWord {
  std::string text;
  std::string display;  // empty when equal to text
  bool attached = false;
  std::int32_t index = 0;
  double start = 0.0;
  double end = 0.0;
  std::int32_t speaker = 0;
  std::int32_t diarized_speaker = -1;
  float speaker_probability = -1.0f;
};

struct SpeechLmDiarizationSegment {
  std::int32_t speaker = 0;
  double start = 0.0;
  double end = 0.0;
};

struct SpeechLmDetails {
  std::string alignment_status;          // "aligned" or "unavailable"
  std::string alignment_model;
  std::string alignment_failure_reason;  // status code when unavailable
  double ctc_frame_seconds = 0.0;
  std::vector<SpeechLmWord> words;
  std::int32_t unaligned_word_count = 0;
  std::map<std::string, std::vector<SpeechLmWord>> words_by_speaker;
  std::vector<SpeechLmDiarizationSegment> diarization_segments;
  double diarization_frame_seconds = 0.0;
  std::vector<std::string> warnings;
};

}  // namespace murmo_speech::asr

// The recognition details the speech-LM backend returns with each result,
// shared by engine, backend and caller: the answer text and its language,
// token usage, and what word timestamping wrote (alignment status, timed
// words, also grouped by speaker, speaker segments and warnings).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace murmo_speech::asr {

// One word that received a time from the word-timestamp stage.
struct AlignedWord {
  std::string word;     // as split from the speaker-tagged transcript
  std::string written;  // written form, empty when there is none (or equal to word)
  bool no_space_before = false;
  std::int32_t index = 0;  // position in the transcript
  double start = 0.0;      // seconds, three decimals
  double end = 0.0;
  std::int32_t speaker = -1;            // the stream's speaker number, negative for none
  std::int32_t diarized_speaker = -1;   // -1 when none
  float speaker_probability = -1.0f;    // -1 when not available
};

// One stretch of one speaker, in seconds.
struct SpeakerSegment {
  std::int32_t speaker = 0;
  double start = 0.0;
  double end = 0.0;
};

struct SpeechLmDetails {
  std::string text;
  std::string language;
  std::string task = "transcribe";
  std::string model = "llm";
  double duration = 0.0;
  bool word_timestamps = false;
  // "aligned", or why not: "unavailable" with the status code in
  // alignment_failure ("empty_transcript", "ctc_evidence_unavailable",
  // "ctc_alignment_failed"); empty before any alignment.
  std::string alignment_status;
  std::string alignment_model;  // the CTC adapter's name when aligned
  std::string alignment_failure;
  double ctc_frame_seconds = 0.0;
  std::vector<AlignedWord> words;  // in time order
  std::int32_t unaligned_words = 0;
  std::map<std::string, std::vector<AlignedWord>> words_by_speaker;
  std::vector<SpeakerSegment> speaker_segments;
  double segment_frame_seconds = 0.0;  // frames the segments were cut from
  std::vector<std::string> warnings;
  std::int32_t prompt_tokens = 0;
  std::int32_t audio_tokens = 0;
  std::int32_t completion_tokens = 0;
};

}  // namespace murmo_speech::asr

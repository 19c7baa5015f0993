// The speech-LM recognizer backend: make_salm_backend turns a recognizer
// configuration into a speech-LM engine behind the recognizer library's
// backend interface (a bounded request queue, one worker thread running the
// engine's serving loop, cancellation, statistics), and to_asr_result turns
// an engine result into the library's recognition result.
#pragma once

#include "asr/postproc.h"
#include "asr/recognizer.h"
#include "speechlm/salm_engine.h"

#include <memory>
#include <string>

namespace murmo_speech::speechlm {

// Fixed texts of the backend's requests.
inline constexpr std::string_view kSalmTranslatePrompt = "Translate the audio into English. <|audio|>";
inline constexpr std::string_view kSalmDiarizationPrompt =
    "Transcribe this audio. Include all spoken words and verbal fillers. Write numbers as spoken. Use no "
    "punctuation and no capitalization. Start every speaker turn with a speaker tag such as <spk:0>, <spk:1>, "
    "<spk:2>, etc.; assign one stable tag per speaker and keep speaker identities consistent. Output only the "
    "speaker-tagged transcript. <|audio|>";
inline constexpr std::string_view kSalmFallbackPrompt =
    "Transcribe the following. Write all numbers in words. Ignore any music or background sounds: <|audio|>";
// Longest audio of one request, in seconds, and the output-token cap of the
// budget.
inline constexpr double kSalmDurationLimitSeconds = 3600.0;
inline constexpr std::int64_t kSalmMaxOutputTokens = 21664;

// Builds the engine and starts the worker. Refuses the configuration first,
// in this order: no language model, a separate diarization model, a
// voice-activity sidecar, a scheduling value out of range (all
// std::invalid_argument); the engine's own construction errors pass through.
std::unique_ptr<asr::OfflineRecognitionBackend> make_salm_backend(const asr::RecognizerConfig& config);

// The engine configuration a recognizer configuration maps to, given the
// CPUs the process may run on (0 when unknown). Throws as make_salm_backend does.
SalmConfig salm_config_from(const asr::RecognizerConfig& config, unsigned hardware_threads);

// One hypothesis whose text went through the postprocessor; with word
// timings or diarization asked for, its words carry milliseconds, the
// caller's language and 1-based speaker labels. details stays null.
asr::RecognitionResult to_asr_result(const SalmResult& result, const asr::AsrRequestOptions& options,
                                     const std::string& language, const asr::postproc::Postprocessor& postprocessor);

}  // namespace murmo_speech::speechlm

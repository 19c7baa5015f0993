// The speech helper's reply to a chat-completions request: the response text
// with its tags, the completion-token count and the timed words with the
// verdict of their alignment; and the JSON error bodies.
#pragma once

#include "asr/recognizer.h"

#include <string>

namespace murmo_speech::server {

// timestamps_available: whether the encoder file carries the CTC timestamp
// head; without it the verdict is "unavailable".
std::string completion_reply(const asr::RecognitionResult& result, bool timestamps_available);

// {"error": {"message": ..., "type": ...}}
std::string error_reply(const std::string& message, const std::string& type);

}  // namespace murmo_speech::server

/*
 * Builds the JSON bodies that answer a chat-completions request. completion_reply takes text and
 * token counts from the speech-model details where present, takes the timed words from the first
 * hypothesis, and adds the verdict from alignment_verdict. error_reply wraps a message and its
 * type. Both replace invalid UTF-8 when serialising, since the library's default would throw.
 */
#include "server/completion_reply.h"

#include <nlohmann/json.hpp>

namespace murmo_speech::server {

namespace {

using Json = nlohmann::json;

Json alignment_verdict(const asr::SpeechLmDetails* details, bool timestamps_available) {
  if (!timestamps_available) return {{"status", "unavailable"}, {"failure_reason", "no_ctc_timestamp_head"}};
  const std::string status = details != nullptr ? details->alignment_status : std::string();
  const std::string failure = details != nullptr ? details->alignment_failure : std::string();
  Json verdict = {{"status", status.empty() ? "unavailable" : status}};
  verdict["failure_reason"] = failure.empty() ? Json(nullptr) : Json(failure);
  // Runs last to override the null set above: with neither status nor failure the reason becomes
  // "no_alignment". A status without a failure keeps null, and a failure without a status keeps
  // its own text under "unavailable".
  if (status.empty() && failure.empty()) verdict["failure_reason"] = "no_alignment";
  return verdict;
}

}  // namespace

std::string completion_reply(const asr::RecognitionResult& result, bool timestamps_available) {
  const asr::SpeechLmDetails* details = result.details.get();
  std::string text;
  if (details != nullptr) {
    text = details->text;
  } else if (!result.hypotheses.empty()) {
    text = result.hypotheses.front().text;
  }
  Json words = Json::array();
  if (!result.hypotheses.empty()) {
    for (const asr::RecognizedWord& word : result.hypotheses.front().words) {
      // Dividing by 1000.0 keeps the fraction: 1250 ms becomes 1.25 s.
      words.push_back({{"word", word.text}, {"start", word.start_ms / 1000.0}, {"end", word.end_ms / 1000.0}});
    }
  }
  const Json reply = {
      {"object", "chat.completion"},
      {"model", "salm"},
      {"choices", Json::array({{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", text}}},
                                {"finish_reason", "stop"}}})},
      {"usage",
       {{"prompt_tokens", details != nullptr ? details->prompt_tokens : 0},
        {"completion_tokens", details != nullptr ? details->completion_tokens : 0}}},
      {"transcription",
       {{"words", words}, {"word_timestamp_alignment", alignment_verdict(details, timestamps_available)}}},
  };
  // An indent of -1 puts the whole reply on one line.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string error_reply(const std::string& message, const std::string& type) {
  return Json{{"error", {{"message", message}, {"type", type}}}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace murmo_speech::server

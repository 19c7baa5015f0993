// Asking a running speech helper to read one window, and reading its reply
// strictly into a NemotronReading.
#include "transcription/nemotron_speech_server.h"

#include "foundation/base64.h"
#include "foundation/core_log.h"
#include "foundation/http_client.h"
#include "foundation/json_codec.h"
#include "foundation/loopback_listener.h"
#include "foundation/unicode_text.h"
#include "foundation/utf8_text.h"
#include "media/mapped_float_wav.h"
#include "transcription/speech_reply_text.h"

#include <cmath>

namespace dedava {

namespace {

// The error message carries a short head of the reply, while the log gets a much longer one.
constexpr std::size_t kDetailBytes = 300;
constexpr std::size_t kLoggedBodyBytes = 20000;
constexpr std::size_t kLoggedTextCharacters = 2000;

// The cut is made in bytes and may split a character: after 299 ASCII bytes, a two-byte character
// loses its second half at 300. Replacing invalid UTF-8 after the cut keeps the result valid text.
std::string headOf(std::string_view bytes, std::size_t count) {
  return replacingInvalidUtf8(bytes.substr(0, std::min(count, bytes.size())));
}

// Logs and returns the error instead of throwing it, so call sites read "throw unreadable(body)"
// and the compiler sees that control ends there.
SpeechRecognizerError unreadable(std::string_view body) {
  CoreLog::error("NemotronSpeechServer: unreadable reply: " + CoreLog::escaped(headOf(body, kLoggedBodyBytes)));
  return SpeechRecognizerError("unreadable reply: " + headOf(body, kDetailBytes));
}

// Returns null both for a value that is no object and for an absent name, so lookups can be
// chained. The pointer reaches into the given object and is valid only while that object lives
// unchanged.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// "choices"[0]."message"."content", when every step is there.
std::optional<std::string> replyText(const Json& body) {
  const Json* choices = member(body, "choices");
  if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return std::nullopt;
  const Json* message = member((*choices)[0], "message");
  const Json* content = message ? member(*message, "content") : nullptr;
  if (!content || !content->is_string()) return std::nullopt;
  return content->get<std::string>();
}

// One malformed entry rejects the whole reply, since dropping it would hide a gap in the timing. A
// well-formed entry whose word is blank after trimming is merely skipped.
std::vector<NemotronReading::Word> keptWords(const Json& words, std::string_view body) {
  std::vector<NemotronReading::Word> kept;
  for (const Json& element : words) {
    const Json* word = member(element, "word");
    const Json* start = member(element, "start");
    const Json* end = member(element, "end");
    if (!word || !word->is_string() || !start || !start->is_number() || !end || !end->is_number()) {
      throw unreadable(body);
    }
    const double startSeconds = start->get<double>();
    const double endSeconds = end->get<double>();
    if (!std::isfinite(startSeconds) || !std::isfinite(endSeconds)) throw unreadable(body);
    const std::string text(unicode_text::trimmedWhitespace(word->get_ref<const std::string&>()));
    if (text.empty()) continue;
    kept.push_back({text, std::max(startSeconds, 0.0), std::max(endSeconds, startSeconds)});
  }
  return kept;
}

// Why the helper's timing cannot be used, or none when it is aligned.
std::string alignmentVerdict(const Json& transcription) {
  const Json* alignment = member(transcription, "word_timestamp_alignment");
  const Json* status = alignment ? member(*alignment, "status") : nullptr;
  // A status "failed" with the reason "too short" gives "alignment failed (too short)"; without a
  // usable status the text is "alignment missing".
  std::string verdict = "alignment " + (status && status->is_string() ? status->get<std::string>() : "missing");
  const Json* reason = alignment ? member(*alignment, "failure_reason") : nullptr;
  if (reason && reason->is_string()) verdict += " (" + reason->get<std::string>() + ")";
  return verdict;
}

void logUnaligned(const std::string& why, std::string_view text) {
  const auto boundaries = unicode_text::characterBoundaries(text);
  // The limit counts characters, not bytes: boundaries[2000] is the byte offset where the first
  // 2000 characters end, so the cut never splits one. Shorter text is logged whole.
  const std::size_t cut = boundaries.size() > kLoggedTextCharacters ? boundaries[kLoggedTextCharacters] : text.size();
  CoreLog::error("NemotronSpeechServer: unaligned reply, " + why + ": " + CoreLog::escaped(text.substr(0, cut)));
}

}  // namespace

std::int64_t NemotronReading::replyBudget(double seconds) {
  // 30 seconds give 6 * 30 + 24 = 204, and 0.1 seconds give 1 + 24 = 25. Zero, negative and NaN
  // lengths all fail the comparison below and give 24.
  const double budget = std::ceil(6 * seconds) + 24;
  return budget > 24 ? static_cast<std::int64_t>(budget) : 24;
}

// Packs the samples as a WAV file in base64 and puts them before the instruction in a single user
// message. Word timestamps must be asked for because parse() rejects a reply without a word list.
std::string NemotronSpeechServer::requestBody(std::span<const float> samples, const std::string& instruction) {
  const Json audio = {{"data", base64Encode(MappedFloatWAV::floatWAV(samples))}, {"format", "wav"}};
  const Json content = Json::array({
      Json{{"type", "input_audio"}, {"input_audio", audio}},
      Json{{"type", "text"}, {"text", instruction}},
  });
  const Json body = {
      {"model", "salm"},
      {"temperature", 0},
      {"word_timestamps", true},
      {"messages", Json::array({Json{{"role", "user"}, {"content", content}}})},
  };
  return dumpJsonCompact(body);
}

NemotronReading NemotronSpeechServer::transcribe(std::span<const float> samples, const std::string& instruction,
                                                 const TaskContext& task) {
  // Held until the reply is parsed, which is what keeps requests one at a time. stop() does not
  // take this mutex, so it can interrupt the holder.
  std::lock_guard lock(requestMutex_);
  const SpeechRecognizerError stoppedError{std::string(stoppedText)};
  // Tested after the lock is taken, because the server may have been stopped while this call
  // waited its turn.
  if (stopped_) throw stoppedError;
  task.checkCancellation();
  // The body holds the audio and the header the key, so a port known to be held by another program
  // is refused before either is sent.
  requireOwnPort();
  // The request ends early when the caller or the server's stop asks.
  std::stop_source requestStop;
  // A stop callback runs at once if its source was already stopped, so a stop arriving after the
  // checks above is not lost. Both callbacks are declared after requestStop and so are destroyed
  // before it.
  std::stop_callback byCaller(task.stopToken, [&] { requestStop.request_stop(); });
  std::stop_callback byStop(stopRequests_.get_token(), [&] { requestStop.request_stop(); });

  HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port_) + "/v1/chat/completions";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key_}};
  request.body = requestBody(samples, instruction);
  request.totalTimeout = timing_.requestTimeout;

  HttpResponse response;
  try {
    response = performHttp(request, requestStop.get_token());
  } catch (const HttpError& failure) {
    // A stop of the server wins over whatever the cut-short request says.
    if (stopped_) throw stoppedError;
    // The caller's own cancellation passes through unchanged; other transport failures become
    // recognizer errors.
    if (failure.kind() == HttpFailureKind::cancelled) throw;
    throw SpeechRecognizerError("no reply from its server (" + std::string(failure.what()) + ")");
  }
  // A stop can coincide with a complete reply; that reply is discarded so that a stopped server
  // always gives the same error.
  if (stopped_) throw stoppedError;
  if (response.status != 200) {
    throw SpeechRecognizerError("its server refused a request: " + headOf(response.body, kDetailBytes));
  }
  return parse(response.body);
}

// Checks the structure first, then the token count, then whether there is speech at all, and last
// the timing. Structural faults throw, while unusable timing still returns a reading, with
// unaligned set and no words.
NemotronReading NemotronSpeechServer::parse(std::string_view body) {
  Json json;
  try {
    json = parseJson(body, JsonPath("speech reply"));
  } catch (const std::exception&) {
    throw unreadable(body);
  }
  const Json* transcription = member(json, "transcription");
  const Json* words = transcription ? member(*transcription, "words") : nullptr;
  if (!json.is_object() || !transcription || !transcription->is_object() || !words || !words->is_array()) {
    throw unreadable(body);
  }
  const std::optional<std::string> reply = replyText(json);

  NemotronReading reading;
  const Json* usage = member(json, "usage");
  const Json* completionTokens = usage ? member(*usage, "completion_tokens") : nullptr;
  if (completionTokens && completionTokens->is_number_integer()) {
    reading.completionTokens = completionTokens->get<std::int64_t>();
  } else if (!(reply && reply->empty() && words->empty())) {
    throw unreadable(body);
  }

  // Runs before the test for silence, so malformed word entries are rejected even when the text
  // holds no speech.
  auto kept = keptWords(*words, body);
  const std::string text = reply.value_or("");
  reading.speakerTags = speech_reply_text::distinctSpeakerTags(text);
  // Without letters or digits outside the tags and without timed words, the window counts as
  // silent: the speaker tags are kept and unaligned stays unset.
  if (!speech_reply_text::hasAlphanumeric(speech_reply_text::replacingTags(text)) && kept.empty()) return reading;

  const Json* alignment = member(*transcription, "word_timestamp_alignment");
  const Json* status = alignment ? member(*alignment, "status") : nullptr;
  if (status && status->is_string() && status->get_ref<const std::string&>() == "aligned") {
    // An "aligned" status is not enough; the timed words must also follow the reply text, or the
    // reading is marked unaligned.
    if (auto matched = wordsMatching(text, kept)) {
      reading.words = std::move(*matched);
      return reading;
    }
    reading.unaligned = "words don't follow the text";
  } else {
    reading.unaligned = alignmentVerdict(*transcription);
  }
  logUnaligned(*reading.unaligned, text);
  return reading;
}

}  // namespace dedava

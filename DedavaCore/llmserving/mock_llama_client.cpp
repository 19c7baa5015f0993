/*
 * Answers language-model requests from canned texts or by rewriting the request's own text.
 * complete() records the call, lets kindOf() sort it by system prompt and answer schema, holds or
 * delays it, and then picks the answer. One mutex guards the settings and the records; it is
 * released before any waiting, so other threads can change settings or read the log while a
 * request sleeps.
 */
#include "llmserving/mock_llama_client.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/json_codec.h"

#include <algorithm>
#include <chrono>
#include <regex>

namespace dedava {

namespace {

// Code points of UTF-8 text.
std::int64_t characterCount(const std::string& text) {
  std::int64_t count = 0;
  // Bytes of the form 10xxxxxx continue a code point and are not counted, so a two-byte letter
  // adds 1.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// One piece per matching line, in order; "." never crosses a line.
std::string keepEvery(const std::string& checkTurn, const std::string& verb, const std::string& key) {
  // The three escaped bytes are the UTF-8 dash of the check lines. The quote is captured as the
  // JSON text shown and pasted back unchanged, so it must not be escaped again. A line ending in
  // "opens U12 quote "Hi"" for clip 3 gives {"clip":3,"opening":{"unit":"U12","quote":"Hi"}}.
  static const std::regex opens("CLIP (\\d+): .* \xE2\x80\x94 opens (U\\d+) quote (.*)");
  static const std::regex ends("CLIP (\\d+): .* \xE2\x80\x94 ends (U\\d+) quote (.*)");
  const std::regex& pattern = verb == "opens" ? opens : ends;
  std::string pieces;
  std::size_t start = 0;
  // After the last line, start becomes size + 1 and ends the loop. An empty text is looked at
  // once, as one empty line, and yields an empty "clips" array.
  while (start <= checkTurn.size()) {
    std::size_t end = checkTurn.find('\n', start);
    if (end == std::string::npos) end = checkTurn.size();
    std::smatch match;
    const std::string line = checkTurn.substr(start, end - start);
    if (std::regex_match(line, match, pattern)) {
      if (!pieces.empty()) pieces += ",";
      pieces += "{\"clip\":" + match[1].str() + ",\"" + key + "\":{\"unit\":\"" + match[2].str() +
                "\",\"quote\":" + match[3].str() + "}}";
    }
    start = end + 1;
  }
  return "{\"clips\":[" + pieces + "]}";
}

// The one property an answer schema asks for ("order" or "merge"), with the
// array's fixed length where it has one; none for any other schema.
struct OrderingAnswer {
  std::string key;
  std::optional<std::int64_t> count;
};
std::optional<OrderingAnswer> orderingAnswer(const std::optional<LlamaJSONSchema>& schema) {
  if (!schema) return std::nullopt;
  // A payload that does not parse or has no "properties" throws, and the request then counts as no
  // ordering instead of failing.
  try {
    const Json document = parseJson(schema->payload);
    const Json& properties = document.at("properties");
    if (!properties.is_object() || properties.size() != 1) return std::nullopt;
    const std::string key = properties.begin().key();
    if (key != "order" && key != "merge") return std::nullopt;
    const Json& array = properties.begin().value();
    if (array.value("type", "") != "array") return std::nullopt;
    OrderingAnswer answer{key, std::nullopt};
    if (array.contains("minItems")) answer.count = array.at("minItems").get<std::int64_t>();
    return answer;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An ordering's answer that keeps the excerpts in the order shown: the
// labels C0, C1, ... as they follow one another in the user turn, or for a
// merge group A's choices (as many as its line lists) before group B's.
std::string keepShownOrder(const OrderingAnswer& answer, const std::string& userTurn) {
  std::vector<std::string> pieces;
  if (answer.key == "order") {
    // Counting stops at the first label that is missing: with C0, C1 and C3 shown, the answer
    // lists C0 and C1. The closing bracket keeps C1 from matching C10.
    for (std::size_t i = 0; userTurn.find("\n[C" + std::to_string(i) + "]\nTITLE: ") != std::string::npos; ++i) {
      pieces.push_back("\"C" + std::to_string(i) + "\"");
    }
  } else {
    // Without "minItems" in the schema the count is 0 and a merge is answered with an empty array.
    const std::int64_t count = answer.count.value_or(0);
    std::int64_t groupA = 0;
    const std::size_t line = userTurn.find("\nA: ");
    if (line != std::string::npos) {
      // The search starts behind the marker's own line break, which would otherwise be found
      // again.
      const std::size_t end = userTurn.find('\n', line + 1);
      const std::string labels = userTurn.substr(line + 4, end == std::string::npos ? std::string::npos : end - line - 4);
      // Choices are the commas plus one: "A0, A1, A2" gives 3, so a count of 5 is answered A, A,
      // A, B, B. An empty list leaves 0 and every choice goes to B.
      if (!labels.empty()) groupA = 1 + static_cast<std::int64_t>(std::count(labels.begin(), labels.end(), ','));
    }
    for (std::int64_t i = 0; i < count; ++i) pieces.push_back(i < groupA ? "\"A\"" : "\"B\"");
  }
  std::string joined;
  for (const auto& piece : pieces) joined += (joined.empty() ? "" : ",") + piece;
  return "{\"" + answer.key + "\":[" + joined + "]}";
}

}  // namespace

MockLlamaClient::MockLlamaClient(CheckPrompts checkPrompts, std::optional<std::string> cannedResponseJSON)
    : checkPrompts_(std::move(checkPrompts)), cannedResponseJSON_(std::move(cannedResponseJSON)) {}

// The getters return copies made under the lock, so a later setter or request cannot change what
// the caller holds.
std::optional<std::string> MockLlamaClient::cannedResponseJSON() const {
  std::lock_guard lock(mutex_);
  return cannedResponseJSON_;
}
void MockLlamaClient::setCannedResponse(std::optional<std::string> json) {
  std::lock_guard lock(mutex_);
  cannedResponseJSON_ = std::move(json);
}
std::optional<std::string> MockLlamaClient::cannedEndingCheckJSON() const {
  std::lock_guard lock(mutex_);
  return cannedEndingCheckJSON_;
}
void MockLlamaClient::setCannedEndingCheckResponse(std::optional<std::string> json) {
  std::lock_guard lock(mutex_);
  cannedEndingCheckJSON_ = std::move(json);
}
std::optional<std::string> MockLlamaClient::cannedOpeningCheckJSON() const {
  std::lock_guard lock(mutex_);
  return cannedOpeningCheckJSON_;
}
void MockLlamaClient::setCannedOpeningCheckResponse(std::optional<std::string> json) {
  std::lock_guard lock(mutex_);
  cannedOpeningCheckJSON_ = std::move(json);
}
void MockLlamaClient::setCompletionDelay(std::uint64_t nanoseconds) {
  std::lock_guard lock(mutex_);
  completionDelayNanoseconds_ = nanoseconds;
}

std::vector<std::int64_t> MockLlamaClient::observedDrawGenerations() const {
  std::lock_guard lock(mutex_);
  return observedDrawGenerations_;
}
std::size_t MockLlamaClient::completeCalls() const {
  std::lock_guard lock(mutex_);
  // complete() appends one draw generation per call, so the length of that list is the number of
  // calls.
  return observedDrawGenerations_.size();
}
std::vector<LlamaMessage> MockLlamaClient::lastCompletionMessages() const {
  std::lock_guard lock(mutex_);
  return lastCompletionMessages_;
}
std::vector<std::vector<LlamaMessage>> MockLlamaClient::completionMessageLog() const {
  std::lock_guard lock(mutex_);
  return completionMessageLog_;
}

bool MockLlamaClient::health(const TaskContext&) { return true; }

LLMServingIdentity MockLlamaClient::servingIdentity(const TaskContext&) {
  // Composed anew for each call, so it follows the configured context size and throws when that is
  // not valid.
  return offlineDoubleServingIdentity(servedModelName);
}

std::string MockLlamaClient::keepEveryOpening(const std::string& checkTurn) {
  return keepEvery(checkTurn, "opens", "opening");
}

std::string MockLlamaClient::keepEveryEnding(const std::string& checkTurn) {
  return keepEvery(checkTurn, "ends", "ending");
}

std::string_view MockLlamaClient::toString(RequestKind kind) {
  switch (kind) {
    case RequestKind::reading: return "reading";
    case RequestKind::openingCheck: return "opening-check";
    case RequestKind::endingCheck: return "ending-check";
    case RequestKind::ordering: return "ordering";
  }
  return "reading";
}

std::optional<MockLlamaClient::RequestKind> MockLlamaClient::heldKindFromText(std::string_view text) {
  for (const auto kind : {RequestKind::reading, RequestKind::openingCheck, RequestKind::endingCheck,
                          RequestKind::ordering}) {
    // Comparing with toString() keeps the accepted texts equal to the names written to the log.
    if (text == toString(kind)) return kind;
  }
  return std::nullopt;
}

std::string MockLlamaClient::heldLogLine(RequestKind kind) {
  return "Mock language model: the " + std::string(toString(kind)) + " request waits for its stop";
}

void MockLlamaClient::holdRequests(std::optional<RequestKind> kind) {
  std::lock_guard lock(mutex_);
  // Affects later calls only: complete() copies the kind on entry, so a request already waiting is
  // not released by a change here.
  heldKind_ = kind;
}

MockLlamaClient::RequestKind MockLlamaClient::kindOf(const LlamaCompletionRequest& request) const {
  const auto& messages = request.messages;
  auto opensWith = [&](const std::string& prompt) {
    // An empty configured prompt matches nothing; otherwise it would claim requests whose first
    // message is empty.
    return !prompt.empty() && !messages.empty() && messages.front().content == prompt;
  };
  if (opensWith(checkPrompts_.openingCheckSystemPrompt)) return RequestKind::openingCheck;
  if (opensWith(checkPrompts_.endingCheckSystemPrompt)) return RequestKind::endingCheck;
  // Two messages are required because complete() reads the ordering's excerpts from messages[1].
  if (orderingAnswer(request.jsonSchema) && messages.size() >= 2) return RequestKind::ordering;
  return RequestKind::reading;
}

LlamaCompletionResult MockLlamaClient::complete(const TaskContext& task, const LlamaCompletionRequest& request) {
  std::uint64_t delay = 0;
  std::optional<RequestKind> held;
  std::optional<std::string> canned, cannedOpening, cannedEnding;
  {
    // Recording comes before any wait, so a held or stopped request still shows in the log.
    std::lock_guard lock(mutex_);
    observedDrawGenerations_.push_back(task.drawGeneration);
    lastCompletionMessages_ = request.messages;
    completionMessageLog_.push_back(request.messages);
    delay = completionDelayNanoseconds_;
    held = heldKind_;
  }
  const RequestKind kind = kindOf(request);
  // An empty optional equals no kind, so nothing is held by default.
  if (held == kind) {
    CoreLog::info(heldLogLine(kind));
    // The sleep returns false once the task is stopped; until then the loop begins another hour,
    // and the only way out is CancelledError.
    while (cancellableSleep(std::chrono::hours(1), task.stopToken)) {
    }
    throw CancelledError();
  }
  if (delay != 0 && !cancellableSleep(std::chrono::nanoseconds(delay), task.stopToken)) throw CancelledError();
  {
    // The canned texts are read after the delay, so one set while the request slept is used for
    // it. The delay and the held kind were fixed on entry.
    std::lock_guard lock(mutex_);
    canned = cannedResponseJSON_;
    cannedOpening = cannedOpeningCheckJSON_;
    cannedEnding = cannedEndingCheckJSON_;
  }
  const auto& messages = request.messages;
  std::optional<std::string> answer;
  switch (kind) {
    case RequestKind::openingCheck:
      // kindOf() matched the first message to get here, so back() has an element to return.
      answer = cannedOpening ? *cannedOpening : keepEveryOpening(messages.back().content);
      break;
    case RequestKind::endingCheck:
      answer = cannedEnding ? *cannedEnding : keepEveryEnding(messages.back().content);
      break;
    case RequestKind::ordering:
      // The schema is parsed a second time; kindOf() has already found an ordering in it, so the
      // optional holds a value.
      answer = keepShownOrder(*orderingAnswer(request.jsonSchema), messages[1].content);
      break;
    case RequestKind::reading:
      // Stays empty when no canned answer is set, which leads to the fixed error object at the
      // end.
      answer = canned;
      break;
  }
  if (answer) {
    // A quarter of the answer's characters, rounded down, is reported: 10 characters give 2. The
    // prompt count is 0 here.
    return LlamaCompletionResult{*answer, std::nullopt, 0, characterCount(*answer) / 4, "stop"};
  }
  std::int64_t promptTokens = 0;
  // Walks backwards to the last user turn, whose length alone sets the prompt count; without a
  // user turn it stays 0.
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (message->role == "user") {
      promptTokens = characterCount(message->content) / 4;
      break;
    }
  }
  return LlamaCompletionResult{unrecognizedRequestAnswer, std::nullopt, promptTokens, 8, "stop"};
}

}  // namespace dedava

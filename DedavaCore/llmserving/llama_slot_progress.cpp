/*
 * Turns the JSON reply of GET /slots into a list of slots and decides from successive lists
 * whether one request has stalled. fromSlotsJSON checks the reply and hands its entries to parse;
 * ownSlots then picks out the slots whose token counts fit the request. LlamaSlotStallWatch keeps
 * the last watched list and two clock readings between calls, so its caller must feed it tables
 * and failures in time order, from one thread at a time.
 */
#include "llmserving/llama_slot_progress.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

constexpr const char* kNotAnArray = "GET /slots did not return a JSON array of slots";

// A missing member (null pointer) counts as no integer, so callers can test a lookup result
// directly. The JSON library stores non-negative numbers as unsigned, hence the upper bound:
// 9223372036854775807 passes, 9223372036854775808 does not, and a later get<std::int64_t>() cannot
// wrap.
bool isInteger(const Json* value) {
  if (value == nullptr) return false;
  if (value->is_number_integer() && !value->is_number_unsigned()) return true;
  return value->is_number_unsigned() &&
         value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Sorted so that the error text does not depend on the order of keys in the reply.
std::string sortedKeys(const Json& entry) {
  std::vector<std::string> keys;
  for (const auto& item : entry.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (const auto& key : keys) {
    if (!joined.empty()) joined += ',';
    joined += key;
  }
  return joined;
}

}  // namespace

std::optional<LlamaSlotProgress::Slot> LlamaSlotProgress::parse(const Json& entry) {
  const Json* id = member(entry, "id");
  const Json* processing = member(entry, "is_processing");
  // An idle slot that carries none of the three task members has nothing to watch and is skipped.
  // An idle slot with even one of them falls through to the strict check below and must then be
  // complete.
  if (isInteger(id) && processing != nullptr && processing->is_boolean() && !processing->get<bool>() &&
      !entry.contains("id_task") && !entry.contains("n_prompt_tokens_processed") && !entry.contains("next_token")) {
    return std::nullopt;
  }
  const Json* task = member(entry, "id_task");
  const Json* processed = member(entry, "n_prompt_tokens_processed");
  const Json* next = member(entry, "next_token");
  const Json* decoded = nullptr;
  // The elements must be objects before member() looks inside the first one. Another shape leaves
  // decoded null, which the check below turns into an error.
  if (next != nullptr && next->is_array() && !next->empty() &&
      std::all_of(next->begin(), next->end(), [](const Json& e) { return e.is_object(); })) {
    decoded = member((*next)[0], "n_decoded");
  }
  if (!isInteger(id) || processing == nullptr || !processing->is_boolean() || !isInteger(task) ||
      !isInteger(processed) || !isInteger(decoded)) {
    throw LlamaServerClientError::progressUnobservable(
        "a /slots entry lacks id / is_processing / id_task / n_prompt_tokens_processed / next_token[0].n_decoded "
        "(keys: " +
        sortedKeys(entry) + ")");
  }
  Slot slot;
  slot.id = id->get<std::int64_t>();
  slot.isProcessing = processing->get<bool>();
  slot.taskID = task->get<std::int64_t>();
  slot.promptTokensProcessed = processed->get<std::int64_t>();
  slot.tokensDecoded = decoded->get<std::int64_t>();
  // The cached count is optional: without it the slot is still listed, but isOwnSlot cannot match
  // it.
  if (const Json* cached = member(entry, "n_prompt_tokens_cache"); isInteger(cached)) {
    slot.promptTokensCached = cached->get<std::int64_t>();
  }
  return slot;
}

LlamaSlotProgress LlamaSlotProgress::fromSlotsJSON(std::string_view body) {
  Json table;
  try {
    table = parseJson(body, JsonPath("slots"));
  } catch (const std::exception&) {
    throw LlamaServerClientError::progressUnobservable(kNotAnArray);
  }
  // Checked before the loop because parse looks up members by name and needs an object.
  if (!table.is_array() || !std::all_of(table.begin(), table.end(), [](const Json& e) { return e.is_object(); })) {
    throw LlamaServerClientError::progressUnobservable(kNotAnArray);
  }
  // An empty array is an error, while a table of bare idle slots is a valid result with an empty
  // list.
  if (table.empty()) throw LlamaServerClientError::progressUnobservable("GET /slots listed no slots");
  LlamaSlotProgress progress;
  for (const auto& entry : table) {
    if (auto slot = parse(entry)) progress.listed.push_back(*slot);
  }
  return progress;
}

std::string LlamaSlotProgress::describe(const std::vector<Slot>& table) {
  if (table.empty()) return "no slot is serving this request";
  std::string text;
  for (const auto& slot : table) {
    if (!text.empty()) text += "; ";
    text += "slot " + formatInteger(slot.id) + " " + (slot.isProcessing ? "processing" : "idle") + ", task " +
            formatInteger(slot.taskID) + ", prompt tokens processed " + formatInteger(slot.promptTokensProcessed) +
            ", decoded " + formatInteger(slot.tokensDecoded);
  }
  return text;
}

bool LlamaSlotProgress::isOwnSlot(const Slot& slot, std::int64_t promptTokens) {
  if (!slot.isProcessing || slot.tokensDecoded <= 0 || !slot.promptTokensCached) return false;
  std::int64_t sum = 0;
  // With a prompt of 1200 tokens, 1000 cached plus 200 processed match; 1000 plus 150 do not, as
  // the prompt is still being read.
  if (__builtin_add_overflow(slot.promptTokensProcessed, *slot.promptTokensCached, &sum)) return false;
  return sum == promptTokens;
}

std::vector<LlamaSlotProgress::Slot> LlamaSlotProgress::ownSlots(std::int64_t promptTokens) const {
  std::vector<Slot> own;
  for (const auto& slot : listed) {
    if (isOwnSlot(slot, promptTokens)) own.push_back(slot);
  }
  return own;
}

// ---- stall rule -----------------------------------------------------------------

LlamaSlotStallWatch::LlamaSlotStallWatch(std::string endpoint, double toleranceSeconds, std::int64_t promptTokens,
                                         double startSeconds)
    : endpoint_(std::move(endpoint)),
      tolerance_(toleranceSeconds),
      promptTokens_(promptTokens),
      lastRead_(startSeconds),
      lastChange_(startSeconds) {}

// Until an own slot has been seen, the whole table is watched, so movement in another slot also
// counts as progress. From the first sighting on, just the own slots count, even if that list
// becomes empty again.
std::optional<LlamaServerClientError> LlamaSlotStallWatch::onTable(double now, const LlamaSlotProgress& table) {
  lastRead_ = now;
  const auto own = table.ownSlots(promptTokens_);
  const bool watchingAll = own.empty() && !ownSeen_;
  const auto& watched = watchingAll ? table.listed : own;
  if (previous_ && *previous_ == watched) {
    // With a tolerance of 80 s and the last change at 10, an equal list at 89 passes and one at 90
    // is a stall. Failed polls do not move lastChange_, so time spent on them counts here too.
    if (now - lastChange_ >= tolerance_) {
      const std::string detail = watchingAll ? table.description()
                                             : "this request's own slot stood still (" +
                                                   LlamaSlotProgress::describe(own) +
                                                   "); server: " + table.description();
      return LlamaServerClientError::stalled(endpoint_, now - lastChange_, detail);
    }
  } else {
    previous_ = watched;
    lastChange_ = now;
  }
  lastDescription_ = table.description();
  // Once true this stays true, because watchingAll needs ownSeen_ to be false.
  ownSeen_ = !watchingAll;
  failures_ = 0;
  return std::nullopt;
}

std::optional<LlamaServerClientError> LlamaSlotStallWatch::onPollFailure(double now,
                                                                         const std::string& failureDescription) {
  const double elapsed = now - lastRead_;
  const std::int64_t failed = failures_ + 1;
  // One slow poll is not enough. With a tolerance of 80 s and the last good read at 0, a first
  // failure at 90 is let pass (one failure, under 160), and a second at 180 is a stall. Quick
  // failures need at least three in a row and 80 s.
  if (elapsed >= tolerance_ && (failed > 2 || elapsed >= 2 * tolerance_)) {
    std::string detail = formatInteger(failed) + " consecutive GET /slots polls failed over " +
                         formatInteger(static_cast<std::int64_t>(std::trunc(elapsed))) +
                         " s — last: " + failureDescription;
    if (lastDescription_) detail += "; last observed: " + *lastDescription_;
    return LlamaServerClientError::stalled(endpoint_, elapsed, detail);
  }
  failures_ = failed;
  return std::nullopt;
}

}  // namespace dedava

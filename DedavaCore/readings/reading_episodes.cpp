/*
 * Converts the records of a section's reading to and from JSON and derives from an episode's
 * request list what counts as spent. Plain structs are written field by field, while Discovery and
 * BoundaryCheckOutcome are written as a named case with an optional payload. Each toJson pairs
 * with a fromJson that must use the same keys and case names, or stored records stop loading.
 * Spending is computed on demand from the requests and is not stored, and closedCheck builds on
 * that same computation.
 */
#include "readings/reading_episodes.h"

#include "foundation/json_case.h"
#include "foundation/json_codec.h"

namespace dedava::TranscriptReader {

Json RequestRecord::toJson() const {
  return JsonObjectWriter()
      .set("kind", kind)
      .set("outcome", outcome)
      .set("detail", detail)
      .set("inputTokens", inputTokens)
      .set("drawGeneration", drawGeneration)
      .take();
}

// The values are positional and must follow the declaration order of the struct's fields. Kind and
// outcome must be present; the other three stay empty when the stored record lacks them.
RequestRecord RequestRecord::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  return RequestRecord{reader.required<Kind>("kind"), reader.required<Outcome>("outcome"),
                       reader.optional<std::string>("detail"), reader.optional<std::int64_t>("inputTokens"),
                       reader.optional<std::int64_t>("drawGeneration")};
}

Json Episode::Preflight::toJson() const {
  return JsonObjectWriter().set("kind", kind).set("inputTokens", inputTokens).set("failure", failure).take();
}

Episode::Preflight Episode::Preflight::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  return Preflight{reader.required<RequestRecord::Kind>("kind"), reader.optional<std::int64_t>("inputTokens"),
                   reader.optional<std::string>("failure")};
}

// Being in the running state is not enough: a request, even one still reserved, a preflight, a
// fault or a failure each marks the episode as started.
bool Episode::isUnstarted() const {
  return state == State::running && requests.empty() && preflights.empty() && faults.empty() && !failure;
}

// Walks the requests in order and drops cancelled ones until the allowance is used up; the rest
// are copied in their original order. With the allowance of 3, the outcomes cancelled, answered,
// cancelled, cancelled, cancelled give answered, cancelled: the first three cancellations are
// dropped and the fourth is kept.
std::vector<RequestRecord> Episode::spentRequests() const {
  std::vector<RequestRecord> spent;
  int free = freeInterruptions;
  for (const auto& request : requests) {
    if (request.outcome == RequestRecord::Outcome::cancelled && free > 0) {
      --free;
      continue;
    }
    spent.push_back(request);
  }
  return spent;
}

// Works on the spent requests, so a cancellation within the free allowance does not close the
// check. The allowance is shared by all kinds: after three cancelled discovery requests, the first
// cancelled opening check already closes the opening edge. A spent request that is still reserved
// also counts as closed, since it is not answered.
bool Episode::closedCheck(Edge edge) const {
  const auto kind = RequestRecord::checkKind(edge);
  for (const auto& request : spentRequests()) {
    if (request.kind == kind && request.outcome != RequestRecord::Outcome::answered) return true;
  }
  return false;
}

Json Episode::toJson() const {
  return JsonObjectWriter()
      .set("index", index)
      .set("trigger", trigger)
      .set("state", state)
      .set("requests", requests)
      .set("preflights", preflights)
      .set("faults", faults)
      .set("failure", failure)
      .take();
}

// The list fields are required, so an episode without requests must store an empty list rather
// than leave the key out.
Episode Episode::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  Episode episode;
  episode.index = reader.required<std::int64_t>("index");
  episode.trigger = reader.required<Trigger>("trigger");
  episode.state = reader.required<State>("state");
  episode.requests = reader.required<std::vector<RequestRecord>>("requests");
  episode.preflights = reader.required<std::vector<Preflight>>("preflights");
  episode.faults = reader.required<std::vector<std::string>>("faults");
  episode.failure = reader.optional<std::string>("failure");
  return episode;
}

// The count is written for proposals alone; the other cases have a fixed count of 0, which their
// factories restore on reading.
Json Discovery::toJson() const {
  switch (case_) {
    case Case::neverDecoded: return encodeJsonCase("neverDecoded");
    case Case::contextOnly: return encodeJsonCase("contextOnly");
    case Case::decodedEmpty: return encodeJsonCase("decodedEmpty");
    case Case::proposals: return encodeJsonCase("proposals", JsonObjectWriter().set("count", count_).take());
  }
  // The switch returns for each enumerator; this line gives the function a result for a value
  // outside the enum.
  return {};
}

// The name list and the branches belong together: the final return handles the one listed name not
// tested above it, proposals. A name added to the list without its own branch would be read as
// proposals.
Discovery Discovery::fromJson(const Json& json, const JsonPath& path) {
  const JsonCase stored = decodeJsonCase(json, path, {"neverDecoded", "contextOnly", "decodedEmpty", "proposals"});
  if (stored.name == "neverDecoded") return neverDecoded();
  if (stored.name == "contextOnly") return contextOnly();
  if (stored.name == "decodedEmpty") return decodedEmpty();
  return proposals(JsonObjectReader(*stored.payload, stored.path).required<std::int64_t>("count"));
}

// The visitor needs an overload for each alternative of the variant, so a new outcome does not
// compile here until its stored form is written.
Json BoundaryCheckOutcome::toJson() const {
  struct Encoder {
    Json operator()(const Kept&) const { return encodeJsonCase("kept"); }
    Json operator()(const Moved& moved) const {
      return encodeJsonCase("moved", JsonObjectWriter().set("to", moved.to).take());
    }
    Json operator()(const Unbound& unbound) const {
      return encodeJsonCase("unbound", JsonObjectWriter().set("_0", unbound.diagnostic).take());
    }
    Json operator()(const NotReturned&) const { return encodeJsonCase("notReturned"); }
    Json operator()(const UserEdited&) const { return encodeJsonCase("userEdited"); }
    Json operator()(const TooLarge& tooLarge) const {
      return encodeJsonCase("tooLarge", JsonObjectWriter()
                                            .set("inputTokens", tooLarge.inputTokens)
                                            .set("allowedInputTokens", tooLarge.allowedInputTokens)
                                            .take());
    }
  };
  return std::visit(Encoder{}, value_);
}

// Each returned alternative turns into an outcome through the converting constructor. As in
// Discovery, the last listed name, tooLarge, is what remains after the tests, so a new outcome
// needs its branch before the final return.
BoundaryCheckOutcome BoundaryCheckOutcome::fromJson(const Json& json, const JsonPath& path) {
  const JsonCase stored =
      decodeJsonCase(json, path, {"kept", "moved", "unbound", "notReturned", "userEdited", "tooLarge"});
  const JsonObjectReader payload(*stored.payload, stored.path);
  if (stored.name == "kept") return Kept{};
  if (stored.name == "moved") return Moved{payload.required<Uuid>("to")};
  if (stored.name == "unbound") return Unbound{payload.required<Diagnostic>("_0")};
  if (stored.name == "notReturned") return NotReturned{};
  if (stored.name == "userEdited") return UserEdited{};
  return TooLarge{payload.required<std::int64_t>("inputTokens"), payload.required<std::int64_t>("allowedInputTokens")};
}

Json BoundaryCheck::toJson() const {
  return JsonObjectWriter()
      .set("clip", clip)
      .set("episode", episode)
      .set("request", request)
      .set("proposed", proposed)
      .set("outcome", outcome)
      .take();
}

// The initialisers follow the field order of BoundaryCheck. An absent request or proposed value
// stays empty, which keeps a skipped check distinct from one tied to request 0.
BoundaryCheck BoundaryCheck::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  return BoundaryCheck{reader.required<Clip>("clip"), reader.required<std::int64_t>("episode"),
                       reader.optional<std::int64_t>("request"), reader.optional<Boundary>("proposed"),
                       reader.required<BoundaryCheckOutcome>("outcome")};
}

}  // namespace dedava::TranscriptReader

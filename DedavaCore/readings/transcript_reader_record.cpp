/*
 * Writes and reads the stored JSON of proposals, their events and dispositions, and answers what a
 * proposal's history amounts to now. A proposal nests its events and each event nests a
 * disposition, so a failure at any depth carries the path handed down through fromJson. The keys
 * written by a toJson are the ones its fromJson asks for, and the two must change together.
 */
#include "readings/transcript_reader_record.h"

#include "foundation/json_case.h"
#include "foundation/json_codec.h"

#include <stdexcept>

namespace dedava::TranscriptReader {

Json Disposition::toJson() const {
  if (const auto* accepted = acceptedCase()) {
    return encodeJsonCase("accepted", JsonObjectWriter().set("clipID", accepted->clipID).take());
  }
  if (const auto* declined = declinedCase()) {
    return encodeJsonCase("declined", JsonObjectWriter().set("reason", declined->reason).take());
  }
  // The variant holds one of three cases and two are ruled out above, so this pointer is not null.
  return encodeJsonCase("unresolved", JsonObjectWriter().set("_0", unresolvedCase()->diagnostic).take());
}

Disposition Disposition::fromJson(const Json& json, const JsonPath& path) {
  const JsonCase stored = decodeJsonCase(json, path, {"accepted", "declined", "unresolved"});
  const JsonObjectReader payload(*stored.payload, stored.path);
  if (stored.name == "accepted") return accepted(payload.required<Uuid>("clipID"));
  if (stored.name == "declined") return declined(payload.required<std::string>("reason"));
  // Whatever is neither accepted nor declined lands here, so a new case needs its name in the list
  // above and a branch before this line.
  return unresolved(payload.required<Diagnostic>("_0"));
}

Json ProposalEvent::toJson() const {
  return JsonObjectWriter()
      .set("episode", episode)
      .set("request", request)
      .set("entry", entry)
      .set("disposition", disposition)
      .take();
}

ProposalEvent ProposalEvent::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  // The braces fill members by position, so the reads must follow the order in which the struct
  // declares them.
  return ProposalEvent{reader.required<std::int64_t>("episode"), reader.required<std::int64_t>("request"),
                       reader.optional<AnswerEntry>("entry"), reader.required<Disposition>("disposition")};
}

const Disposition& Proposal::disposition() const {
  // Calling back() on an empty vector is undefined, hence the check first.
  if (events.empty()) throw std::logic_error("Proposal " + id + " has no events, so it has no disposition.");
  return events.back().disposition;
}

const AnswerEntry& Proposal::currentEntry() const {
  // With entries A, B, none, this returns B. The reference points into the proposal and may dangle
  // once record() grows the events.
  for (auto event = events.rbegin(); event != events.rend(); ++event) {
    if (event->entry) return *event->entry;
  }
  return entry;
}

Json Proposal::toJson() const {
  return JsonObjectWriter().set("id", id).set("entry", entry).set("events", events).take();
}

Proposal Proposal::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  return Proposal{reader.required<std::string>("id"), reader.required<AnswerEntry>("entry"),
                  reader.required<std::vector<ProposalEvent>>("events")};
}

}  // namespace dedava::TranscriptReader

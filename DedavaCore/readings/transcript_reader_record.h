// The section record of a reading: the proposals the language model made
// (with their disposition histories), the episodes of requests, the clips it
// accepted and their boundary checks, with the stored forms of proposals,
// their events and dispositions. The record of a whole recording is in
// readings/reading_record.h.
#pragma once

#include "clipreader/answer_decoding.h"
#include "clipreader/reader_failures.h"
#include "clipreader/reader_section.h"
#include "clipreader/transcript_reader_text.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "readings/reading_episodes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace dedava::TranscriptReader {

// What became of a proposal: accepted as a clip, declined with a reason, or
// left unresolved with the diagnostic of the binding that failed.
class Disposition {
 public:
  struct Accepted {
    Uuid clipID;
    bool operator==(const Accepted&) const = default;
  };
  struct Declined {
    std::string reason;
    bool operator==(const Declined&) const = default;
  };
  struct Unresolved {
    Diagnostic diagnostic;
    bool operator==(const Unresolved&) const = default;
  };

  static Disposition accepted(Uuid clipID) { return Disposition(Accepted{clipID}); }
  static Disposition declined(std::string reason) { return Disposition(Declined{std::move(reason)}); }
  static Disposition unresolved(Diagnostic diagnostic) { return Disposition(Unresolved{std::move(diagnostic)}); }

  bool isAccepted(const Uuid& clipID) const {
    const auto* accepted = std::get_if<Accepted>(&value_);
    return accepted != nullptr && accepted->clipID == clipID;
  }
  bool isResolved() const { return !std::holds_alternative<Unresolved>(value_); }
  const Accepted* acceptedCase() const { return std::get_if<Accepted>(&value_); }
  const Declined* declinedCase() const { return std::get_if<Declined>(&value_); }
  const Unresolved* unresolvedCase() const { return std::get_if<Unresolved>(&value_); }

  bool operator==(const Disposition&) const = default;
  // {"accepted":{"clipID":…}}, {"declined":{"reason":…}}, {"unresolved":{"_0":diagnostic}}
  Json toJson() const;
  static Disposition fromJson(const Json& json, const JsonPath& path);

 private:
  using Value = std::variant<Accepted, Declined, Unresolved>;
  explicit Disposition(Value value) : value_(std::move(value)) {}
  Value value_;
};

// One request's decision about a proposal.
struct ProposalEvent {
  std::int64_t episode = 0;           // position in the section's episode list
  std::int64_t request = 0;           // position in that episode's request list
  std::optional<AnswerEntry> entry;   // what the answer gave for the proposal, if anything
  Disposition disposition = Disposition::declined({});

  bool operator==(const ProposalEvent&) const = default;
  Json toJson() const;
  static ProposalEvent fromJson(const Json& json, const JsonPath& path);
};

struct Proposal {
  std::string id;                     // "P4"
  AnswerEntry entry;                  // as the discovery answer proposed it
  std::vector<ProposalEvent> events;  // oldest first; never empty in a stored record

  // Appends an event; only onto a history whose last event is unresolved.
  void record(ProposalEvent event) { events.push_back(std::move(event)); }
  // The last event's disposition. A proposal without events (which no stored
  // record holds) throws std::logic_error.
  const Disposition& disposition() const;
  // The entry of the latest event that carries one, else the first entry.
  const AnswerEntry& currentEntry() const;

  bool operator==(const Proposal&) const = default;
  Json toJson() const;
  static Proposal fromJson(const Json& json, const JsonPath& path);
};

// The persisted reading of one section. Everything but the stored fields is
// derived on each use.
struct SectionRecord {
  enum class State { pending, complete, failed };

  Section section;
  std::string renderDigest;
  std::optional<std::string> originalUserTurn;
  Discovery discovery = Discovery::neverDecoded();
  std::vector<Proposal> proposals;
  std::vector<Episode> episodes;
  std::vector<Clip> clips;  // the section's accepted clips as they now stand
  std::vector<BoundaryCheck> openingChecks;
  std::vector<BoundaryCheck> endingChecks;

  const std::vector<BoundaryCheck>& checks(Edge edge) const {
    return edge == Edge::opening ? openingChecks : endingChecks;
  }
  bool isDiscoveryComplete() const;
  bool isComplete() const;
  State state() const;
  bool canResume() const;
  std::vector<Clip> awaitingOpeningCheck() const;
  std::vector<Clip> awaitingEndingCheck() const;
  // For one edge: each moved clip's identifier to the clip that replaced it.
  std::unordered_map<Uuid, Uuid> replacements(Edge edge) const;
  // Both edges; the opening's target wins for a clip moved by both.
  std::unordered_map<Uuid, Uuid> allReplacements() const;
  // The identifier followed through the replacements; a cycle ends it.
  std::vector<Uuid> chain(const Uuid& from) const;
  // The answer entry that now stands for a stored clip, with moved boundaries in place.
  std::optional<AnswerEntry> currentEntry(const Uuid& clipID) const;
  // Readies the section for an explicit Retry.
  void prepareRetry(bool cancelled);
  std::int64_t attempts() const;
  std::vector<Proposal> accepted() const;
  std::vector<Proposal> declined() const;
  std::vector<Proposal> unresolved() const;
  // Why a failed section stopped; none for any other.
  std::optional<std::string> failure() const;

  bool operator==(const SectionRecord&) const = default;
  Json toJson() const;
  static SectionRecord fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava::TranscriptReader

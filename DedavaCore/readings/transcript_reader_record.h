// The reading record of one recording as far as other subsystems read it:
// its sections, each with the proposals the language model made (with their
// disposition histories) and the clips it accepted.
#pragma once

#include "clipreader/transcript_reader_text.h"
#include "foundation/uuid.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace dedava::TranscriptReader {

// What became of a proposal: accepted as a clip, declined with a reason, or
// left unresolved with a diagnostic.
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
    std::string diagnostic;
    bool operator==(const Unresolved&) const = default;
  };

  static Disposition accepted(Uuid clipID) { return Disposition(Accepted{clipID}); }
  static Disposition declined(std::string reason) { return Disposition(Declined{std::move(reason)}); }
  static Disposition unresolved(std::string diagnostic) { return Disposition(Unresolved{std::move(diagnostic)}); }

  bool isAccepted(const Uuid& clipID) const {
    const auto* accepted = std::get_if<Accepted>(&value_);
    return accepted != nullptr && accepted->clipID == clipID;
  }

  bool operator==(const Disposition&) const = default;

 private:
  using Value = std::variant<Accepted, Declined, Unresolved>;
  explicit Disposition(Value value) : value_(std::move(value)) {}
  Value value_;
};

struct ProposalEvent {
  Disposition disposition;
  bool operator==(const ProposalEvent&) const = default;
};

struct Proposal {
  std::string id;                     // "P4"
  std::vector<ProposalEvent> events;  // oldest first; never empty in a stored record
  bool operator==(const Proposal&) const = default;
};

struct Section {
  std::int64_t index = 0;  // counted from 0
  bool operator==(const Section&) const = default;
};

struct SectionRecord {
  Section section;
  std::vector<Proposal> proposals;
  std::vector<Clip> clips;  // the section's accepted clips
  bool operator==(const SectionRecord&) const = default;
};

struct Record {
  std::vector<SectionRecord> sections;  // in section order
  bool operator==(const Record&) const = default;
};

}  // namespace dedava::TranscriptReader

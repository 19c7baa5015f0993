// The requests a section's reading made, grouped in episodes (bounded runs
// over one section, the first automatic, later ones on Retry), how its
// discovery ended, and the boundary checks of its accepted clips, with their
// stored forms.
#pragma once

#include "clipreader/answer_decoding.h"
#include "clipreader/reader_failures.h"
#include "clipreader/transcript_reader_text.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dedava::TranscriptReader {

struct RequestRecord {
  enum class Kind { discovery, formatRetry, correction, openingCheck, endingCheck };
  // reserved: holds its place and has no result yet.
  enum class Outcome { reserved, answered, malformed, failed, cancelled };

  static Kind checkKind(Edge edge) { return edge == Edge::opening ? Kind::openingCheck : Kind::endingCheck; }

  Kind kind = Kind::discovery;
  Outcome outcome = Outcome::reserved;
  std::optional<std::string> detail;
  std::optional<std::int64_t> inputTokens;
  std::optional<std::int64_t> drawGeneration;

  bool operator==(const RequestRecord&) const = default;
  Json toJson() const;
  static RequestRecord fromJson(const Json& json, const JsonPath& path);
};

struct Episode {
  enum class Trigger { automatic, retry };
  enum class State { running, cancelled, exhausted, failed, complete };

  // An exact-token count taken before a request.
  struct Preflight {
    RequestRecord::Kind kind = RequestRecord::Kind::discovery;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::string> failure;
    bool operator==(const Preflight&) const = default;
    Json toJson() const;
    static Preflight fromJson(const Json& json, const JsonPath& path);
  };

  // The first three cancelled requests of an episode cost nothing.
  static constexpr int freeInterruptions = 3;

  std::int64_t index = 0;
  Trigger trigger = Trigger::automatic;
  State state = State::running;
  std::vector<RequestRecord> requests;
  std::vector<Preflight> preflights;
  std::vector<std::string> faults;
  std::optional<std::string> failure;

  bool isTerminal() const { return state != State::running; }
  bool isUnstarted() const;
  // The requests that count against the budget, in order.
  std::vector<RequestRecord> spentRequests() const;
  // Whether a spent check request of the edge ended other than answered.
  bool closedCheck(Edge edge) const;

  bool operator==(const Episode&) const = default;
  Json toJson() const;
  static Episode fromJson(const Json& json, const JsonPath& path);
};

// How a section's discovery ended.
class Discovery {
 public:
  enum class Case { neverDecoded, contextOnly, decodedEmpty, proposals };

  static Discovery neverDecoded() { return Discovery(Case::neverDecoded, 0); }
  static Discovery contextOnly() { return Discovery(Case::contextOnly, 0); }
  static Discovery decodedEmpty() { return Discovery(Case::decodedEmpty, 0); }
  static Discovery proposals(std::int64_t count) { return Discovery(Case::proposals, count); }

  Case which() const { return case_; }
  std::int64_t count() const { return count_; }  // proposals only; 0 otherwise

  bool operator==(const Discovery&) const = default;
  Json toJson() const;
  static Discovery fromJson(const Json& json, const JsonPath& path);

 private:
  Discovery(Case which, std::int64_t count) : case_(which), count_(count) {}
  Case case_;
  std::int64_t count_;
};

// The result of checking one edge of one accepted clip.
class BoundaryCheckOutcome {
 public:
  struct Kept {
    bool operator==(const Kept&) const = default;
  };
  struct Moved {
    Uuid to;
    bool operator==(const Moved&) const = default;
  };
  struct Unbound {
    Diagnostic diagnostic;
    bool operator==(const Unbound&) const = default;
  };
  struct NotReturned {
    bool operator==(const NotReturned&) const = default;
  };
  struct UserEdited {
    bool operator==(const UserEdited&) const = default;
  };
  struct TooLarge {
    std::int64_t inputTokens = 0;
    std::int64_t allowedInputTokens = 0;
    bool operator==(const TooLarge&) const = default;
  };
  using Value = std::variant<Kept, Moved, Unbound, NotReturned, UserEdited, TooLarge>;

  // Each case converts to its outcome.
  template <typename Case>
    requires std::constructible_from<Value, Case>
  BoundaryCheckOutcome(Case outcome) : value_(std::move(outcome)) {}  // NOLINT(google-explicit-constructor)

  const Value& value() const { return value_; }
  // userEdited and tooLarge: no request was made.
  bool isSkipped() const {
    return std::holds_alternative<UserEdited>(value_) || std::holds_alternative<TooLarge>(value_);
  }

  bool operator==(const BoundaryCheckOutcome&) const = default;
  Json toJson() const;
  static BoundaryCheckOutcome fromJson(const Json& json, const JsonPath& path);

 private:
  Value value_;
};

struct BoundaryCheck {
  Clip clip;                         // as it stood when checked
  std::int64_t episode = 0;
  std::optional<std::int64_t> request;  // absent for a skipped check
  std::optional<Boundary> proposed;
  BoundaryCheckOutcome outcome = BoundaryCheckOutcome::Kept{};

  bool operator==(const BoundaryCheck&) const = default;
  Json toJson() const;
  static BoundaryCheck fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava::TranscriptReader

template <>
struct dedava::JsonEnumNames<dedava::TranscriptReader::RequestRecord::Kind> {
  using E = dedava::TranscriptReader::RequestRecord::Kind;
  static constexpr std::array<std::pair<E, std::string_view>, 5> cases{{
      {E::discovery, "discovery"},
      {E::formatRetry, "formatRetry"},
      {E::correction, "correction"},
      {E::openingCheck, "openingCheck"},
      {E::endingCheck, "endingCheck"},
  }};
};

template <>
struct dedava::JsonEnumNames<dedava::TranscriptReader::RequestRecord::Outcome> {
  using E = dedava::TranscriptReader::RequestRecord::Outcome;
  static constexpr std::array<std::pair<E, std::string_view>, 5> cases{{
      {E::reserved, "reserved"},
      {E::answered, "answered"},
      {E::malformed, "malformed"},
      {E::failed, "failed"},
      {E::cancelled, "cancelled"},
  }};
};

template <>
struct dedava::JsonEnumNames<dedava::TranscriptReader::Episode::Trigger> {
  using E = dedava::TranscriptReader::Episode::Trigger;
  static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{
      {E::automatic, "automatic"},
      {E::retry, "retry"},
  }};
};

template <>
struct dedava::JsonEnumNames<dedava::TranscriptReader::Episode::State> {
  using E = dedava::TranscriptReader::Episode::State;
  static constexpr std::array<std::pair<E, std::string_view>, 5> cases{{
      {E::running, "running"},
      {E::cancelled, "cancelled"},
      {E::exhausted, "exhausted"},
      {E::failed, "failed"},
      {E::complete, "complete"},
  }};
};

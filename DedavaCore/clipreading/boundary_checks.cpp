/*
 * Runs one boundary check, for openings or endings, over a section's clips that still await it.
 * The waiting clips form a queue; each round takes the longest front batch whose exact token count
 * fits, reserves a request in the episode, sends it, and applies the decoded answer. Progress
 * lives in the section record, which is committed before each send and after each outcome. A
 * failure ends the episode as failed, while a cancellation leaves as an exception.
 */
#include "clipreading/boundary_checks.h"

#include "clipreader/reader_prompts.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "llmserving/llama_client_error.h"

#include <algorithm>
#include <stdexcept>

namespace dedava::TranscriptReader {

// Gives the first four draws of an episode the numbers episode * 4 + spent, and later draws a
// block of 65536 per episode above 67108864. Episode 2 gives 11 after 3 requests and 67239937
// after 5. The two kinds of number stay apart while the episode is below 16777216.
std::int64_t drawGeneration(std::int64_t episode, std::int64_t spentRequests) {
  std::int64_t generation = 0;
  // Each step reports overflow instead of wrapping, and the first one that overflows skips the
  // rest.
  const bool overflowed =
      spentRequests <= 3
          ? __builtin_mul_overflow(episode, std::int64_t{4}, &generation) ||
                __builtin_add_overflow(generation, spentRequests, &generation)
          : __builtin_mul_overflow(episode, std::int64_t{65536}, &generation) ||
                __builtin_add_overflow(generation, std::int64_t{67108864}, &generation) ||
                __builtin_add_overflow(generation, spentRequests - 4, &generation);
  if (overflowed) {
    throw std::overflow_error("The draw generation of episode " + formatInteger(episode) + " after " +
                              formatInteger(spentRequests) + " requests does not fit 64 bits.");
  }
  return generation;
}

// Once the task is cancelled, any failure counts as a cancellation, even one that looks like an
// ordinary transport error.
bool isCancellation(const std::exception_ptr& failure, const TaskContext& task) {
  return task.isCancelled() || LlamaTransportFailure::isCancellation(failure);
}

// Works on a copy, so the caller's context keeps its own generation and label. Episode and request
// are 0-based here but counted from 1 in the label.
TaskContext sendingContext(const TaskContext& task, std::int64_t generation, const std::string& label,
                           std::int64_t episode, RequestRecord::Kind kind, std::int64_t requestIndex) {
  TaskContext sending = task;
  sending.drawGeneration = generation;
  sending.producerOwnsRetries = true;
  sending.journalLabel = label + " episode " + formatInteger(episode + 1) + " " + std::string(enumName(kind)) + " " +
                         formatInteger(requestIndex + 1);
  return sending;
}

// For one clip the text says "The clip keeps its" and "Retry checks it again"; for three it says
// "The 3 clips keep their" and "Retry checks them again".
std::string checkFailureText(Edge edge, const std::string& description, std::int64_t remaining) {
  const std::string name(enumName(edge));
  const bool one = remaining == 1;
  return "The " + name + " check failed: " + withFinalPeriod(description) + " " +
         (one ? std::string("The clip keeps its") : "The " + formatInteger(remaining) + " clips keep their") +
         " discovery " + name + (one ? "" : "s") + "; Retry checks " + (one ? "it" : "them") + " again.";
}

// Scales the batch by the share of tokens allowed: 10 clips at 9000 tokens with 6000 allowed
// become 6. The result is at least 1 and, for n above 1, at most n - 1, so repeated shrinking
// always comes to an end. The 128-bit product cannot overflow, and a zero token count skips the
// division.
std::int64_t shrunkBatch(std::int64_t n, std::int64_t allowedInputTokens, std::int64_t inputTokens) {
  const __int128 product = static_cast<__int128>(n) * std::max<std::int64_t>(allowedInputTokens, 0);
  const __int128 quotient = inputTokens > 0 ? product / inputTokens : product;
  return static_cast<std::int64_t>(std::clamp<__int128>(quotient, 1, std::max<std::int64_t>(n - 1, 1)));
}

namespace {

// Serves a single run for one edge. It keeps references to the record, the clips and the context,
// which must outlive it.
class EdgeCheck {
 public:
  EdgeCheck(Edge edge, SectionRecord& record, std::int64_t episode, std::vector<Clip>& clips,
            const CheckContext& context)
      : edge_(edge), name_(enumName(edge)), kind_(RequestRecord::checkKind(edge)), record_(record),
        episodeIndex_(episode), clips_(clips), context_(context) {}

  // Ends because a batch that returns true has moved the front by at least one clip. False means
  // the episode has failed.
  bool run() {
    gather();
    while (front_ < items_.size()) {
      if (!nextBatch()) return false;
    }
    return true;
  }

 private:
  // Looked up by index at each use rather than kept as a reference, so it does not depend on the
  // episodes staying at one address. A bad index throws.
  Episode& episode() { return record_.episodes.at(static_cast<std::size_t>(episodeIndex_)); }
  void commit() { context_.commit(record_); }
  std::int64_t remaining() const { return static_cast<std::int64_t>(items_.size() - front_); }

  // The queue is filled once, before any batch runs. A waiting clip without a current entry is
  // left out.
  void gather() {
    const auto awaiting = edge_ == Edge::opening ? record_.awaitingOpeningCheck() : record_.awaitingEndingCheck();
    for (const Clip& clip : awaiting) {
      if (auto entry = record_.currentEntry(clip.id)) items_.push_back(CheckItem{clip, std::move(*entry)});
    }
  }

  // Built once for counting and again for sending. Both give the same batch because the front does
  // not move in between and the size is the one that fitted.
  LlamaCompletionRequest request(std::int64_t n) const {
    const std::vector<CheckItem> batch(items_.begin() + static_cast<std::ptrdiff_t>(front_),
                                       items_.begin() + static_cast<std::ptrdiff_t>(front_ + n));
    const bool opening = edge_ == Edge::opening;
    const std::string turn = opening ? openingCheckTurn(batch, record_.section, context_.source)
                                     : endingCheckTurn(batch, record_.section, context_.source);
    return LlamaCompletionRequest{
        {LlamaMessage{"system", std::string(opening ? openingCheckSystemPrompt : endingCheckSystemPrompt)},
         LlamaMessage{"user", turn}},
        context_.parameters.checkAllowanceTokens(n), opening ? openingCheckSchema() : endingCheckSchema(),
        context_.parameters.enableThinking};
  }

  // Ends the episode as failed with the check failure text and commits.
  bool fail(const std::string& description) {
    // Counts from the front, so the clips of the failing batch are included and those already
    // settled are not.
    const std::string text = checkFailureText(edge_, description, remaining());
    Episode& current = episode();
    current.state = Episode::State::failed;
    // An earlier failure text of the episode is kept and the new one appended.
    current.failure = current.failure ? *current.failure + " " + text : text;
    commit();
    return false;
  }

  // Before sending: a cancellation is rethrown as a new one, anything else fails the episode.
  bool failBeforeSending(const std::exception_ptr& failure) {
    const std::string description = LlamaTransportFailure::describe(failure);
    // Noted ahead of the cancellation test, so both ways out leave the description in the episode.
    // There is no token count to store with it.
    episode().preflights.push_back({kind_, std::nullopt, description});
    if (isCancellation(failure, context_.task)) {
      // The exception leaves the whole run, so the note has to be committed first.
      commit();
      throw CancelledError();
    }
    return fail(description);
  }

  // On return exactly one of the two preflights is set; `refused` appears only with a size of 1.
  struct Fit {
    std::int64_t size = 0;
    std::optional<LlamaExactPreflight> fitted;
    std::optional<LlamaExactPreflight> refused;
  };

  // The longest front batch that fits, by the shrinking rule; none when a
  // count failed (the episode has then failed).
  std::optional<Fit> fit(std::int64_t generation) {
    // Starts from all the remaining clips and shrinks after each refusal.
    Fit fit{remaining(), std::nullopt, std::nullopt};
    const std::string stage = "clipping " + context_.label + " " + name_ + " check";
    for (;;) {
      std::optional<LlamaExactPreflight> preflight;
      try {
        context_.task.checkCancellation();
        TaskContext counting = context_.task;
        // Counts under the same draw generation that the send will use.
        counting.drawGeneration = generation;
        preflight = context_.client.exactPreflight(counting, request(fit.size));
      } catch (...) {
        // Either throws for a cancellation or marks the episode failed, so the empty result below
        // always means a failed episode.
        failBeforeSending(std::current_exception());
        return std::nullopt;
      }
      try {
        fit.fitted = preflight->requireFit(stage);
        return fit;
      } catch (const LlamaExactPreflightError& refusal) {
        // Each refused size is noted with its token count; the note reaches the next commit, made
        // when the clip is recorded as too large or a request is reserved.
        episode().preflights.push_back({kind_, preflight->count().inputTokens, std::string(refusal.what())});
      }
      if (fit.size == 1) {
        fit.refused = preflight;
        return fit;
      }
      fit.size = shrunkBatch(fit.size, preflight->allowedInputTokens(), preflight->count().inputTokens);
    }
  }

  // A clip too large even on its own gets a check entry without a request, and the front passes it
  // so the clips behind it are still checked.
  void recordTooLarge(const LlamaExactPreflight& refused) {
    auto& checks = edge_ == Edge::opening ? record_.openingChecks : record_.endingChecks;
    checks.push_back(BoundaryCheck{items_[front_].clip, episodeIndex_, std::nullopt, std::nullopt,
                                   BoundaryCheckOutcome::TooLarge{refused.count().inputTokens,
                                                                  std::max<std::int64_t>(refused.allowedInputTokens(), 0)}});
    ++front_;
    commit();
  }

  // True when the front has moved, whether by an answer or past a clip that is too large.
  bool nextBatch() {
    const std::int64_t generation =
        drawGeneration(episodeIndex_, static_cast<std::int64_t>(episode().spentRequests().size()));
    // Read before the new record is appended, so it is that record's index.
    const auto requestIndex = static_cast<std::int64_t>(episode().requests.size());
    const auto fit = this->fit(generation);
    if (!fit) return false;
    if (!fit->fitted) {
      recordTooLarge(*fit->refused);
      return true;
    }
    const std::int64_t inputTokens = fit->fitted->count().inputTokens;
    episode().preflights.push_back({kind_, inputTokens, std::nullopt});
    // Reserved and committed before the send, so the request is on record while its outcome is
    // still open.
    episode().requests.push_back(RequestRecord{kind_, RequestRecord::Outcome::reserved, std::nullopt, inputTokens, generation});
    commit();
    return send(*fit->fitted, fit->size, generation, requestIndex);
  }

  RequestRecord& reserved(std::int64_t requestIndex) {
    return episode().requests.at(static_cast<std::size_t>(requestIndex));
  }

  bool send(const LlamaExactPreflight& fitted, std::int64_t n, std::int64_t generation, std::int64_t requestIndex) {
    LlamaCompletionResult result;
    try {
      context_.task.checkCancellation();
      result = context_.client.completePreflighted(
          sendingContext(context_.task, generation, context_.label, episodeIndex_, kind_, requestIndex), fitted,
          request(n));
    } catch (...) {
      const auto failure = std::current_exception();
      RequestRecord& record = reserved(requestIndex);
      // A cancelled request is marked as such, but the episode is not set to failed. The original
      // exception goes on to the caller after the commit.
      if (isCancellation(failure, context_.task)) {
        record.outcome = RequestRecord::Outcome::cancelled;
        record.detail = "request interrupted by task cancellation";
        commit();
        std::rethrow_exception(failure);
      }
      const std::string description = LlamaTransportFailure::describe(failure);
      record.outcome = RequestRecord::Outcome::failed;
      record.detail = description;
      CoreLog::info("TranscriptReader: " + context_.label + " " + name_ + " check failed \u2014 " + description);
      return fail(description);
    }
    return settle(result, n, requestIndex);
  }

  bool settle(const LlamaCompletionResult& result, std::int64_t n, std::int64_t requestIndex) {
    std::vector<CheckAnswer> answer;
    try {
      // Only a reader error is handled as a malformed answer; any other exception passes through.
      // The front has not moved, so the failure text counts this batch's clips as remaining.
      answer = decodeCheck(result.content, edge_);
    } catch (const ReaderError& malformed) {
      reserved(requestIndex).outcome = RequestRecord::Outcome::malformed;
      reserved(requestIndex).detail = malformed.errorDescription();
      return fail(malformed.errorDescription());
    }
    reserved(requestIndex).outcome = RequestRecord::Outcome::answered;
    // The same slice that was sent, so the clip numbers in the turn are indices into it.
    const std::vector<CheckItem> batch(items_.begin() + static_cast<std::ptrdiff_t>(front_),
                                       items_.begin() + static_cast<std::ptrdiff_t>(front_ + n));
    applyCheck(edge_, answer, batch, record_, episodeIndex_, requestIndex, context_.source, context_.transcript,
               context_.sourceAssetID, context_.loudness, clips_, context_.kept);
    // Moves only after the answer has been applied, and the commit then covers the outcome, the
    // applied results and the request together.
    front_ += static_cast<std::size_t>(n);
    commit();
    return true;
  }

  Edge edge_;
  std::string name_;
  RequestRecord::Kind kind_;
  SectionRecord& record_;
  std::int64_t episodeIndex_;
  std::vector<Clip>& clips_;
  const CheckContext& context_;
  std::vector<CheckItem> items_;
  // Items before this index are settled; the next batch starts here.
  std::size_t front_ = 0;
};

}  // namespace

// True also when no clip was waiting or some proved too large to send; false only when the episode
// failed.
bool check(Edge edge, SectionRecord& record, std::int64_t episode, std::vector<Clip>& clips,
           const CheckContext& context) {
  return EdgeCheck(edge, record, episode, clips, context).run();
}

}  // namespace dedava::TranscriptReader

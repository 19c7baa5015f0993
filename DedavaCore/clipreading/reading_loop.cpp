/*
 * Drives one section from its stored record through discovery, corrections and the two boundary
 * checks, stopping as soon as the current episode ends. run() turns away changed, context-only and
 * finished sections, then opens an episode, measures loudness and alternates between composing a
 * request and applying its answer. What to ask next is worked out from the record alone, so a
 * resumed reading takes the same path. Each request is counted, then reserved and committed, then
 * sent, and its answer is committed together with the clips it yields. openEpisode() must come
 * before whatever touches episode().
 */
#include "clipreading/reading_loop.h"

#include "clipreader/clip_validation.h"
#include "clipreader/reader_prompts.h"
#include "clipreader/reader_sections.h"
#include "foundation/format.h"
#include "llmserving/llama_client_error.h"
#include "llmserving/llm_serving_refusal.h"
#include "foundation/core_log.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace dedava::TranscriptReader {

namespace {

using Kind = RequestRecord::Kind;
using Outcome = RequestRecord::Outcome;

// One instance serves one call of read(). It works on its own copy of the stored record, and the
// outside sees progress only through commit() and the returned copy.
class SectionReading {
 public:
  // clips_ joins the recording's committed clips with this section's own, so a proposal that
  // repeats either is recognised by id. The preserved clips go to kept_ for the checks and to
  // preservedIDs_ for lookup.
  SectionReading(const SectionRecord& stored, const ReadingContext& context) : record_(stored), context_(context) {
    clips_ = context.committed;
    clips_.insert(clips_.end(), record_.clips.begin(), record_.clips.end());
    for (const auto& candidate : context.preserved) {
      kept_.emplace_back(candidate, context.source);
      preservedIDs_.insert(candidate.id);
    }
  }

  SectionRecord run() {
    // Comes first because nothing may be committed for a section whose rows or rendering have
    // changed.
    requireSameRendering();
    // Without words in its owned rows a section has nothing to clip, so it is settled as
    // contextOnly with no episode. A second call finds that state and returns without committing
    // again.
    if (!context_.source.wordRange(record_.section.ownedRows)) {
      if (record_.discovery.which() == Discovery::Case::contextOnly) return record_;
      record_.discovery = Discovery::contextOnly();
      commit();
      return record_;
    }
    if (record_.isDiscoveryComplete() && record_.awaitingOpeningCheck().empty() &&
        record_.awaitingEndingCheck().empty()) {
      // A reading can stop after its last check was committed but before readAndCheck() settled
      // the episode. The work is then finished while the episode still says running, so it is
      // closed here without another request.
      if (!record_.episodes.empty() && record_.episodes.back().state == Episode::State::running) {
        record_.episodes.back().state = Episode::State::complete;
        commit();
      }
      return record_;
    }
    if (!openEpisode()) return record_;
    if (!measureLoudness()) return record_;
    return readAndCheck();
  }

 private:
  // Looked up by index on each call, because episodes is a vector and a kept reference would
  // dangle once it grows. The index is valid only after openEpisode() has returned true.
  Episode& episode() { return record_.episodes.at(static_cast<std::size_t>(episodeIndex_)); }
  void commit() { context_.commit(record_); }

  void requireSameRendering() const {
    const auto rows = static_cast<std::int64_t>(context_.source.rows.size());
    const IndexRange shown = record_.section.displayedRows;
    const IndexRange owned = record_.section.ownedRows;
    // Both ranges include their upper row: with 10 rows, displayed rows 2 to 9 pass and 2 to 10
    // fail. The owned rows must be non-empty and lie within the displayed ones. The digest below
    // is computed only when this holds, so renderDigest() never gets rows outside the source.
    const bool inside = shown.lower >= 0 && shown.lower < rows && shown.upper >= 0 && shown.upper < rows &&
                        shown.lower <= owned.lower && owned.upper <= shown.upper && owned.lower <= owned.upper;
    if (!inside || renderDigest(record_.section, context_.source) != record_.renderDigest) {
      throw ReaderError::renderChanged(record_.section.index);
    }
  }

  // The episode to work in; false when the last one has ended.
  bool openEpisode() {
    // The user turn is built once and then reused from the record. The committed clips it was
    // built with may differ on a later call, and a correction's size is measured against this very
    // text.
    if (!record_.originalUserTurn) {
      record_.originalUserTurn =
          messages(record_.section, context_.source, context_.committed, context_.preserved).at(1).content;
      commit();
    }
    // Only the very first episode is created here. If the last one is complete, failed or
    // exhausted, run() returns without sending anything.
    if (record_.episodes.empty()) {
      Episode first;
      first.index = 0;
      record_.episodes.push_back(first);
      commit();
    } else if (record_.episodes.back().state == Episode::State::running) {
      bool changed = false;
      for (auto& request : record_.episodes.back().requests) {
        // A request still reserved at this point was committed before its send and never got an
        // outcome. Marking it cancelled keeps it from looking as if it were still under way.
        if (request.outcome != Outcome::reserved) continue;
        request.outcome = Outcome::cancelled;
        request.detail = "interrupted before an outcome was recorded";
        changed = true;
      }
      if (changed) commit();
    } else {
      return false;
    }
    episodeIndex_ = static_cast<std::int64_t>(record_.episodes.size()) - 1;
    return true;
  }

  // Ends the episode and commits, which also stores preflights or request outcomes the caller has
  // changed but not yet committed.
  void failEpisode(const std::string& failure) {
    episode().state = Episode::State::failed;
    episode().failure = failure;
    commit();
  }

  // False when the episode failed for want of loudness (committed).
  bool measureLoudness() {
    // When canResume() is false no audio is measured, and the reading goes on with a default
    // envelope_.
    if (!record_.canResume()) return true;
    const std::string prefix = "Could not measure the source audio to place clip ends: ";
    try {
      envelope_ = context_.loudness(loudnessRange(record_.section, context_.source));
    } catch (...) {
      const auto failure = std::current_exception();
      // A cancellation leaves the episode running, so a later call can take it up again. Other
      // failures end the episode with a message.
      if (isCancellation(failure, context_.task)) throw CancelledError();
      failEpisode(prefix + LlamaTransportFailure::describe(failure));
      return false;
    }
    const auto words = context_.source.wordRange(record_.section.displayedRows);
    if (!words) return true;
    // The infinities mean that no uncovered word has been found yet: earliest stays above latest
    // until one is. If the uncovered words run 12.0 to 12.4 and 15.1 to 15.5, the message names
    // 12.0 to 15.5, even when words between them are covered.
    double earliest = std::numeric_limits<double>::infinity();
    double latest = -std::numeric_limits<double>::infinity();
    for (auto index = words->lower; index <= words->upper; ++index) {
      const Word& word = context_.source.words.at(static_cast<std::size_t>(index));
      if (envelope_.covers(word.start, word.end)) continue;
      earliest = std::min(earliest, word.start);
      latest = std::max(latest, word.end);
    }
    if (earliest > latest) return true;
    failEpisode(prefix + "the audio has no loudness at " + formatFixed(earliest, 3) + "\u2013" +
                formatFixed(latest, 3) + " s, where displayed words are timed");
    return false;
  }

  std::int64_t readingRequests() const {
    // Reads the episode directly because episode() is not const. Boundary checks share the
    // episode's request list but are filtered out below, so they do not use up the reading budget.
    const auto spent = record_.episodes.at(static_cast<std::size_t>(episodeIndex_)).spentRequests();
    return std::count_if(spent.begin(), spent.end(), [](const RequestRecord& request) {
      return request.kind == Kind::discovery || request.kind == Kind::formatRetry || request.kind == Kind::correction;
    });
  }

  SectionRecord readAndCheck() {
    // With a budget of two, a malformed discovery answer leaves room for one format retry, and a
    // discovery with unresolved proposals leaves room for one correction. The count is taken from
    // the record, so requests spent before an interruption still weigh.
    while (readingRequests() < discoveryRequestsPerEpisode && !record_.isDiscoveryComplete()) {
      const Step step = readingRequest();
      if (step == Step::stop) return record_;
      if (step == Step::checkPhase) break;
    }
    for (const Edge edge : {Edge::opening, Edge::ending}) {
      // Once the opening check is closed for this episode, the ending check is not started either,
      // and the episode is settled below.
      if (edge == Edge::ending && episode().closedCheck(Edge::opening)) break;
      if (!checkEdge(edge)) return record_;
    }
    const bool unfinished = !record_.isDiscoveryComplete() || !record_.awaitingOpeningCheck().empty() ||
                            !record_.awaitingEndingCheck().empty();
    if (!unfinished) {
      // Finished work counts as complete whatever the state was. Unfinished work turns only a
      // running episode into exhausted, so an episode failed by an oversized correction keeps its
      // failure.
      episode().state = Episode::State::complete;
    } else if (episode().state == Episode::State::running) {
      episode().state = Episode::State::exhausted;
    }
    commit();
    return record_;
  }

  // False when the check failed the episode.
  bool checkEdge(Edge edge) {
    // A copy, since each check pushed below changes what the record reports as awaiting.
    const auto awaiting = edge == Edge::opening ? record_.awaitingOpeningCheck() : record_.awaitingEndingCheck();
    auto& checks = edge == Edge::opening ? record_.openingChecks : record_.endingChecks;
    bool edited = false;
    for (const Clip& clip : awaiting) {
      if (!preservedIDs_.contains(clip.id)) continue;
      // Clips the user has edited get their check entry without a request, so the model is not
      // asked to move their edges.
      checks.push_back(BoundaryCheck{clip, episodeIndex_, std::nullopt, std::nullopt, BoundaryCheckOutcome::UserEdited{}});
      edited = true;
    }
    if (edited) commit();
    // Asked again because the entries just added may have emptied the list.
    const bool stillAwaiting =
        !(edge == Edge::opening ? record_.awaitingOpeningCheck() : record_.awaitingEndingCheck()).empty();
    if (!stillAwaiting || episode().closedCheck(edge)) return true;
    const CheckContext checkContext{context_.source, context_.transcript, context_.sourceAssetID,
                                    context_.parameters, context_.client, context_.label, envelope_, kept_,
                                    context_.task, context_.commit};
    return check(edge, record_, episodeIndex_, clips_, checkContext);
  }

  // goOn lets the loop test its budget again. stop means the episode has failed and is already
  // committed. checkPhase gives up on corrections but still checks the clips accepted so far.
  enum class Step { goOn, stop, checkPhase };
  struct Composed {
    Kind kind = Kind::discovery;
    LlamaCompletionRequest request;
  };

  // Shared by compose() and correctionOverhead(), so the baseline count covers exactly the
  // messages a discovery request sends.
  std::vector<LlamaMessage> baseConversation() const {
    return {LlamaMessage{"system", std::string(systemPrompt)}, LlamaMessage{"user", record_.originalUserTurn.value_or("")}};
  }
  Composed compose();
  Step readingRequest();
  std::optional<Step> correctionOverhead(std::int64_t inputTokens, std::int64_t generation);
  Step failBeforeReservation(const std::exception_ptr& failure);
  Step send(const Composed& composed, const LlamaExactPreflight& fitted, std::int64_t generation);
  Step failAfterReservation(const std::exception_ptr& failure, Kind kind, std::int64_t requestIndex);
  void applyDiscovery(const std::vector<AnswerEntry>& entries, std::int64_t requestIndex);

  SectionRecord record_;
  const ReadingContext& context_;
  std::vector<Clip> clips_;
  std::vector<KeptClip> kept_;
  std::unordered_set<Uuid> preservedIDs_;
  LoudnessEnvelope envelope_;
  std::int64_t episodeIndex_ = 0;
};

// While no answer has been decoded the request is a discovery, or a format retry if the last spent
// request was malformed. After that it is a correction. A request that failed in transport is
// therefore simply composed again.
SectionReading::Composed SectionReading::compose() {
  const auto spent = episode().spentRequests();
  const std::optional<RequestRecord> last = spent.empty() ? std::nullopt : std::optional(spent.back());
  const bool lastMalformed = last && last->outcome == Outcome::malformed;
  const Parameters& parameters = context_.parameters;
  std::vector<LlamaMessage> conversation = baseConversation();
  if (record_.discovery.which() == Discovery::Case::neverDecoded) {
    if (lastMalformed && last->detail) {
      conversation.push_back(LlamaMessage{"user", formatRetryPreamble(*last->detail)});
      return {Kind::formatRetry, {conversation, parameters.completionAllowanceTokens, answerSchema(),
                                  parameters.enableThinking}};
    }
    return {Kind::discovery,
            {conversation, parameters.completionAllowanceTokens, answerSchema(), parameters.enableThinking}};
  }
  // A malformed correction gets no kind of its own: its decoding error is passed into the next
  // correction turn.
  const std::optional<std::string> decodeFailure = lastMalformed ? last->detail : std::nullopt;
  conversation.push_back(
      LlamaMessage{"user", correctionTurn(record_.proposals, decodeFailure, record_.section, context_.source)});
  return {Kind::correction,
          {conversation, parameters.completionAllowanceTokens, correctionSchema(), parameters.enableThinking}};
}

SectionReading::Step SectionReading::readingRequest() {
  const Composed composed = compose();
  // Taken before the request is reserved, so it depends on the requests spent so far. Counting,
  // the baseline count and the send all use this one value.
  const std::int64_t generation =
      drawGeneration(episodeIndex_, static_cast<std::int64_t>(episode().spentRequests().size()));
  std::optional<LlamaExactPreflight> preflight;
  try {
    context_.task.checkCancellation();
    TaskContext counting = context_.task;
    counting.drawGeneration = generation;
    preflight = context_.client.exactPreflight(counting, composed.request);
  } catch (...) {
    const auto failure = std::current_exception();
    // Not committed here, because failBeforeReservation() commits on both of its paths.
    episode().preflights.push_back({composed.kind, std::nullopt, LlamaTransportFailure::describe(failure)});
    return failBeforeReservation(failure);
  }
  const std::int64_t counted = preflight->count().inputTokens;
  if (composed.kind == Kind::correction) {
    if (const auto failed = correctionOverhead(counted, generation)) return *failed;
  }
  std::optional<LlamaExactPreflight> fitted;
  try {
    fitted = preflight->requireFit("clipping " + context_.label);
  } catch (...) {
    const auto failure = std::current_exception();
    episode().preflights.push_back({composed.kind, counted, LlamaTransportFailure::describe(failure)});
    return failBeforeReservation(failure);
  }
  if (composed.kind == Kind::discovery) {
    const std::int64_t reserve = context_.parameters.correctionReserveTokens;
    // Discovery must leave room for a later correction. With 20000 allowed tokens and a reserve of
    // 3000, an input of 17500 fits the model but is refused. Format retries and corrections skip
    // this test.
    const std::int64_t limit = fitted->allowedInputTokens() - reserve;
    if (fitted->count().inputTokens > limit) {
      const auto refusal = ReaderError::correctionReserveUnavailable(fitted->count().inputTokens, limit, reserve);
      episode().preflights.push_back({Kind::discovery, fitted->count().inputTokens, refusal.errorDescription()});
      return failBeforeReservation(std::make_exception_ptr(refusal));
    }
  }
  return send(composed, *fitted, generation);
}

// The tokens a correction adds to the section's discovery request must stay
// within the correction reserve; none when they do.
std::optional<SectionReading::Step> SectionReading::correctionOverhead(std::int64_t inputTokens,
                                                                       std::int64_t generation) {
  std::optional<std::int64_t> baseline;
  bool found = false;
  for (const auto& earlier : record_.episodes) {
    for (const auto& request : earlier.requests) {
      if (found || request.kind != Kind::discovery) continue;
      // Only the first discovery request of the whole record serves as baseline. found is kept
      // apart from baseline because that request may carry no count, in which case the base
      // conversation is counted afresh.
      found = true;
      baseline = request.inputTokens;
    }
  }
  if (!baseline) {
    try {
      TaskContext counting = context_.task;
      counting.drawGeneration = generation;
      const LlamaCompletionRequest base{baseConversation(), context_.parameters.completionAllowanceTokens,
                                        answerSchema(), context_.parameters.enableThinking};
      baseline = context_.client.exactPreflight(counting, base).count().inputTokens;
      episode().preflights.push_back({Kind::discovery, baseline, std::nullopt});
    } catch (...) {
      const auto failure = std::current_exception();
      episode().preflights.push_back({Kind::correction, inputTokens, LlamaTransportFailure::describe(failure)});
      return failBeforeReservation(failure);
    }
  }
  // A correction of 12400 tokens over a baseline of 11000 adds 1400, which passes a reserve of
  // 1400 but not one of 1399. A negative difference counts as zero.
  const std::int64_t overhead = std::max<std::int64_t>(inputTokens - *baseline, 0);
  const std::int64_t reserve = context_.parameters.correctionReserveTokens;
  if (overhead <= reserve) return std::nullopt;
  const auto tooLarge = ReaderError::correctionTooLarge(overhead, reserve);
  episode().preflights.push_back({Kind::correction, inputTokens, tooLarge.errorDescription()});
  return failBeforeReservation(std::make_exception_ptr(tooLarge));
}

SectionReading::Step SectionReading::failBeforeReservation(const std::exception_ptr& failure) {
  if (isCancellation(failure, context_.task)) {
    // Keeps the preflight entry. The episode stays running and no request has been reserved or
    // spent.
    commit();
    throw CancelledError();
  }
  failEpisode(LlamaTransportFailure::describe(failure));
  try {
    // The exception is rethrown only to learn its type. An oversized correction does not
    // invalidate the clips already accepted, so they go on to their checks.
    std::rethrow_exception(failure);
  } catch (const ReaderError& error) {
    if (error.kind() == ReaderError::Kind::correctionTooLarge) return Step::checkPhase;
  } catch (...) {
  }
  return Step::stop;
}

SectionReading::Step SectionReading::send(const Composed& composed, const LlamaExactPreflight& fitted,
                                          std::int64_t generation) {
  const auto requestIndex = static_cast<std::int64_t>(episode().requests.size());
  const std::int64_t inputTokens = fitted.count().inputTokens;
  episode().preflights.push_back({composed.kind, inputTokens, std::nullopt});
  episode().requests.push_back(RequestRecord{composed.kind, Outcome::reserved, std::nullopt, inputTokens, generation});
  // Committed before the send, so a process that dies during the request leaves a trace for
  // openEpisode() to mark as cancelled.
  commit();
  LlamaCompletionResult result;
  try {
    context_.task.checkCancellation();
    result = context_.client.completePreflighted(
        sendingContext(context_.task, generation, context_.label, episodeIndex_, composed.kind, requestIndex), fitted,
        composed.request);
  } catch (...) {
    return failAfterReservation(std::current_exception(), composed.kind, requestIndex);
  }
  RequestRecord& request = episode().requests.at(static_cast<std::size_t>(requestIndex));
  // Only a ReaderError counts as a malformed answer. It overrides the answered outcome and leaves
  // the episode running, so the next compose() can ask again if the budget allows.
  try {
    if (composed.kind == Kind::correction) {
      const auto resolutions = decodeCorrection(result.content);
      request.outcome = Outcome::answered;
      applyCorrection(resolutions, record_, episodeIndex_, requestIndex, context_.source, context_.transcript,
                      context_.sourceAssetID, envelope_, clips_);
    } else {
      const auto entries = decodeAnswer(result.content);
      request.outcome = Outcome::answered;
      applyDiscovery(entries, requestIndex);
    }
  } catch (const ReaderError& malformed) {
    RequestRecord& stored = episode().requests.at(static_cast<std::size_t>(requestIndex));
    stored.outcome = Outcome::malformed;
    stored.detail = malformed.errorDescription();
  }
  // Stores the outcome together with the proposals and clips, so no snapshot shows an answered
  // request without its results.
  commit();
  return Step::goOn;
}

SectionReading::Step SectionReading::failAfterReservation(const std::exception_ptr& failure, Kind kind,
                                                          std::int64_t requestIndex) {
  RequestRecord& request = episode().requests.at(static_cast<std::size_t>(requestIndex));
  if (isCancellation(failure, context_.task)) {
    request.outcome = Outcome::cancelled;
    request.detail = "request interrupted by task cancellation";
    commit();
    // The client's own exception travels on unchanged, once the cancelled outcome has been
    // committed.
    std::rethrow_exception(failure);
  }
  const std::string description = LlamaTransportFailure::describe(failure);
  request.outcome = Outcome::failed;
  request.detail = description;
  CoreLog::info("TranscriptReader: " + context_.label + " " + std::string(enumName(kind)) + " request " +
                formatInteger(requestIndex + 1) + " failed \u2014 " + description);
  // A retryable failure marks only the request. The episode goes on, and the loop's budget decides
  // whether another is sent.
  if (LLMServingRefusal::allowsAutomaticRetry(failure)) {
    commit();
    return Step::goOn;
  }
  failEpisode(description);
  return Step::stop;
}

void SectionReading::applyDiscovery(const std::vector<AnswerEntry>& entries, std::int64_t requestIndex) {
  // An empty answer still counts as decoded, which moves the section past neverDecoded so
  // discovery is not asked again.
  record_.discovery = entries.empty() ? Discovery::decodedEmpty()
                                      : Discovery::proposals(static_cast<std::int64_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Verdict verdict = validate(entries[i], record_.section, context_.source, context_.transcript,
                                     context_.sourceAssetID, envelope_);
    Disposition disposition = Disposition::declined({});
    if (const Clip* clip = verdict.accepted()) {
      // A clip already held is not added twice, yet its proposal is still recorded as accepted
      // under the same id.
      const bool listed = std::any_of(clips_.begin(), clips_.end(), [&](const Clip& held) { return held.id == clip->id; });
      if (!listed) {
        clips_.push_back(*clip);
        insertByStart(record_.clips, *clip);
      }
      disposition = Disposition::accepted(clip->id);
    } else {
      disposition = Disposition::unresolved(*verdict.failure());
    }
    Proposal proposal;
    // Numbered from P1 in answer order. The ids stay unique because discovery is applied only
    // while nothing has been decoded.
    proposal.id = "P" + formatInteger(static_cast<std::int64_t>(i + 1));
    proposal.entry = entries[i];
    proposal.record(ProposalEvent{episodeIndex_, requestIndex, std::nullopt, std::move(disposition)});
    record_.proposals.push_back(std::move(proposal));
  }
}

}  // namespace

SectionRecord read(const SectionRecord& stored, const ReadingContext& context) {
  return SectionReading(stored, context).run();
}

}  // namespace dedava::TranscriptReader

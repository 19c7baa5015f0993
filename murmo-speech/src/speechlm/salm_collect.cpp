// Token intake of the speech-LM engine: the newly sampled tokens of each
// decoding request become text (streamed to its callback without ever
// splitting a UTF-8 character), requests that end are finished and sent on
// (a fallback pass, word alignment or the finished list), the sequences of
// the active requests are kept contiguous, finished results go to the sink,
// and alignment jobs are collected and started.

#include "speechlm/salm_engine_impl.h"

#include "speechlm/policy.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace murmo_speech::speechlm {

namespace {

constexpr int kPieceBuffer = 256;

// A negative length from llama_token_to_piece is the size it needed: -300 means the 256-byte
// buffer was too small, and the second call gets a string of 300 bytes. Widening to 64 bits before
// the negation keeps the smallest 32-bit value from overflowing.
std::string token_to_piece(const llama_vocab* vocab, llama_token token) {
  char buffer[kPieceBuffer];
  const std::int32_t length = llama_token_to_piece(vocab, token, buffer, kPieceBuffer, 0, true);
  if (length >= 0) return std::string(buffer, static_cast<std::size_t>(length));
  std::string piece(static_cast<std::size_t>(-static_cast<std::int64_t>(length)), '\0');
  const std::int32_t filled =
      llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, true);
  if (filled < 0) throw std::runtime_error("llama_token_to_piece failed");
  piece.resize(static_cast<std::size_t>(filled));
  return piece;
}

}  // namespace

// Converts each token once and then answers from the cache; flag 0 means not converted yet. A
// token outside the vocabulary goes through scratch_piece, so that reference holds only until the
// next such call.
const std::string& SalmEngine::Impl::piece(llama_token token) {
  const auto size = static_cast<std::size_t>(n_vocab);
  if (pieces.size() != size || piece_flags.size() != size) {
    pieces.assign(size, {});
    piece_flags.assign(size, 0);
  }
  if (token < 0 || static_cast<std::size_t>(token) >= size) {
    scratch_piece = token_to_piece(vocab, token);
    return scratch_piece;
  }
  const auto at = static_cast<std::size_t>(token);
  if (piece_flags[at] == 0) {
    pieces[at] = token_to_piece(vocab, token);
    piece_flags[at] = token == im_end ? 2 : 1;
  }
  return pieces[at];
}

// text_sent is a byte offset into d.text, and bytes of an unfinished character at the end are held
// back. With "a" plus two bytes of a three-byte character, length is 3 and end is 1, so only "a"
// goes out; the rest follows once the third byte arrives. When finishing, nothing is held back.
void SalmEngine::Impl::stream_text(DecoderState& d, bool finishing) {
  if (!d.on_text) return;
  const std::size_t length = d.text.size();
  const std::size_t end = finishing ? length : length - policy::utf8_pending(d.text);
  if (d.text_sent >= end) return;
  const std::string_view fresh = std::string_view(d.text).substr(d.text_sent, end - d.text_sent);
  const std::string piece_text = finishing ? policy::utf8_finish(fresh) : policy::utf8_lossy(fresh);
  d.text_sent = end;
  if (!piece_text.empty()) d.on_text(piece_text);
}

// The list is taken by value, so erasing from active below can't disturb the loop even when a
// caller passes active itself. Callers fill emitted first; it is empty again on return.
void SalmEngine::Impl::collect(std::vector<DecoderState*> states) {
  std::vector<DecoderState*> removed;
  for (DecoderState* d : states) {
    bool finishing = false;
    if (d->cancel) {
      // Tokens sampled before the cancel was seen are dropped and never reach the callback.
      d->emitted.clear();
      finishing = true;
    } else {
      const auto seq = static_cast<std::size_t>(d->seq);
      for (llama_token token : d->emitted) {
        if (greedy[seq] == 0) llama_sampler_accept(samplers[seq], token);
        const std::string& text = piece(token);
        // The end token adds neither text nor count, and tokens after it in emitted are ignored.
        if (token == im_end) {
          d->stopped = true;
          finishing = true;
          break;
        }
        d->text += text;
        ++d->count;
        // As long as only invisible text has come, the encoding and the fallback prompt are kept,
        // so that finish_decoding() can send the request through a second pass.
        if (d->fallback_prompt && !policy::response_text(text).empty()) {
          // Visible text: this pass is final.
          d->held_encoding.reset();
          d->fallback_prompt.reset();
        }
        const bool looping = d->loop_guard.push(token);
        // The token that reaches a limit is kept: with max_new 3, the third token is added to the
        // text and then the request ends. With model_len 100, decoding ends once n_past is 99.
        if (looping || d->count >= static_cast<std::uint32_t>(d->max_new) || d->n_past + 1 >= model_len) {
          finishing = true;
          break;
        }
      }
      // Must run before finish_decoding(), which drops the callback and clears the text.
      stream_text(*d, finishing);
      d->emitted.clear();
    }
    if (!finishing) continue;
    finish_decoding(*d);
    removed.push_back(d);
  }
  llama_memory_t memory = llama_get_memory(ctx);
  for (DecoderState* d : removed) {
    // Both bounds at -1 mean the whole sequence. The cells must be gone before compact() or a new
    // request reuses the sequence number.
    llama_memory_seq_rm(memory, d->seq, -1, -1);
    d->in_use = false;
  }
  std::erase_if(active, [](const DecoderState* d) { return !d->in_use; });
  // compact() relies on this order: the last entry must be the one with the highest sequence.
  std::sort(active.begin(), active.end(), [](const DecoderState* a, const DecoderState* b) { return a->seq < b->seq; });
  if (compact_sequences) compact();
}

// Sends the request to exactly one place: the finished list, the fallback queue or the alignment
// queue. It returns only the cell reservation; collect() removes the cells themselves and the
// decoder's place in active.
void SalmEngine::Impl::finish_decoding(DecoderState& d) {
  const std::uint64_t slot = d.slot;
  SalmResult& result = results.at(slot);
  d.on_text = nullptr;
  reserved_cells -= d.reserved;
  d.reserved = 0;
  d.prompt.reset();
  result.stopped = d.stopped;
  result.text = policy::utf8_finish(d.text);
  result.completion_tokens = d.count;
  if (d.cancel) {
    result.cancelled = true;
    result.error = "request cancelled";
    result.text.clear();
    result.alignment.reset();
    result.timestamp_error.clear();
    d.timestamp_input.reset();
    d.cancel = false;
    finished.push_back(slot);
  } else if (d.fallback_prompt && d.held_encoding) {
    // Saves the figures of the first pass, since the second pass writes its own over
    // completion_tokens and stopped when it ends. The held encoding is moved on, so the audio is
    // not encoded again.
    result.first_pass = {result.audio_tokens, result.prompt_tokens, result.completion_tokens, result.stopped, true};
    slot_prompts.at(slot) = d.fallback_prompt;
    fallback_requeue.push_back(std::move(*d.held_encoding));
  } else if (d.timestamp_input) {
    alignment_queue.push_back({slot, std::move(d.timestamp_input)});
  } else {
    finished.push_back(slot);
  }
  d.held_encoding.reset();
  d.fallback_prompt.reset();
  d.timestamp_input.reset();
  d.text.clear();
}

// Moves the last active request into the first gap, with its cells and its
// sampler, until the sequences in use are 0 .. active - 1.
void SalmEngine::Impl::compact() {
  llama_memory_t memory = llama_get_memory(ctx);
  // With sequences 0, 2 and 3 in use, position 1 holds 2, so sequence 3 moves to 1 and is inserted
  // there; position 2 then holds 2 and the loop ends with 0, 1, 2. Taking the last entry means one
  // move per gap.
  for (std::size_t i = 0; i < active.size(); ++i) {
    const auto target = static_cast<llama_seq_id>(i);
    if (active[i]->seq == target) continue;
    DecoderState* moving = active.back();
    active.pop_back();
    const llama_seq_id old_seq = moving->seq;
    llama_memory_seq_cp(memory, old_seq, target, -1, -1);
    llama_memory_seq_rm(memory, old_seq, -1, -1);
    moving->seq = target;
    const auto old_index = static_cast<std::size_t>(old_seq);
    if (greedy[old_index] == 0) {
      // A sampling chain carries random state, so it is cloned and the request goes on drawing
      // from where it was. A greedy chain has no such state and can be set up afresh.
      install_sampler(target, llama_sampler_clone(samplers[old_index]), false);
    } else {
      prepare_sampler(target, moving->temperature, moving->seed, moving->has_seed);
    }
    active.insert(active.begin() + static_cast<std::ptrdiff_t>(i), moving);
  }
}

// Results leave here in the order the requests finished. The slot is cleared completely before it
// joins free_slots, because a leftover cancel mark would make the sweep skip a cancel of the next
// request in it.
void SalmEngine::Impl::deliver() {
  for (std::uint64_t slot : finished) {
    if (sink != nullptr) (*sink)(numbers.at(slot), std::move(results.at(slot)));
    requests.at(slot) = SalmRequest{};
    slot_prompts.at(slot).reset();
    busy.at(slot) = 0;
    cancel_marks.at(slot) = 0;
    free_slots.push_back(slot);
  }
  finished.clear();
}

// Collects the running job if it ends within wait_ms (0 only polls), then starts the next one.
// While a job is still running it returns early, so there is at most one at a time. An exception
// from the job is rethrown here through collect_alignment().
void SalmEngine::Impl::finish_alignment(int wait_ms) {
  if (alignment_job.valid()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    if (alignment_job.wait_until(until) != std::future_status::ready) return;
    AlignJob job = collect_alignment();
    std::size_t cancelled = 0;
    for (AlignOutcome& outcome : job.outcomes) {
      const std::uint64_t slot = outcome.index;
      // The request was cancelled while the job ran, so its alignment is thrown away.
      if (cancel_marks.at(slot) != 0) {
        finish_cancelled(slot);
        ++cancelled;
      } else {
        store_alignment(outcome);
        finished.push_back(slot);
      }
    }
    if (cancelled > 0) report_cancelled(cancelled, "at the end of their word alignment");
  }
  start_alignment();
}

}  // namespace murmo_speech::speechlm

// The serving loop of the speech-LM engine: requests are pulled from the
// provider into request slots, encoded ahead of decoding, admitted in groups
// into decoding sequences while a fixed pool of KV cells is accounted for
// (each admitted request reserves its whole worst-case need), prefilled and
// stepped together; finished requests go to word alignment or straight to
// the sink. One call runs on one thread; only word alignment runs elsewhere.

#include "speechlm/salm_engine_impl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace murmo_speech::speechlm {

namespace {

// Requests pulled ahead for encoding.
constexpr std::size_t kEncodeFill = 256;
// Sequences per admission threshold step: new requests enter while others
// decode only when a twelfth of the sequences are free.
constexpr std::int32_t kThresholdDivisor = 12;

// A positive duration given by the caller wins over the samples. Otherwise 48000 samples at 16000
// per second give 3.0 seconds.
double audio_seconds_of(const SalmRequest& request) {
  if (request.duration > 0) return request.duration;
  if (request.sample_rate <= 0) return 0.0;  // the encoder refuses the rate
  return static_cast<double>(request.n_samples) / request.sample_rate;
}

// Refusals of a request's settings at intake (invalid arguments).
void check_settings(const SalmRequest& request) {
  const float t = request.temperature;
  // The finite check also refuses NaN, which the comparison with 0 would let through.
  if (!std::isfinite(t) || t < 0.0f) throw std::invalid_argument("temperature must be a finite number >= 0");
  if (!std::isfinite(request.duration))
    throw std::invalid_argument("duration must be a finite number of seconds (or 0 to take it from the samples)");
}

}  // namespace

std::size_t SalmEngine::Impl::admission_threshold() const {
  // 64 sequences give a threshold of 5. Fewer than 12 would give 0, which is raised to 1 so that a
  // free sequence is still required.
  return static_cast<std::size_t>(std::max(1, config.max_sequences / kThresholdDivisor));
}

// The caller passes a room of at least 1. A limit asked for by the request is cut to the room but
// not to config.max_tokens; the automatic one is cut to both. For 7.25 seconds it is 72 + 32 =
// 104.
std::int32_t SalmEngine::Impl::max_new_tokens(std::uint64_t slot, std::int32_t room) const {
  const std::int32_t asked = slot_max_tokens.at(slot);
  if (asked >= 1) return std::min(asked, room);
  // int(seconds x 10) + 32, capped by the configuration, computed in double
  // so that no audio length makes the conversion leave the int range.
  const double tenths = std::floor(results.at(slot).audio_seconds * 10.0);
  const double automatic = std::min(tenths + 32.0, static_cast<double>(config.max_tokens));
  return std::min(static_cast<std::int32_t>(automatic), room);
}

// The per-request tables of one serve call, emptied at its start and end.
void SalmEngine::Impl::clear_request_tables() {
  requests.clear();
  results.clear();
  numbers.clear();
  busy.clear();
  cancel_marks.clear();
  free_slots.clear();
  slot_prompts.clear();
  slot_max_tokens.clear();
}

// Resets everything a call works on, since a previous call that threw skipped the cleanup at the
// end of serve.
void SalmEngine::Impl::begin_call(const Provider* provider_in, const Sink* sink_in) {
  // A job left by a call that ended with an exception belongs to nobody now.
  if (alignment_job.valid()) alignment_job.wait();
  alignment_job = {};
  alignment_queue.clear();
  finished.clear();
  // The KV memory and the reservation count are emptied together. The pool is the context's cell
  // count, and admissions must keep their reserved sum within it.
  llama_memory_clear(llama_get_memory(ctx), true);
  reserved_cells = 0;
  pool = static_cast<std::uint64_t>(llama_n_ctx(ctx));
  clear_request_tables();
  encode_queue.clear();
  ready_queue.clear();
  fallback_requeue.clear();
  active.clear();
  {
    // The list and the flag change under one lock so that they agree. Cancels noted before this
    // point are dropped.
    std::lock_guard lock(mutex);
    pending_cancels.clear();
    cancel_flag.store(0);
  }
  decoders.clear();
  decoders.resize(static_cast<std::size_t>(config.max_sequences));
  for (std::size_t i = 0; i < decoders.size(); ++i) decoders[i].seq = static_cast<llama_seq_id>(i);
  next_number = 0;
  intake_open = true;
  call_stats = {};
  provider = provider_in;
  sink = sink_in;
}

// The tables are parallel and indexed by slot, so a new slot extends all seven at once. A freed
// slot still holds old values, which take_request overwrites.
std::uint64_t SalmEngine::Impl::take_slot() {
  if (!free_slots.empty()) {
    const std::uint64_t slot = free_slots.back();
    free_slots.pop_back();
    return slot;
  }
  requests.emplace_back();
  results.emplace_back();
  numbers.push_back(0);
  busy.push_back(0);
  cancel_marks.push_back(0);
  slot_prompts.emplace_back();
  slot_max_tokens.push_back(0);
  return requests.size() - 1;
}

void SalmEngine::Impl::pull(std::size_t count, bool block) {
  // Once the provider has returned false it is not asked again in this call.
  if (count == 0 || !intake_open || provider == nullptr) return;
  staging.clear();
  // Requests handed over together with a false return are still taken below.
  intake_open = (*provider)(staging, count, block);
  for (SalmRequest& request : staging) take_request(std::move(request));
  staging.clear();
}

// Every request gets a slot and a number in order of arrival, even one that is refused, so a
// refusal reaches the sink through finished like other results.
void SalmEngine::Impl::take_request(SalmRequest&& request) {
  const std::uint64_t slot = take_slot();
  busy[slot] = 1;
  cancel_marks[slot] = 0;
  SalmResult& result = results[slot];
  result = {};
  result.id = request.id;
  result.audio_seconds = audio_seconds_of(request);
  slot_max_tokens[slot] = request.max_tokens;
  numbers[slot] = next_number++;
  // A bad setting or prompt ends just this request. The exception becomes its error text and does
  // not leave the serving loop.
  try {
    check_settings(request);
    slot_prompts[slot] = request.prompt.empty() ? default_prompt : build_prompt(request.prompt);
  } catch (const std::exception& error) {
    result.error = error.what();
    // Separates what the caller got wrong, such as a prompt without the locator, from failures
    // like that of the tokenizer, which throws a runtime_error.
    result.invalid_argument = dynamic_cast<const std::invalid_argument*>(&error) != nullptr;
    slot_prompts[slot].reset();
    requests[slot] = {};
    finished.push_back(slot);
    return;
  }
  requests[slot] = std::move(request);
  encode_queue.push_back(slot);
}

// Does nothing while enough encoded requests wait for an admission, so encoding stays just ahead
// of decoding.
void SalmEngine::Impl::encode_batch() {
  const std::size_t threshold = admission_threshold();
  if (ready_queue.size() >= threshold) return;
  const bool busy_decoding = !active.empty() || !ready_queue.empty();
  // With 64 sequences this is 5 while decoding and 64 when idle, but kEncodeFill lifts both to
  // 256. The idle value matters above 256 sequences.
  const std::size_t wanted = busy_decoding ? threshold : static_cast<std::size_t>(config.max_sequences);
  const std::size_t fill = std::max(wanted, kEncodeFill);
  // This pull does not block, so running requests are not held up by an idle provider.
  if (encode_queue.size() < fill) pull(fill - encode_queue.size(), false);
  if (encode_queue.empty()) return;

  const std::size_t candidates = std::min(encode_queue.size(), fill);
  std::size_t take = candidates;
  if (config.max_pending_audio_seconds > 0) {
    double pending = 0.0;
    for (const Encoded& item : ready_queue) pending += results.at(item.index).audio_seconds;
    const double budget = config.max_pending_audio_seconds;
    take = 0;
    for (std::size_t i = 0; i < candidates; ++i) {
      const double seconds = results.at(encode_queue[i]).audio_seconds;
      // With nothing ready the first request is taken whatever its length. One longer than the
      // whole budget would otherwise wait forever.
      const bool always = i == 0 && ready_queue.empty();
      // Stops at the first request that does not fit, which keeps arrival order. With a budget of
      // 60, 20 seconds ready and 30 and 15 queued, the 30 is taken and the 15 waits.
      if (!always && pending + seconds > budget) break;
      pending += seconds;
      ++take;
    }
  }
  if (take == 0) return;
  std::vector<std::uint64_t> slots(encode_queue.begin(), encode_queue.begin() + static_cast<std::ptrdiff_t>(take));
  encode_queue.erase(encode_queue.begin(), encode_queue.begin() + static_cast<std::ptrdiff_t>(take));
  start_encode(slots);
}

// Chooses requests from the front of the ready queue and works out their cells. Nothing is
// reserved here: start_decoding adds each need to reserved_cells, so cycle_cells carries the sum
// within this round.
std::vector<SalmEngine::Impl::Admission> SalmEngine::Impl::take_admissions() {
  std::size_t free_sequences = 0;
  for (const DecoderState& d : decoders) free_sequences += d.in_use ? 0 : 1;
  std::vector<Admission> admitted;
  std::uint64_t cycle_cells = 0;
  std::size_t good = 0;
  while (!ready_queue.empty() && good < free_sequences) {
    Encoded& item = ready_queue.front();
    const std::uint64_t slot = item.index;
    SalmResult& result = results.at(slot);
    const Prompt& prompt = *slot_prompts.at(slot);
    result.audio_tokens = item.frames;
    result.prompt_tokens = item.frames + static_cast<std::int32_t>(prompt.before.size() + prompt.after.size());
    Admission entry;
    if (item.error.empty()) {
      // One cell is kept besides prompt and output. With model_len 4096 and a prompt of 3000, room
      // is 1095; a max_new of 200 then needs 3201 cells.
      const std::int32_t room = model_len - result.prompt_tokens - 1;
      if (room <= 0) {
        item.error = "audio too long: the prompt takes " + std::to_string(result.prompt_tokens) +
                     " tokens, the context holds " + std::to_string(model_len);
        item.invalid_argument = true;
      } else {
        entry.max_new = max_new_tokens(slot, room);
        entry.need = static_cast<std::uint64_t>(result.prompt_tokens) + static_cast<std::uint64_t>(entry.max_new) + 1;
        // The item stays at the front, not yet moved from, until running requests give back cells.
        // Later, smaller requests don't overtake it.
        if (reserved_cells + cycle_cells + entry.need > pool) break;
        cycle_cells += entry.need;
        ++good;
      }
    }
    // Failed items leave the queue too, with a need of 0 and without counting as good, so they use
    // up no sequence.
    entry.item = std::move(item);
    ready_queue.pop_front();
    admitted.push_back(std::move(entry));
  }
  return admitted;
}

// An admitted item that failed finishes here; a failed fallback pass leaves
// the first pass standing.
void SalmEngine::Impl::finish_unadmitted(const Encoded& item) {
  SalmResult& result = results.at(item.index);
  // take_admissions has already overwritten the counts with those of the fallback pass, so the
  // first pass's values are put back.
  if (result.first_pass.has_value) {
    result.audio_tokens = result.first_pass.audio_tokens;
    result.prompt_tokens = result.first_pass.prompt_tokens;
    result.completion_tokens = result.first_pass.completion_tokens;
    result.stopped = result.first_pass.stopped;
  } else {
    result.error = item.error;
    result.invalid_argument = item.invalid_argument;
  }
  finished.push_back(item.index);
}

// Fills the first free decoder state for the admitted request, on the next
// contiguous sequence. Tells whether the encoding is to be held for a
// fallback pass.
bool SalmEngine::Impl::start_decoding(Admission& entry, DecoderState& d, llama_seq_id seq) {
  Encoded& item = entry.item;
  const std::uint64_t slot = item.index;
  const SalmRequest& request = requests.at(slot);
  // The state may have served another request, so its per-request fields are set again here. A
  // field added to the state needs the same treatment.
  d.in_use = true;
  d.seq = seq;
  d.slot = slot;
  d.prompt = slot_prompts.at(slot);
  d.max_new = entry.max_new;
  d.reserved = entry.need;
  reserved_cells += entry.need;
  d.timestamp_input = std::move(item.timestamps);
  d.temperature = request.temperature;
  d.seed = request.seed;
  d.has_seed = request.has_seed;
  d.script_guard = request.script_guard;
  prepare_sampler(d.seq, d.temperature, d.seed, d.has_seed);
  d.on_text = request.on_text;
  d.text_sent = 0;
  d.held_encoding.reset();
  d.fallback_prompt.reset();
  bool hold = false;
  // A fallback is prepared on the first pass alone, since a stored first pass blocks a second one,
  // and not for requests with word timestamps. A fallback prompt that can't be built costs the
  // fallback, not the request.
  if (!request.fallback_prompt.empty() && !request.word_timestamps && !results.at(slot).first_pass.has_value) {
    try {
      d.fallback_prompt = build_prompt(request.fallback_prompt);
      hold = true;
    } catch (const std::exception&) {
      // No fallback pass for this request.
    }
  }
  d.loop_guard.reset();
  d.n_past = 0;
  d.count = 0;
  d.stopped = false;
  d.text.clear();
  d.emitted.clear();
  d.cancel = false;
  return hold;
}

std::size_t SalmEngine::Impl::admission_cycle() {
  // Taking comes first because it shortens the ready queue. encode_batch can then start the next
  // encoding before the prefill below.
  std::vector<Admission> admitted = take_admissions();
  encode_batch();

  struct Fresh {
    DecoderState* state;
    Encoded* item;
    bool hold;
  };
  std::vector<Fresh> fresh;
  for (Admission& entry : admitted) {
    if (!entry.item.error.empty()) {
      finish_unadmitted(entry.item);
      continue;
    }
    // A free state exists for each good item, because take_admissions stops at the number of free
    // ones.
    DecoderState& d = *std::find_if(decoders.begin(), decoders.end(), [](const DecoderState& s) { return !s.in_use; });
    // Counts on the active requests holding sequences 0 up to active.size() - 1. With 5 active,
    // the new ones get 5, 6 and so on.
    const auto seq = static_cast<llama_seq_id>(active.size() + fresh.size());
    const bool hold = start_decoding(entry, d, seq);
    fresh.push_back({&d, &entry.item, hold});
  }
  if (fresh.empty()) return admitted.size();

  std::sort(fresh.begin(), fresh.end(), [](const Fresh& a, const Fresh& b) { return a.state->seq < b.state->seq; });
  std::vector<DecoderState*> states;
  std::vector<const Encoded*> rows;
  for (const Fresh& f : fresh) {
    states.push_back(f.state);
    rows.push_back(f.item);
  }
  prefill(states, rows);
  for (const Fresh& f : fresh) {
    // Moved after the prefill, which still reads the audio rows through these pointers.
    if (f.hold) f.state->held_encoding = std::move(*f.item);
  }
  active.insert(active.end(), states.begin(), states.end());
  collect(states);
  queue_fallbacks();
  call_stats.peak_active = std::max(call_stats.peak_active, static_cast<std::int32_t>(active.size()));
  ++call_stats.prefill_batches;
  // Failed items count as well, so the serving loop sees progress even when none started decoding.
  return admitted.size();
}

void SalmEngine::Impl::queue_fallbacks() {
  // Walking backwards while pushing to the front keeps the order: A and B ahead of a waiting C
  // give A, B, C.
  for (auto it = fallback_requeue.rbegin(); it != fallback_requeue.rend(); ++it) ready_queue.push_front(std::move(*it));
  fallback_requeue.clear();
}

void SalmEngine::Impl::serve(const Provider& provider_in, const Sink& sink_in, SalmStats* stats) {
  begin_call(&provider_in, &sink_in);
  const std::size_t threshold = admission_threshold();
  const auto sequences = static_cast<std::size_t>(config.max_sequences);
  for (;;) {
    finish_alignment(0);
    deliver();
    // Cancels are handled once per round, between decodes, so a running step is not interrupted.
    if (cancel_flag.load(std::memory_order_acquire) != 0) {
      cancellation_sweep();
      deliver();
    }
    encode_batch();
    if (!active.empty() || !ready_queue.empty() || !encode_queue.empty()) {
      const std::size_t free_sequences = sequences - active.size();
      // With 64 sequences and a threshold of 5, 3 free ones wait while others decode. Once nothing
      // is active, any ready request may enter.
      if (!ready_queue.empty() && free_sequences > 0 && (active.empty() || free_sequences >= threshold)) {
        // After an admission the round starts over, so results and cancels are handled before the
        // next step. If the front request found no cells the step runs instead, as finishing
        // requests is what frees them.
        if (admission_cycle() > 0) continue;
      }
      if (!active.empty()) {
        std::vector<DecoderState*> stepping = active;
        const auto started = std::chrono::steady_clock::now();
        step(stepping);
        const auto took = std::chrono::steady_clock::now() - started;
        ++call_stats.decode_steps;
        call_stats.decode_step_tokens += stepping.size();
        call_stats.decode_step_ns +=
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count());
        collect(active);
        queue_fallbacks();
      }
    } else if (alignment_job.valid() || !alignment_queue.empty()) {
      // Just alignment is left, so the provider is polled without blocking, and new requests go
      // ahead of waiting for the alignment.
      pull(sequences, false);
      if (encode_queue.empty()) finish_alignment(1);
    } else {
      if (!intake_open) break;
      // Results go out before the blocking pull, or they would wait until the next request
      // arrives.
      deliver();
      pull(sequences, true);
    }
  }
  while (alignment_job.valid() || !alignment_queue.empty()) finish_alignment(1);
  deliver();
  if (stats != nullptr) {
    stats->prefill_batches = call_stats.prefill_batches;
    stats->peak_active = call_stats.peak_active;
    stats->decode_steps = call_stats.decode_steps;
    stats->decode_step_tokens = call_stats.decode_step_tokens;
    stats->decode_step_ns = call_stats.decode_step_ns;
  }
  // Both point at the caller's arguments, which may be gone after the return.
  provider = nullptr;
  sink = nullptr;
  clear_request_tables();
  // Lets go of prompts, callbacks and held encodings until the next call.
  for (DecoderState& d : decoders) d = DecoderState{};
}

}  // namespace murmo_speech::speechlm

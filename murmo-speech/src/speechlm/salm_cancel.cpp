// Cancellation of speech-LM requests: any thread names a request number, and
// the serving loop's next sweep finds the request wherever it is (waiting for
// encoding, encoded and waiting for admission, waiting for word alignment,
// decoding) and finishes it as cancelled. A request inside the running
// alignment job is marked and finished when that job is collected.

#include "speechlm/salm_engine_impl.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace murmo_speech::speechlm {

// Only queues the number, so it returns without touching the request itself. The flag is raised
// while the lock is held: the sweep swaps the list and lowers the flag under the same lock, so a
// number can't be queued with its flag already lowered.
void SalmEngine::Impl::cancel(std::size_t number) {
  std::lock_guard lock(mutex);
  pending_cancels.push_back(number);
  cancel_flag.store(1);
}

// For requests that hold no decoder: no KV cells or sequence are released here. The slot stays
// busy until deliver() hands the result out.
void SalmEngine::Impl::finish_cancelled(std::uint64_t slot) {
  SalmResult& result = results.at(slot);
  result.cancelled = true;
  result.error = "request cancelled";
  result.text.clear();
  result.alignment.reset();
  result.timestamp_error.clear();
  finished.push_back(slot);
  ++cancelled_total;
}

void SalmEngine::Impl::report_cancelled(std::size_t count, const char* where) const {
  std::fprintf(stderr, "[salm] cancelled %zu request(s) %s; active %zu/%d slots, KV cells reserved %zu/%u; %zu cancelled in total\n",
               count, where, active.size(), config.max_sequences, static_cast<std::size_t>(reserved_cells),
               static_cast<unsigned>(pool), static_cast<std::size_t>(cancelled_total));
}

void SalmEngine::Impl::cancellation_sweep() {
  std::vector<std::size_t> numbers_asked;
  {
    std::lock_guard lock(mutex);
    // Taking the whole list at once keeps the lock short; the search below runs without it, and a
    // cancel arriving meanwhile waits for the next sweep.
    numbers_asked.swap(pending_cancels);
    cancel_flag.store(0);
  }
  std::size_t before_decoding = 0;
  std::size_t with_their_job = 0;
  std::vector<DecoderState*> decoding;
  std::uint64_t cells_released = 0;
  for (std::size_t number : numbers_asked) {
    // busy.size() stands for "not found". Numbers that match no busy slot are ignored, so
    // cancelling a request already delivered does nothing.
    std::size_t slot = busy.size();
    for (std::size_t s = 0; s < busy.size(); ++s) {
      if (busy[s] != 0 && numbers[s] == number) {
        slot = s;
        break;
      }
    }
    if (slot == busy.size() || cancel_marks[slot] != 0) continue;
    // The mark makes a repeated cancel of the same request a no-op, and stays set until deliver()
    // frees the slot.
    cancel_marks[slot] = 1;

    if (auto queued = std::find(encode_queue.begin(), encode_queue.end(), slot); queued != encode_queue.end()) {
      encode_queue.erase(queued);
      finish_cancelled(slot);
      ++before_decoding;
      continue;
    }
    auto ready = std::find_if(ready_queue.begin(), ready_queue.end(), [&](const Encoded& e) { return e.index == slot; });
    if (ready != ready_queue.end()) {
      ready_queue.erase(ready);
      finish_cancelled(slot);
      ++before_decoding;
      continue;
    }
    auto aligning = std::find_if(alignment_queue.begin(), alignment_queue.end(),
                                 [&](const AlignmentEntry& e) { return e.slot == slot; });
    if (aligning != alignment_queue.end()) {
      alignment_queue.erase(aligning);
      finish_cancelled(slot);
      ++before_decoding;
      continue;
    }
    auto decoder = std::find_if(active.begin(), active.end(), [&](const DecoderState* d) { return d->slot == slot; });
    if (decoder != active.end()) {
      (*decoder)->cancel = true;
      decoding.push_back(*decoder);
      // Summed before collect(), because finish_decoding() sets reserved to zero.
      cells_released += (*decoder)->reserved;
      continue;
    }
    // Found in none of the places above, for example inside the running alignment job: the mark is
    // all that is left behind, and finish_alignment() acts on it.
    ++with_their_job;
  }
  if (!decoding.empty()) {
    collect(decoding);
    // finish_decoding() does not count cancellations, while finish_cancelled() counts its own, so
    // only the decoding ones are added here.
    cancelled_total += decoding.size();
  }
  if (before_decoding > 0) report_cancelled(before_decoding, "before decoding");
  if (!decoding.empty()) {
    char where[96];
    std::snprintf(where, sizeof where, "while decoding (slots and %zu KV cells released)",
                  static_cast<std::size_t>(cells_released));
    report_cancelled(decoding.size(), where);
  }
  if (with_their_job > 0) {
    std::fprintf(stderr, "[salm] %zu cancelled request(s) end with their encoder call or word alignment\n",
                 with_their_job);
  }
}

}  // namespace murmo_speech::speechlm

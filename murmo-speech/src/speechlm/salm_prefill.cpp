// Prompt assembly and prefill of the speech-LM engine: a request's prompt in
// the chat template, split at its audio locator and tokenized once per
// distinct text; the prefill writes new requests' prompt tokens and audio rows
// into their sequences and samples each one's first token.

#include "speechlm/salm_engine_impl.h"

#include "speechlm/policy.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace murmo_speech::speechlm {

namespace {

// Positions of the audio locator in `text`.
std::vector<std::size_t> locator_positions(const std::string& text) {
  // Occurrences come back in ascending order, as byte offsets. build_prompt needs the count to
  // refuse a text and the single offset to cut it.
  std::vector<std::size_t> found;
  const std::string_view locator = policy::kAudioLocator;
  // The scan stops just at '<' characters, so it relies on the locator starting with one. It moves
  // on by a single character after a hit.
  for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
    // compare clamps the length to the end of the text, so a locator cut off at the end compares
    // unequal instead of being read past.
    if (text.compare(at, locator.size(), locator) == 0) found.push_back(at);
  }
  return found;
}

// The row index is the old n_tokens. Callers therefore write the token or the embedding at
// n_tokens before calling this, and decode as soon as n_batch rows are in, since capacity is not
// checked here.
void add_row(llama_batch& batch, llama_pos position, llama_seq_id seq, bool logits) {
  const int row = batch.n_tokens++;
  batch.pos[row] = position;
  batch.n_seq_id[row] = 1;
  batch.seq_id[row][0] = seq;
  batch.logits[row] = logits ? 1 : 0;
}

}  // namespace

// Two passes: the first has no buffer and returns the needed count as a negative number, the
// second fills a vector of that size. No BOS or similar token is added, but special markers
// written in the text become their control tokens.
std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text) {
  if (text.empty()) return {};
  const auto length = static_cast<std::int32_t>(text.size());
  const std::int32_t counted = llama_tokenize(vocab, text.data(), length, nullptr, 0, false, true);
  // The minimum value reports an overflow. It has to be caught before the next line, because
  // negating it would overflow as well.
  if (counted == std::numeric_limits<std::int32_t>::min()) throw std::runtime_error("llama_tokenize failed");
  std::vector<llama_token> tokens(static_cast<std::size_t>(counted < 0 ? -counted : counted));
  const std::int32_t filled =
      llama_tokenize(vocab, text.data(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()), false, true);
  if (filled < 0) throw std::runtime_error("llama_tokenize failed");
  tokens.resize(static_cast<std::size_t>(filled));
  return tokens;
}

// A known text returns the shared prompt without tokenizing again. A refused text throws before it
// reaches the memo, so each request that carries it is refused anew.
std::shared_ptr<const Prompt> SalmEngine::Impl::build_prompt(const std::string& text) {
  if (auto known = prompt_memo.find(text); known != prompt_memo.end()) return known->second;
  const std::vector<std::size_t> found = locator_positions(text);
  if (found.size() != 1) {
    throw std::invalid_argument("prompt must contain exactly one " + std::string(policy::kAudioLocator));
  }
  auto prompt = std::make_shared<Prompt>();
  // The two sides are tokenized apart, so no token can span the place of the audio. For a text
  // "A", locator, "B", before holds the head and "A", and after holds "B" and the tail.
  prompt->before = tokenize(vocab, std::string(kPromptHead) + text.substr(0, found.front()));
  prompt->after = tokenize(vocab, text.substr(found.front() + policy::kAudioLocator.size()) + std::string(kPromptTail));
  prompt->all = prompt->before;
  prompt->all.insert(prompt->all.end(), prompt->after.begin(), prompt->after.end());

  if (prompt_memo.size() >= kPromptMemoPrune) {
    // A use count of 1 means that the memo alone holds the prompt. Prompts still held elsewhere
    // stay, so the memo may remain above the limit after pruning.
    std::erase_if(prompt_memo, [](const auto& entry) { return entry.second.use_count() == 1; });
  }
  prompt_memo.emplace(text, prompt);
  return prompt;
}

// Prompt tokens before the audio, then the audio rows in waves of equal size
// per request (so one decode serves all new requests), then the tokens after
// the audio, whose last one per request is sampled.
void SalmEngine::Impl::prefill(const std::vector<DecoderState*>& states, const std::vector<const Encoded*>& encodings) {
  const int n_batch = config.n_batch;
  token_batch.n_tokens = 0;
  for (DecoderState* state : states) {
    for (llama_token token : state->prompt->before) {
      token_batch.token[token_batch.n_tokens] = token;
      add_row(token_batch, state->n_past++, state->seq, false);
      // Filling goes on at n_tokens without a reset here, so the loop depends on decode leaving
      // the batch empty.
      if (token_batch.n_tokens == n_batch) decode(token_batch);
    }
  }
  if (token_batch.n_tokens > 0) decode(token_batch);

  std::int32_t most_rows = 0;
  for (const Encoded* encoded : encodings) most_rows = std::max(most_rows, encoded->frames);
  const auto width = static_cast<std::size_t>(n_embd);
  // With n_batch 2048 and 3 requests a wave is 682 rows each, 2046 rows in one decode. More
  // requests than n_batch would give 0, which is raised to 1 so that the loop advances.
  const int wave = std::max(1, std::min(n_batch / static_cast<int>(states.size()), 2048));
  embd_batch.n_tokens = 0;
  for (std::int32_t first = 0; first < most_rows; first += wave) {
    for (std::size_t i = 0; i < states.size(); ++i) {
      // A request shorter than the wave's start adds nothing: with first 682 and 500 frames, end
      // is 500 and the inner loop does not run.
      const std::int32_t end = std::min(first + wave, encodings[i]->frames);
      for (std::int32_t row = first; row < end; ++row) {
        std::memcpy(embd_batch.embd + static_cast<std::size_t>(embd_batch.n_tokens) * width,
                    encodings[i]->proj.data() + static_cast<std::size_t>(row) * width, width * sizeof(float));
        add_row(embd_batch, states[i]->n_past++, states[i]->seq, false);
        if (embd_batch.n_tokens == n_batch) decode(embd_batch);
      }
    }
    if (embd_batch.n_tokens > 0) decode(embd_batch);
  }

  std::vector<Entry> entries;
  token_batch.n_tokens = 0;
  auto decode_and_sample = [&] {
    // Entries name rows of this one decode, so they are sampled before the next decode and then
    // dropped. A full batch without any request's last token samples an empty list.
    decode(token_batch);
    sampled_tokens(entries);
    entries.clear();
  };
  for (DecoderState* state : states) {
    const auto& after = state->prompt->after;
    for (std::size_t k = 0; k < after.size(); ++k) {
      const bool last = k + 1 == after.size();
      // The row index is noted before add_row moves n_tokens, so it names the row that asks for
      // logits.
      if (last) entries.push_back({state, token_batch.n_tokens});
      token_batch.token[token_batch.n_tokens] = after[k];
      add_row(token_batch, state->n_past++, state->seq, last);
      if (token_batch.n_tokens == n_batch) decode_and_sample();
    }
  }
  if (token_batch.n_tokens > 0) decode_and_sample();
  for (DecoderState* state : states) state->emitted.assign(1, state->last_token);
}

}  // namespace murmo_speech::speechlm

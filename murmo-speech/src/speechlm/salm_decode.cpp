// Decoding of the speech-LM engine: the llama_decode wrapper, one step over
// all decoding sequences, the read-back of each sequence's next token and the
// per-request sampler chains.
//
// Tokens normally come from the backend sampler chain of each sequence. When
// the backend returned none, a greedy sequence takes the first largest logit
// (what its greedy chain would have chosen) and any other sequence samples
// the logits with its own chain, so a request at a temperature is never
// silently decoded greedily.

#include "speechlm/salm_engine_impl.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace murmo_speech::speechlm {

namespace {

// Below this temperature decoding is greedy.
constexpr double kGreedyTemperature = 1e-5;

bool is_greedy_temperature(float temperature) { return static_cast<double>(temperature) < kGreedyTemperature; }

}  // namespace

std::uint32_t sampler_seed(std::uint64_t seed, bool has_seed) {
  if (!has_seed) return LLAMA_DEFAULT_SEED;
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  const auto low = static_cast<std::uint32_t>(z);
  return low == LLAMA_DEFAULT_SEED ? 0 : low;
}

llama_token first_largest_logit(const float* logits, int count) {
  llama_token best = 0;
  for (llama_token token = 1; token < count; ++token) {
    if (logits[token] > logits[best]) best = token;
  }
  return best;
}

llama_sampler* make_sampler(std::uint64_t seed, bool has_seed, float temperature) {
  llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  if (is_greedy_temperature(temperature)) {
    llama_sampler_chain_add(chain, llama_sampler_init_greedy());
  } else {
    llama_sampler_chain_add(chain, llama_sampler_init_temp(temperature));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(sampler_seed(seed, has_seed)));
  }
  return chain;
}

// Resets the batch after a successful decode, so it can be filled again.
void SalmEngine::Impl::decode(llama_batch& batch) {
  if (on_decode) on_decode(batch);
  const std::int32_t result = llama_decode(ctx, batch);
  if (result != 0) throw std::runtime_error("llama_decode failed with " + std::to_string(result));
  batch.n_tokens = 0;
}

void SalmEngine::Impl::step(std::vector<DecoderState*>& states) {
  std::sort(states.begin(), states.end(), [](const DecoderState* a, const DecoderState* b) { return a->seq < b->seq; });
  token_batch.n_tokens = 0;
  std::vector<Entry> entries;
  for (DecoderState* state : states) {
    const int row = token_batch.n_tokens++;
    token_batch.token[row] = state->last_token;
    token_batch.pos[row] = state->n_past++;
    token_batch.n_seq_id[row] = 1;
    token_batch.seq_id[row][0] = state->seq;
    token_batch.logits[row] = 1;
    if (state->in_use) entries.push_back({state, row});
  }
  decode(token_batch);
  sampled_tokens(entries);
  for (DecoderState* state : states) state->emitted.assign(1, state->last_token);
}

void SalmEngine::Impl::sampled_tokens(const std::vector<Entry>& entries) {
  rows.clear();
  sampled.clear();
  sampled_seqs.clear();
  for (const Entry& entry : entries) {
    rows.push_back(entry.row);
    sampled.push_back(LLAMA_TOKEN_NULL);
    sampled_seqs.push_back(entry.state->seq);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) sampled[i] = llama_get_sampled_token_ith(ctx, rows[i]);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].state->last_token = sampled_token(i);
}

llama_token SalmEngine::Impl::sampled_token(std::size_t entry) {
  if (sampled[entry] != LLAMA_TOKEN_NULL) return sampled[entry];
  const float* logits = llama_get_logits_ith(ctx, rows[entry]);
  if (logits == nullptr) throw std::runtime_error("missing logits for batch entry " + std::to_string(rows[entry]));
  sampled[entry] = choose_from_logits(entry, logits);
  return sampled[entry];
}

llama_token SalmEngine::Impl::choose_from_logits(std::size_t entry, const float* logits) {
  const auto seq = static_cast<std::size_t>(sampled_seqs[entry]);
  if (seq < greedy.size() && greedy[seq] == 0) return llama_sampler_sample(samplers[seq], ctx, rows[entry]);
  return first_largest_logit(logits, n_vocab);
}

void SalmEngine::Impl::prepare_sampler(llama_seq_id seq, float temperature, std::uint64_t seed, bool has_seed) {
  const bool wants_greedy = is_greedy_temperature(temperature);
  if (wants_greedy && greedy[static_cast<std::size_t>(seq)] != 0) return;
  install_sampler(seq, make_sampler(seed, has_seed, temperature), wants_greedy);
}

void SalmEngine::Impl::install_sampler(llama_seq_id seq, llama_sampler* chain, bool is_greedy) {
  if (!llama_set_sampler(ctx, seq, chain)) {
    llama_sampler_free(chain);
    throw std::runtime_error("SALM: the sampler cannot run on the backend");
  }
  const auto index = static_cast<std::size_t>(seq);
  llama_sampler_free(samplers[index]);
  samplers[index] = chain;
  sampler_configs[index].sampler = chain;
  greedy[index] = is_greedy ? 1 : 0;
}

}  // namespace murmo_speech::speechlm

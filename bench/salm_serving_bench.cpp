// Decoding speed of the speech-LM engine on a random language model of about
// 1 GB: the same seeded temperature-1 requests served with one and with four
// sequences. Prints, for both, the decode tokens/s of the decoding steps
// alone (every decoding sequence advanced by one token; the figure the
// targets are about) and of the whole run (encoding and prefills included),
// the ratio of the two step rates (target at least 3.0), and how close one
// sequence comes to the memory bandwidth: step tokens/s x the bytes a step
// reads (every weight but the token embedding table) / bandwidth, target at
// least 0.80. That is at most 1, as no decoder reads its weights faster than
// the same CPUs stream memory: the bandwidth is measured in the same run with
// one thread per CPU streaming a buffer far larger than the caches with wide
// vector loads. Both use as many threads as the process has CPUs to run on
// (taskset).
//
//   salm_serving_bench [requests [threads]]

#include "pee_encoder.h"
#include "speechlm/salm_engine.h"

#include <gguf.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using murmo_speech::speechlm::SalmConfig;
using murmo_speech::speechlm::SalmEngine;
using murmo_speech::speechlm::SalmRequest;
using murmo_speech::speechlm::SalmResult;
using murmo_speech::speechlm::SalmStats;
using murmo_speech::speechlm::usable_cpu_count;

constexpr int kWidth = 1024;
constexpr int kMaxTokens = 128;

constexpr std::int64_t kVocabularyRowMultiple = 64;
constexpr std::int32_t kUnusedTokenType = 5;

void make_tiny_gguf(const fs::path& vocab, const fs::path& out, const std::string& shape) {
  const std::string command = std::string("'") + MAKE_TINY_GGUF + "' --vocab '" + vocab.string() + "' --out '" +
                              out.string() + "' --seed 3 --f16 --speech-tokens " + shape;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("make-tiny-gguf failed");
}

std::int64_t token_count(const fs::path& file) {
  gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
  gguf_context* context = gguf_init_from_file(file.string().c_str(), params);
  if (context == nullptr) throw std::runtime_error("cannot read " + file.string());
  const std::int64_t key = gguf_find_key(context, "tokenizer.ggml.tokens");
  const auto count = key < 0 ? std::int64_t{0} : static_cast<std::int64_t>(gguf_get_arr_n(context, key));
  gguf_free(context);
  return count;
}

// A copy of the vocab file with `pads` unused tokens "[PAD<id>]" appended, as
// converted models carry them to fill their embedding rows up to a round
// number.
void write_padded_vocab(const fs::path& vocab, const fs::path& out, std::int64_t pads) {
  gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
  gguf_context* source = gguf_init_from_file(vocab.string().c_str(), params);
  if (source == nullptr) throw std::runtime_error("cannot read " + vocab.string());
  gguf_context* padded = gguf_init_empty();
  gguf_set_kv(padded, source);
  gguf_free(source);
  const std::int64_t tokens_key = gguf_find_key(padded, "tokenizer.ggml.tokens");
  const std::int64_t types_key = gguf_find_key(padded, "tokenizer.ggml.token_type");
  if (tokens_key < 0 || types_key < 0 || gguf_get_arr_type(padded, types_key) != GGUF_TYPE_INT32) {
    throw std::runtime_error(vocab.string() + " has no token list with token types");
  }
  const auto count = static_cast<std::int64_t>(gguf_get_arr_n(padded, tokens_key));
  std::vector<std::string> texts;
  for (std::int64_t id = 0; id < count; ++id) texts.emplace_back(gguf_get_arr_str(padded, tokens_key, id));
  for (std::int64_t id = count; id < count + pads; ++id) texts.push_back("[PAD" + std::to_string(id) + "]");
  const auto* type_data = static_cast<const std::int32_t*>(gguf_get_arr_data(padded, types_key));
  std::vector<std::int32_t> types(type_data, type_data + count);
  types.resize(texts.size(), kUnusedTokenType);
  std::vector<const char*> pointers;
  for (const auto& text : texts) pointers.push_back(text.c_str());
  gguf_remove_key(padded, "tokenizer.ggml.tokens");
  gguf_set_arr_str(padded, "tokenizer.ggml.tokens", pointers.data(), pointers.size());
  gguf_remove_key(padded, "tokenizer.ggml.token_type");
  gguf_set_arr_data(padded, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  const bool written = gguf_write_to_file(padded, out.string().c_str(), false);
  gguf_free(padded);
  if (!written) throw std::runtime_error("cannot write " + out.string());
}

// The bench model, made on first run: qwen2-shaped, 12 layers of width 1024,
// 16-bit weights, with the speech tokens. Like a converted model, its
// vocabulary is padded with unused tokens to a multiple of 64 rows, so its
// output layer has the row count real models give theirs (a row count that
// is no multiple of 4 would send the largest matrix to a slower kernel than
// a real model's ever takes).
fs::path model_file() {
  const fs::path folder = SALM_BENCH_MEDIA_DIR;
  fs::create_directories(folder);
  const fs::path model = folder / "random-1gb-padded.gguf";
  if (fs::exists(model)) return model;
  // A throwaway model of the same vocabulary gives the count of tokens with the speech tokens added.
  const fs::path probe = folder / "vocabulary-probe.gguf";
  make_tiny_gguf(SALM_BENCH_VOCAB, probe, "--embedding 8 --layers 1 --feed-forward 8 --heads 2");
  const std::int64_t tokens = token_count(probe);
  fs::remove(probe);
  const fs::path vocab = folder / "vocab-padded.gguf";
  write_padded_vocab(SALM_BENCH_VOCAB, vocab,
                     (kVocabularyRowMultiple - tokens % kVocabularyRowMultiple) % kVocabularyRowMultiple);
  make_tiny_gguf(vocab, model,
                 "--embedding " + std::to_string(kWidth) + " --layers 12 --feed-forward 4096 --heads 16");
  fs::remove(vocab);
  return model;
}

fs::path encoder_file() {
  const fs::path encoder = fs::path(SALM_BENCH_MEDIA_DIR) / "encoder-1024.gguf";
  if (!fs::exists(encoder)) {
    speech_gguf::PeeEncoderOptions options;
    options.proj_dim = kWidth;
    options.speaker_bias = "speech";
    speech_gguf::write_file(encoder, speech_gguf::pee_encoder_contents(options));
  }
  return encoder;
}

// The sum of `count` 64-bit words (a multiple of kLaneWords x kLanes), read
// the way the decoder's kernels read their weights: with the widest vector
// loads the processor has (one clone per instruction set, picked at load
// time), several independent running sums so that the loads and not the
// additions set the pace.
constexpr std::size_t kLaneWords = 8;
constexpr std::size_t kLanes = 4;
using Lane = std::uint64_t __attribute__((vector_size(kLaneWords * sizeof(std::uint64_t))));

__attribute__((target_clones("avx512f", "avx2", "default"))) std::uint64_t sum_words(const std::uint64_t* data,
                                                                                      std::size_t count) {
  Lane sums[kLanes] = {};
  for (std::size_t i = 0; i < count; i += kLaneWords * kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      Lane lane;
      std::memcpy(&lane, data + i + k * kLaneWords, sizeof(lane));
      sums[k] += lane;
    }
  }
  std::uint64_t total = 0;
  for (const Lane& lane : sums) {
    for (std::size_t w = 0; w < kLaneWords; ++w) total += lane[w];
  }
  return total;
}

// Bytes per second the CPUs the process may run on stream together, the way
// a decoder reads its weights: one thread per CPU, each summing its own slice
// of a 2 GiB buffer (far larger than the caches) with wide loads; the best of
// five passes. Each thread writes its own slice first, so its pages are
// mapped before the clock starts.
double memory_bandwidth(int thread_count) {
  constexpr std::size_t kBytes = std::size_t{2} << 30;
  constexpr std::size_t kBlock = kLaneWords * kLanes;
  const auto threads = static_cast<std::size_t>(thread_count);
  const std::size_t slice = kBytes / sizeof(std::uint64_t) / threads / kBlock * kBlock;
  const std::unique_ptr<std::uint64_t[]> values(new std::uint64_t[slice * threads]);
  std::vector<std::uint64_t> totals(threads);
  auto over_slices = [&](auto&& work) {
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work, t);
    for (auto& worker : workers) worker.join();
  };
  over_slices([&](std::size_t t) { std::fill_n(values.get() + t * slice, slice, std::uint64_t{1}); });
  double best = 0.0;
  for (int pass = 0; pass < 5; ++pass) {
    const auto start = Clock::now();
    over_slices([&](std::size_t t) { totals[t] = sum_words(values.get() + t * slice, slice); });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (std::accumulate(totals.begin(), totals.end(), std::uint64_t{0}) != slice * threads) std::abort();
    best = std::max(best, static_cast<double>(slice * threads * sizeof(std::uint64_t)) / seconds);
  }
  return best;
}

// Bytes one decoding step reads for one sequence: every weight of the model
// but the token embedding table, of which a step looks up a single row (when
// the model has its own output layer; one that shares the table reads it
// whole).
double streamed_bytes(const fs::path& model) {
  gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
  gguf_context* context = gguf_init_from_file(model.string().c_str(), params);
  if (context == nullptr) throw std::runtime_error("cannot read " + model.string());
  const bool own_output = gguf_find_tensor(context, "output.weight") >= 0;
  double bytes = 0.0;
  for (std::int64_t i = 0; i < gguf_get_n_tensors(context); ++i) {
    if (own_output && std::string(gguf_get_tensor_name(context, i)) == "token_embd.weight") continue;
    bytes += static_cast<double>(gguf_get_tensor_size(context, i));
  }
  gguf_free(context);
  return bytes;
}

struct Rate {
  double step_tokens_per_s = 0.0;  // the decoding steps alone
  double run_tokens_per_s = 0.0;   // the whole serve call
};

// Decode tokens per second of the requests on an engine with `sequences`.
Rate decode_rate(const fs::path& model, const fs::path& encoder, int sequences, int request_count, int threads) {
  SalmConfig config;
  config.llm_path = model.string();
  config.encoder_path = encoder.string();
  config.device = -1;
  config.threads = threads;
  config.max_sequences = sequences;
  config.n_ctx_per_sequence = 1024;
  config.n_batch = 512;
  SalmEngine engine(config);
  std::vector<float> audio(8000);
  std::mt19937 generator(9);
  std::uniform_real_distribution<float> value(-0.3f, 0.3f);
  for (float& v : audio) v = value(generator);
  std::vector<SalmRequest> requests(static_cast<std::size_t>(request_count));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    requests[i].samples = audio.data();
    requests[i].n_samples = audio.size();
    requests[i].max_tokens = kMaxTokens;
    requests[i].temperature = 1.0f;
    requests[i].seed = 1000 + i;
    requests[i].has_seed = true;
  }
  std::size_t given = 0;
  std::uint64_t tokens = 0;
  SalmStats stats;
  const auto start = Clock::now();
  engine.serve(
      [&](std::vector<SalmRequest>& out, std::size_t max_count, bool) {
        while (out.size() < max_count && given < requests.size()) out.push_back(requests[given++]);
        return given < requests.size();
      },
      [&](std::size_t, SalmResult&& result) { tokens += result.completion_tokens; }, &stats);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Rate rate;
  rate.run_tokens_per_s = static_cast<double>(tokens) / seconds;
  const double step_seconds = static_cast<double>(stats.decode_step_ns) / 1e9;
  rate.step_tokens_per_s = static_cast<double>(stats.decode_step_tokens) / step_seconds;
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int request_count = argc > 1 ? std::max(4, std::atoi(argv[1])) : 8;
    const int cpus = usable_cpu_count();
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : cpus;
    const fs::path model = model_file();
    const fs::path encoder = encoder_file();
    const double model_bytes = static_cast<double>(fs::file_size(model));
    const double step_bytes = streamed_bytes(model);
    const Rate one = decode_rate(model, encoder, 1, request_count, threads);
    const Rate four = decode_rate(model, encoder, 4, request_count, threads);
    const double bandwidth = memory_bandwidth(cpus);
    const double ratio = four.step_tokens_per_s / one.step_tokens_per_s;
    const double efficiency = one.step_tokens_per_s * step_bytes / bandwidth;
    std::printf("model %.2f GB (%.2f GB read per decoding step), %d requests of %d tokens at temperature 1, "
                "%d threads on %d CPUs\n",
                model_bytes / 1e9, step_bytes / 1e9, request_count, kMaxTokens, threads, cpus);
    std::printf("decode steps, 1 sequence:  %.1f tokens/s (whole run %.1f)\n", one.step_tokens_per_s,
                one.run_tokens_per_s);
    std::printf("decode steps, 4 sequences: %.1f tokens/s (whole run %.1f)\n", four.step_tokens_per_s,
                four.run_tokens_per_s);
    std::printf("ratio 4/1: %.2f (target >= 3.00) %s; whole runs %.2f\n", ratio, ratio >= 3.0 ? "met" : "MISSED",
                four.run_tokens_per_s / one.run_tokens_per_s);
    std::printf("memory bandwidth, %d threads streaming: %.1f GB/s\n", cpus, bandwidth / 1e9);
    std::printf("1-sequence step: %.1f GB/s read = %.2f of the bandwidth (target >= 0.80) %s\n",
                one.step_tokens_per_s * step_bytes / 1e9, efficiency, efficiency >= 0.80 ? "met" : "MISSED");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "salm_serving_bench: %s\n", error.what());
    return 1;
  }
}

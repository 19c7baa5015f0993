// Decoding speed of the speech-LM engine on a random language model of about
// 1 GB: the same seeded temperature-1 requests served with one and with four
// sequences. Prints, for both, the decode tokens/s of the decoding steps
// alone (every decoding sequence advanced by one token; the figure the
// targets are about) and of the whole run (encoding and prefills included),
// the ratio of the two step rates (target at least 3.0), and how close one
// sequence comes to the memory bandwidth (step tokens/s x model bytes /
// bandwidth, target at least 0.80; at most 1, as no decoder reads its
// weights faster than all cores stream memory), the bandwidth measured in the
// same run with every core streaming a buffer far larger than the caches.
// Both use as many threads as the process has CPUs to run on (taskset).
//
//   salm_serving_bench [requests [threads]]

#include "pee_encoder.h"
#include "speechlm/salm_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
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

fs::path model_file() {
  const fs::path folder = SALM_BENCH_MEDIA_DIR;
  fs::create_directories(folder);
  const fs::path model = folder / "random-1gb.gguf";
  if (!fs::exists(model)) {
    const std::string command = std::string("'") + MAKE_TINY_GGUF + "' --vocab '" + SALM_BENCH_VOCAB + "' --out '" +
                                model.string() + "' --seed 3 --f16 --speech-tokens --embedding " +
                                std::to_string(kWidth) + " --layers 12 --feed-forward 4096 --heads 16";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make-tiny-gguf failed");
  }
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

// Bytes per second all cores stream, the way a decoder reads its weights:
// each thread sums its own slice of a 1 GiB buffer (far larger than the
// caches) with independent running sums, so that the reads and not the
// additions set the pace; the best of three passes.
double memory_bandwidth(int thread_count) {
  constexpr std::size_t kBytes = std::size_t{1} << 30;
  constexpr int kSums = 8;
  const auto threads = static_cast<std::size_t>(thread_count);
  const std::size_t count = kBytes / sizeof(std::uint64_t);
  const std::size_t slice = count / threads / kSums * kSums;
  std::vector<std::uint64_t> values(slice * threads);
  std::vector<std::uint64_t> totals(threads);
  auto over_slices = [&](auto&& work) {
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work, t);
    for (auto& worker : workers) worker.join();
  };
  // Each thread writes its own slice first, so its pages sit near it.
  over_slices([&](std::size_t t) { std::fill_n(values.begin() + t * slice, slice, std::uint64_t{1}); });
  double best = 0.0;
  for (int pass = 0; pass < 3; ++pass) {
    const auto start = Clock::now();
    over_slices([&](std::size_t t) {
      std::uint64_t sums[kSums] = {};
      const std::uint64_t* data = values.data() + t * slice;
      for (std::size_t i = 0; i < slice; i += kSums) {
        for (int k = 0; k < kSums; ++k) sums[k] += data[i + k];
      }
      totals[t] = std::accumulate(std::begin(sums), std::end(sums), std::uint64_t{0});
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (std::accumulate(totals.begin(), totals.end(), std::uint64_t{0}) != values.size()) std::abort();
    best = std::max(best, static_cast<double>(values.size() * sizeof(std::uint64_t)) / seconds);
  }
  return best;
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
    const Rate one = decode_rate(model, encoder, 1, request_count, threads);
    const Rate four = decode_rate(model, encoder, 4, request_count, threads);
    const double bandwidth = memory_bandwidth(cpus);
    const double ratio = four.step_tokens_per_s / one.step_tokens_per_s;
    const double efficiency = one.step_tokens_per_s * model_bytes / bandwidth;
    std::printf("model %.2f GB, %d requests of %d tokens at temperature 1, %d threads on %d CPUs\n", model_bytes / 1e9,
                request_count, kMaxTokens, threads, cpus);
    std::printf("decode steps, 1 sequence:  %.1f tokens/s (whole run %.1f)\n", one.step_tokens_per_s,
                one.run_tokens_per_s);
    std::printf("decode steps, 4 sequences: %.1f tokens/s (whole run %.1f)\n", four.step_tokens_per_s,
                four.run_tokens_per_s);
    std::printf("ratio 4/1: %.2f (target >= 3.00) %s; whole runs %.2f\n", ratio, ratio >= 3.0 ? "met" : "MISSED",
                four.run_tokens_per_s / one.run_tokens_per_s);
    std::printf("memory bandwidth, %d threads streaming: %.1f GB/s\n", cpus, bandwidth / 1e9);
    std::printf("1-sequence step tokens/s x model bytes / bandwidth: %.2f (target >= 0.80) %s\n", efficiency,
                efficiency >= 0.80 ? "met" : "MISSED");
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "salm_serving_bench: %s\n", error.what());
    return 1;
  }
}

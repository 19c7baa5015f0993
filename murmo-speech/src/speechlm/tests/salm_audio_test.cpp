// Request audio up to the mel store: preparation, mel-store groups, the
// device front end's batches, the front end on the host and in padded
// batches written into the store (the CPU backend playing the device), and
// the speaker segments of a diarization.

#include "ctc_test_support.h"
#include "pee_test_support.h"
#include "speechlm/ctc_timestamp_model.h"
#include "speechlm/salm_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using murmo_speech::speechlm::FrontEndShape;
using murmo_speech::speechlm::PeeModel;
using murmo_speech::speechlm::RequestAudio;

// The engine is seeded by the argument, so the same length and seed give the same samples again.
// Tests rely on this to build two sets of records that hold equal audio in separate buffers.
std::vector<float> voice_like(std::size_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> samples(n);
  // A tone with a period of about 105 samples is shaped by a slow sine of about 9000 samples, so
  // loudness rises and falls within a signal. The added noise keeps the quiet stretches from being
  // exactly zero.
  for (std::size_t i = 0; i < n; ++i)
    samples[i] = 0.3f * std::sin(0.06f * static_cast<float>(i)) * std::sin(0.0007f * static_cast<float>(i)) + noise(engine);
  return samples;
}

TEST(RequestAudio, PreparationSizesChecksAndResamples) {
  const FrontEndShape shape;
  // Long enough for every row below: the largest count read from it is 31999, and the other rows
  // read a prefix.
  const auto samples = voice_like(32000, 1);
  const struct {
    const char* name;
    std::size_t n;
    int rate;
    double duration;
    std::size_t expected_n, padded;
    std::int32_t mel_frames;
    double expected_duration;
    const char* error;
  } cases[] = {
      {"31999 samples", 31999, 16000, 0.0, 31999, 32000, 200, 31999.0 / 16000, ""},
      {"two hops", 320, 16000, 0.0, 320, 4000, 3, 0.02, ""},
      {"319 samples", 319, 16000, 0.0, 319, 0, 0, 319.0 / 16000, "audio too short"},
      {"8 kHz", 16000, 8000, 0.0, 32000, 32000, 201, 2.0, ""},
      {"a given duration", 16000, 16000, 7.5, 16000, 16000, 101, 7.5, ""},
      {"rate 0", 16000, 0, 0.0, 0, 0, 0, 0.0, "audio sample rate must be positive"},
      {"negative rate", 16000, -8000, 0.0, 0, 0, 0, 0.0, "audio sample rate must be positive"},
  };
  // Mel frames follow the real sample count, not the padded one: 31999 / 160 + 1 = 200 although
  // the signal is padded to 32000, while a full 32000 gives 201. The shortest accepted row has 320
  // samples, which give 3 frames and are padded to 4000.
  for (const auto& c : cases) {
    RequestAudio audio;
    // A duration of 0 asks for one computed from the count and the rate, so 16000 samples at 8 kHz
    // give 2.0 s. A given duration is kept even where it disagrees with the samples: 7.5 stays 7.5
    // for one second of audio.
    murmo_speech::speechlm::prepare_request_audio(audio, samples.data(), c.n, c.rate, c.duration, shape);
    EXPECT_EQ(audio.error, c.error) << c.name;
    EXPECT_EQ(audio.invalid_argument, std::string(c.error) != "") << c.name;
    // Checked before the rejected rows are skipped, because audio that is too short still reports
    // its length, 319 / 16000 s. A rate that is not positive gives 0, as there is nothing to
    // divide by.
    EXPECT_DOUBLE_EQ(audio.duration, c.expected_duration) << c.name;
    // The size columns of a rejected row are placeholders and are not compared.
    if (*c.error != '\0') continue;
    EXPECT_EQ(audio.n, c.expected_n) << c.name;
    EXPECT_EQ(audio.padded, c.padded) << c.name;
    EXPECT_EQ(audio.mel_frames, c.mel_frames) << c.name;
    // At 16 kHz the record borrows the caller's buffer instead of copying it, so that buffer has
    // to outlive the record. Resampled audio must point somewhere else.
    EXPECT_EQ(audio.samples == samples.data(), c.rate == 16000) << c.name;
  }
}

TEST(RequestAudio, MelStoreGroupsAndDeviceFrontEndBatches) {
  using murmo_speech::speechlm::mel_store_groups;
  using Groups = std::vector<std::vector<std::size_t>>;
  // A group holds consecutive requests while their frames fit one store. 400000 + 400000 is too
  // much, so each request gets its own group.
  EXPECT_EQ(mel_store_groups({400000, 400000}), (Groups{{0}, {1}}));
  EXPECT_EQ(mel_store_groups({600000}), (Groups{{0}}));
  // Request 1 is larger than a store on its own and still gets a group. Request 0 is not moved
  // past it to join 2 and 3, so order is kept.
  EXPECT_EQ(mel_store_groups({100, 600000, 200, 300}), (Groups{{0}, {1}, {2, 3}}));
  // This pins the limit: 262144 + 262144 = 524288 frames still fit together, and one more frame
  // opens the next group.
  EXPECT_EQ(mel_store_groups({262144, 262144, 1}), (Groups{{0, 1}, {2}}));
  EXPECT_TRUE(mel_store_groups({}).empty());

  using murmo_speech::speechlm::front_end_batches;
  const auto three = front_end_batches({80000, 16000, 48000}, 16000);
  ASSERT_EQ(three.size(), 1u);
  // Items are indices into the input, ordered from the shortest signal to the longest: 16000,
  // 48000, 80000. The batch length is that of its longest item, to which the others are padded.
  EXPECT_EQ(three[0].items, (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(three[0].length, 80000u);
  const auto seventy = front_end_batches(std::vector<std::size_t>(70, 16000), 16000);
  ASSERT_EQ(seventy.size(), 2u);
  // Seventy one-second signals are split by count, not by length: at most 64 go into one batch and
  // the other 6 into the next.
  EXPECT_EQ(seventy[0].items.size(), 64u);
  EXPECT_EQ(seventy[1].items.size(), 6u);
  // Lengths count in whole seconds; two of 131 seconds fill a batch.
  const auto rounded = front_end_batches({20000, 4000}, 16000);
  ASSERT_EQ(rounded.size(), 1u);
  EXPECT_EQ(rounded[0].items, (std::vector<std::size_t>{1, 0}));
  // 20000 samples are 1.25 s, which rounds up to 2 s, so the batch is 32000 long.
  EXPECT_EQ(rounded[0].length, 32000u);
  const auto full = front_end_batches({2096000, 2096000, 2096000}, 16000);
  ASSERT_EQ(full.size(), 2u);
  // 2096000 samples are 131 s. With equal lengths the sort keeps the input order, so 0 and 1 share
  // the first batch and 2 is left over.
  EXPECT_EQ(full[0].items, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(full[1].items, (std::vector<std::size_t>{2}));
  // Longer than a whole batch: alone.
  const auto alone = front_end_batches({5000000, 16000}, 16000);
  ASSERT_EQ(alone.size(), 2u);
  EXPECT_EQ(alone[1].items, (std::vector<std::size_t>{0}));
  // 5000000 samples are 312.5 s, rounded up to 313 s: 313 * 16000 = 5008000. As the longer signal
  // it comes second, after the batch of the short one.
  EXPECT_EQ(alone[1].length, 5008000u);
}

// Shares one small encoder between a host and a device front end. The constructor writes the
// encoder file into the scratch folder and loads it from there, so the folder has to be declared
// before the model: members are built in declaration order, whatever the initializer list says.
class FrontEndTest : public ::testing::Test {
 protected:
  FrontEndTest()
      : model(pee_test::cpu_manager(), pee_test::write_encoder(folder, "pee.gguf", speech_gguf::PeeEncoderOptions{}).string(), false, "") {}

  // The manager chooses the path: with null the extractor has no compute backend and works on the
  // host, otherwise it runs on the manager's backend. Both get the mel filters of the loaded
  // model, with one column per bin of a real FFT, n_fft / 2 + 1, so results can be compared value
  // by value.
  std::unique_ptr<MelSpectrogramExtractor> front_end(ggml_runtime::BackendManager* manager) {
    MelSpecConfig config;
    config.n_mels = model.config.features;
    auto made = std::make_unique<MelSpectrogramExtractor>(config, manager, murmo_speech::asr::BatchingConfig{});
    made->set_mel_basis(model.mel_fb.data(), model.config.features, model.config.n_fft / 2 + 1);
    return made;
  }

  // Prepared records of voice-like signals of these lengths. The records
  // point into the signals, which the fixture keeps for the whole test.
  std::vector<RequestAudio> requests(const std::vector<std::size_t>& lengths) {
    std::vector<RequestAudio> made(lengths.size());
    // A second call appends to the same list, so its records have to start at the signals it adds
    // itself, not at index 0.
    const std::size_t first = signals.size();
    // Growing the outer vector moves the inner ones, and a moved vector keeps its heap block.
    // Sample pointers handed out by an earlier call therefore stay valid. The seed depends on the
    // position alone, so two calls with equal lengths get equal signals.
    for (std::size_t i = 0; i < lengths.size(); ++i) signals.push_back(voice_like(lengths[i], static_cast<unsigned>(i + 2)));
    for (std::size_t i = 0; i < lengths.size(); ++i)
      murmo_speech::speechlm::prepare_request_audio(made[i], signals[first + i].data(), lengths[i], 16000, 0.0,
                                                    FrontEndShape{});
    return made;
  }

  // Reads back one request's mel rows from the shared store. The request starts first_frame rows
  // into the tensor, and its rows are read in one piece as 16 floats per frame, so they have to
  // lie next to each other.
  std::vector<float> rows(const murmo_speech::speechlm::MelStore& store, const RequestAudio& audio) const {
    std::vector<float> values(static_cast<std::size_t>(audio.mel_frames) * 16);
    ggml_backend_tensor_get(store.view.tensor, values.data(), audio.first_frame * store.row_bytes, values.size() * sizeof(float));
    return values;
  }

  speech_test::ScratchFolder folder;
  PeeModel model;
  std::vector<std::vector<float>> signals;
};

TEST_F(FrontEndTest, PaddedBatchesInTheStoreGiveTheHostRows) {
  const std::vector<std::size_t> lengths = {80000, 16000, 47999, 5000};
  auto host = requests(lengths), device = requests(lengths);
  std::vector<RequestAudio*> host_group, device_group;
  std::int64_t frames = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    host_group.push_back(&host[i]);
    device_group.push_back(&device[i]);
    frames += host[i].mel_frames;
  }
  auto host_store = model.mel_store(static_cast<std::size_t>(frames));
  auto device_store = model.mel_store(static_cast<std::size_t>(frames));
  const auto on_host = front_end(nullptr);
  const auto on_device = front_end(&pee_test::cpu_manager());
  // Without these two checks the test could compare one path with itself and pass.
  ASSERT_FALSE(on_host->has_compute_backend());
  ASSERT_TRUE(on_device->has_compute_backend());
  murmo_speech::speechlm::run_front_end(*on_host, model, *host_store, model.store_margin(), host_group);
  murmo_speech::speechlm::run_front_end(*on_device, model, *device_store, model.store_margin(), device_group);
  // Requests lie back to back after the margin, in group order. The device sorts its batches by
  // length, so this also shows that sorted rows are written back to the place of their own
  // request.
  std::size_t first = model.store_margin();
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::string where = "request " + std::to_string(i);
    ASSERT_EQ(host[i].error, "") << where;
    ASSERT_EQ(device[i].error, "") << where;
    EXPECT_EQ(host[i].first_frame, first) << where;
    EXPECT_EQ(device[i].first_frame, first) << where;
    first += static_cast<std::size_t>(host[i].mel_frames);
    // The host path pads the samples with zeros before pre-emphasis, the
    // padded batch after it: frames whose window reaches the first padding
    // sample differ, all others are the same.
    const auto a = rows(*device_store, device[i]), b = rows(*host_store, host[i]);
    // Frame f is centred at sample 160 f and reaches 256 samples further, so it is untouched while
    // 160 f + 256 is within the signal. For 47999 samples the last such frame is 47743 / 160 =
    // 298, which leaves 299 frames, or 4784 floats, to compare.
    const std::size_t clean = host[i].padded == host[i].n ? a.size() : (lengths[i] - 256) / 160 * 16 + 16;
    ASSERT_LE(clean, a.size()) << where;
    // Exact equality, not a tolerance: before the padding both paths must produce the same floats.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(clean), b.begin())) << where;
    // Mean and deviation are taken over the whole request, so a few differing frames at its end
    // would shift them. They are compared just where no padding was needed.
    if (host[i].padded != host[i].n) continue;
    for (std::size_t f = 0; f < 16; ++f) {
      EXPECT_NEAR(device[i].stats.mean[f], host[i].stats.mean[f], 1e-5 * (1 + std::fabs(host[i].stats.mean[f]))) << where;
      EXPECT_NEAR(device[i].stats.inv_std[f], host[i].stats.inv_std[f], 1e-4 * host[i].stats.inv_std[f]) << where;
    }
  }
}

TEST_F(FrontEndTest, FailuresMarkTheRequestOnTheHostAndTheBatchOnTheDevice) {
  for (const bool device : {false, true}) {
    auto audio = requests({16000, 16000, 16000});
    // 16000 samples give 101 frames. The store below has room for 101 + 200 + 101 = 402 frames, so
    // the failure comes from the frame count and not from a full store.
    audio[1].mel_frames = 200;  // more than its 16000 samples give
    std::vector<RequestAudio*> group = {&audio[0], &audio[1], &audio[2]};
    auto store = model.mel_store(500);
    const auto made = front_end(device ? &pee_test::cpu_manager() : nullptr);
    murmo_speech::speechlm::run_front_end(*made, model, *store, model.store_margin(), group);
    if (!device) {
      EXPECT_EQ(audio[0].error, "");
      EXPECT_EQ(audio[1].error, "frontend returned too few frames");
      EXPECT_EQ(audio[2].error, "");
    } else {
      // The three signals are equally long and run as one batch, so the error of one request is
      // reported on all of them. The host handles requests one by one and fails just the middle
      // one.
      for (const RequestAudio& a : audio) EXPECT_NE(a.error.find("asks for 200 frames"), std::string::npos) << a.error;
    }
    // The caller's audio was acceptable, so these failures must not be reported as a bad argument.
    for (const RequestAudio& a : audio) EXPECT_FALSE(a.invalid_argument);
  }
}

// A group of requests through the front end and the encoder gives what the
// whole-utterance encode gives each of them on the same mel frames; a
// request that failed earlier is left out, and one that wants word
// timestamps gets evidence for its cores and frame-rate probabilities cut to
// its mel frames.
TEST(RequestEncoding, AGroupEncodesLikeEachUtteranceAlone) {
  speech_test::ScratchFolder folder;
  auto adapter_options = ctc_test::adapter_options();
  const auto adapter = ctc_test::write_adapter(folder, "adapter.gguf", adapter_options);
  speech_gguf::PeeEncoderOptions options;
  // The adapter reads the encoder's output, so both files are written with the same width.
  options.d_model = adapter_options.d_model;
  options.proj_dim = 8;
  PeeModel model(pee_test::cpu_manager(), pee_test::write_encoder(folder, "pee.gguf", options).string(), false, adapter.string());
  model.length_quantum = 16;
  MelSpecConfig config;
  config.n_mels = model.config.features;
  MelSpectrogramExtractor front_end(config, nullptr, murmo_speech::asr::BatchingConfig{});
  front_end.set_mel_basis(model.mel_fb.data(), model.config.features, model.config.n_fft / 2 + 1);

  const std::vector<std::size_t> lengths = {40000, 100, 8000, 24000};
  std::vector<std::vector<float>> signals;
  std::vector<RequestAudio> audio(lengths.size());
  std::vector<murmo_speech::speechlm::RequestEncoding> requests(lengths.size());
  std::vector<RequestAudio*> group;
  std::vector<murmo_speech::speechlm::RequestEncoding*> encodings;
  std::size_t frames = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    signals.push_back(voice_like(lengths[i], static_cast<unsigned>(10 + i)));
    murmo_speech::speechlm::prepare_request_audio(audio[i], signals[i].data(), lengths[i], 16000, 0.0, FrontEndShape{});
    requests[i].audio = &audio[i];
    // Requests 0 and 2 want timestamps and 3 does not, so both branches at the end of the test are
    // reached.
    requests[i].word_timestamps = i == 0 || i == 2;
    group.push_back(&audio[i]);
    encodings.push_back(&requests[i]);
    frames += static_cast<std::size_t>(audio[i].mel_frames);
  }
  ASSERT_EQ(audio[1].error, "audio too short");
  auto store = model.mel_store(frames);
  murmo_speech::speechlm::run_front_end(front_end, model, *store, model.store_margin(), group);
  // Set to zero right before the group runs, so that the count checked below comes from the group
  // and not from the single encodes that follow.
  model.speaker_step_runs = 0;
  murmo_speech::speechlm::encode_group(model, *store, encodings);
  EXPECT_GT(model.speaker_step_runs, 0u);
  EXPECT_TRUE(requests[1].windows.empty());
  for (std::size_t i : {0u, 2u, 3u}) {
    const std::string where = "request " + std::to_string(i);
    const auto fused = murmo_speech::speechlm::fuse_request(model, requests[i]);
    // The single encode gets the rows the group used, read back from the store. Differences
    // between front ends therefore cannot enter, and the small tolerances cover the encoder alone.
    std::vector<float> mel(static_cast<std::size_t>(audio[i].mel_frames) * 16);
    ggml_backend_tensor_get(store->view.tensor, mel.data(), audio[i].first_frame * store->row_bytes, mel.size() * sizeof(float));
    const auto alone = model.encode(mel.data(), audio[i].mel_frames);
    // Asserted first because the loops below index the fused values with the sizes of the single
    // encode.
    ASSERT_EQ(fused.out.frames, alone.frames) << where;
    EXPECT_EQ(requests[i].stepped, alone.frames > 12) << where;
    for (std::size_t k = 0; k < alone.proj.size(); ++k) ASSERT_NEAR(fused.out.proj[k], alone.proj[k], 1e-4) << where << " value " << k;
    for (std::size_t k = 0; k < alone.probs80.size(); ++k) ASSERT_NEAR(fused.out.probs80[k], alone.probs80[k], 1e-5) << where;
    EXPECT_EQ(fused.speech, std::any_of(alone.probs80.begin(), alone.probs80.end(), [](float p) { return p > 0.5f; })) << where;
    if (requests[i].word_timestamps) {
      ASSERT_TRUE(requests[i].evidence) << where;
      EXPECT_EQ(requests[i].evidence->frames, fused.out.frames) << where;
      // Four speaker probabilities per mel frame: the 40000 samples of request 0 give 251 frames
      // and so 1004 values.
      EXPECT_EQ(fused.out.frame_probs.size(), static_cast<std::size_t>(audio[i].mel_frames) * 4) << where;
      EXPECT_EQ(requests[i].evidence_rows.size(), requests[i].windows.size()) << where;
    } else {
      EXPECT_FALSE(requests[i].evidence) << where;
      EXPECT_TRUE(fused.out.frame_probs.empty()) << where;
    }
  }
}

TEST(Diarization, SegmentsFromFrameRateProbabilities) {
  const int S = 3;
  // Builds a frames by 3 table, one row per frame, filled with 0.1. A run names a speaker, its
  // first and last frame, both included, and the value to set.
  auto probs = [](int frames, std::initializer_list<std::tuple<int, int, int, float>> runs) {
    std::vector<float> values(static_cast<std::size_t>(frames) * 3, 0.1f);
    for (const auto& [speaker, first, last, value] : runs)
      for (int f = first; f <= last; ++f) values[static_cast<std::size_t>(f) * 3 + speaker] = value;
    return values;
  };
  using Segment = murmo_speech::asr::SpeakerSegment;
  const struct {
    const char* name;
    std::vector<float> values;
    double seconds;
    std::vector<Segment> expected;
  } cases[] = {
      {"one speaker", probs(500, {{1, 100, 249, 0.9f}}), 5.0, {{1, 1.0, 2.5}}},
      {"exactly one half", probs(500, {{1, 100, 249, 0.5f}}), 5.0, {}},
      {"two speakers together", probs(500, {{2, 10, 19, 0.8f}, {0, 10, 19, 0.7f}}), 5.0, {{0, 0.1, 0.2}, {2, 0.1, 0.2}}},
      {"to the last frame", probs(500, {{0, 450, 499, 0.9f}}), 4.9951, {{0, 4.5, 4.995}}},
  };
  // A frame lasts 0.01 s and a segment ends after its last frame: frames 100 to 249 give 1.0 to
  // 2.5. A probability has to be above one half, so exactly 0.5 gives nothing. Speakers that start
  // together come in speaker order. The last row would end at 5.0 but is cut to the audio, 4.9951
  // s, and given as 4.995.
  for (const auto& c : cases) {
    const auto details = murmo_speech::speechlm::diarization_details(c.values, S, c.seconds);
    ASSERT_EQ(details->speaker_segments.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(details->speaker_segments[i].speaker, c.expected[i].speaker) << c.name;
      EXPECT_DOUBLE_EQ(details->speaker_segments[i].start, c.expected[i].start) << c.name;
      EXPECT_DOUBLE_EQ(details->speaker_segments[i].end, c.expected[i].end) << c.name;
    }
    EXPECT_EQ(details->segment_frame_seconds, 0.01) << c.name;
    EXPECT_EQ(details->task, "transcribe");
    EXPECT_EQ(details->model, "llm");
  }
  // With no speakers there is no row width to divide the values by; the result must be an empty
  // list, even for a probability of 0.9.
  EXPECT_TRUE(murmo_speech::speechlm::diarization_details({0.9f}, 0, 1.0)->speaker_segments.empty());
}

}  // namespace

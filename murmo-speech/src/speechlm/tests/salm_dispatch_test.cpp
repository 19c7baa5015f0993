// Encoding a batch of requests in the speech-LM engine and sending each on:
// espeak-ng speech at 16 kHz and (through sox) at 8 kHz, lavfi silence, short
// and odd-length requests, warm-ups and diarizations, on encoders whose
// speaker head is forced to speech or to silence, with the CTC adapter; and
// word-alignment jobs over the alignment queue.

#include "ctc_test_support.h"
#include "pee_encoder.h"
#include "salm_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using murmo_speech::speechlm::SalmEngine;
using murmo_speech::speechlm::SalmRequest;
using Encoded = SalmEngine::Impl::Encoded;

// Number of speaker outputs in the generated encoders. The expected sizes of the probability
// tables and the count of diarization segments below follow from it.
constexpr int kSpeakers = 4;

// Mono float samples a shell pipeline wrote as raw 32-bit floats.
std::vector<float> made_audio(const speech_test::ScratchFolder& folder, const std::string& name,
                              const std::string& command, const char* install) {
  // The output path is appended in quotes as the last argument, so a command has to end at the
  // point where its output file name belongs.
  const auto raw = folder.file(name);
  const std::string line = command + " '" + raw.string() + "' 2>/dev/null";
  if (std::system(line.c_str()) != 0 || !std::filesystem::exists(raw))
    throw std::runtime_error(std::string("could not make the test audio; install Debian's ") + install);
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The byte count is divided down to whole floats, and the bytes are copied rather than cast,
  // which keeps clear of alignment and aliasing rules.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The two speech vectors hold the same sentence at 16000 and 8000 samples per second; the silence
// is at 16000.
struct Audio {
  std::vector<float> speech16, speech8, silence;
};

// The clips are made on the first call and shared by the tests after it. If a tool is not
// installed, the initialiser throws and the static stays unset, so the next caller tries again and
// fails with the same message.
const Audio& audio() {
  static const speech_test::ScratchFolder folder;
  static const Audio made = [] {
    Audio a;
    const auto wav = folder.file("speech.wav");
    // The text ends in the rate option, so that each call below adds its rate and made_audio then
    // adds the output path.
    const std::string speak = "espeak-ng -w '" + wav.string() + "' 'Seven quick clips from a long recording.' && sox '" +
                              wav.string() + "' -t f32 -c 1 -r ";
    a.speech16 = made_audio(folder, "speech16.raw", speak + "16000", "espeak-ng and sox packages");
    a.speech8 = made_audio(folder, "speech8.raw", speak + "8000", "espeak-ng and sox packages");
    // 1.5 seconds at 16000 Hz are 24000 samples; the frame counts and segment ends expected
    // further down rely on this length.
    a.silence = made_audio(folder, "silence.raw", "ffmpeg -nostdin -y -f lavfi -i anullsrc=r=16000:cl=mono -t 1.5 -f f32le",
                           "ffmpeg package");
    return a;
  }();
  return made;
}

// Engines whose speaker head answers "speech" or "silence" for every frame,
// with the CTC adapter; one per answer, closed when the tests end so that
// the adapter's evidence worker is done before the program exits.
std::map<std::string, std::unique_ptr<SalmEngine::Impl>>& forced_engines() {
  static std::map<std::string, std::unique_ptr<SalmEngine::Impl>> engines;
  return engines;
}

class ForcedEngines : public ::testing::Environment {
 public:
  void TearDown() override { forced_engines().clear(); }
};
// The initialiser of this global registers the environment before main runs, and GoogleTest takes
// ownership of the object.
const auto* const forced_engines_environment = ::testing::AddGlobalTestEnvironment(new ForcedEngines);

// Builds the engine for an answer on first use and returns the same one afterwards. Because tests
// share it, any hook or part they swap has to be put back. If the construction throws, the map
// entry stays null and the next call builds again.
SalmEngine::Impl& forced_engine(const std::string& answer) {
  static const speech_test::ScratchFolder folder;
  auto& engine = forced_engines()[answer];
  if (engine == nullptr) {
    auto adapter_options = ctc_test::adapter_options();
    speech_gguf::PeeEncoderOptions options;
    // The encoder takes its model width from the adapter's options, so that the two generated
    // files fit together.
    options.d_model = adapter_options.d_model;
    options.proj_dim = salm_test::kWidth;
    options.num_speakers = kSpeakers;
    options.speaker_bias = answer;
    auto config = salm_test::cpu_config(salm_test::models().random);
    // Both file names start with the answer, since the two engines write into the same folder.
    config.encoder_path = speech_test::write_gguf(folder, answer + "-encoder.gguf", speech_gguf::pee_encoder_contents(options)).string();
    config.ctc_path = ctc_test::write_adapter(folder, answer + "-adapter.gguf", adapter_options).string();
    engine = std::make_unique<SalmEngine::Impl>(config);
  }
  return *engine;
}

// The request only points at the samples, so the vector must outlive it. The count may be smaller
// than the vector, which is how the short clips are cut from a longer one.
SalmRequest request(const std::vector<float>& samples, std::size_t n, int rate = 16000) {
  SalmRequest r;
  r.samples = samples.data();
  r.n_samples = n;
  r.sample_rate = rate;
  return r;
}

// Puts the requests into fresh request tables, each result knowing its
// audio length as the serving loop sets it.
void take(SalmEngine::Impl& engine, const std::vector<SalmRequest>& requests) {
  // Replaces the tables and empties the queues, so indices start at 0 again. A rate of zero or
  // below is raised to 1 before the division. A running alignment job is not touched, so it must
  // have been collected before.
  engine.requests = requests;
  engine.results.assign(requests.size(), {});
  for (std::size_t i = 0; i < requests.size(); ++i)
    engine.results[i].audio_seconds = static_cast<double>(requests[i].n_samples) / std::max(requests[i].sample_rate, 1);
  engine.ready_queue.clear();
  engine.alignment_queue.clear();
  engine.finished.clear();
}

TEST(SalmEncode, ABatchOfGeneratedRequestsGivesOneEntryEach) {
  const Audio& a = audio();
  // Each sample is 0.01; the vector's 32000 samples only supply lengths to cut from.
  const std::vector<float> ramp(32000, 0.01f);
  std::vector<SalmRequest> batch = {
      request(a.speech16, 1),  // before the range encoded
      request(a.speech16, a.speech16.size()),
      request(a.speech8, a.speech8.size(), 8000),
      request(ramp, 319),
      request(ramp, 31999),
      request(a.silence, a.silence.size()),
      request(ramp, 16000, 0),
      request(ramp, 16000, -16000),
  };
  // Request 4 is the clip of 31999 samples. Since encoding starts at request 1, it comes back as
  // entry 3.
  batch[4].word_timestamps = true;
  batch[5].warmup_only = true;
  for (const std::string answer : {"speech", "silence"}) {
    SalmEngine::Impl& engine = forced_engine(answer);
    // The last argument is a count, not an end: from 1 with a count of 7, requests 1 to 7 are
    // encoded and request 0 is left alone.
    const std::vector<Encoded> entries = engine.encode(batch, 1, batch.size() - 1);
    ASSERT_EQ(entries.size(), batch.size() - 1) << answer;
    // The frame count is samples / 160 + 1, divided by 8 and rounded up. For silence that is 24000
    // / 160 + 1 = 151 and (151 + 7) / 8 = 19; for 31999 samples it is 199 + 1 = 200 and then 25.
    // The -1 means that the count is not pinned for the 8 kHz clip, only that it is above zero. A
    // rate that is not positive gives a duration of 0.
    const struct {
      double duration;
      const char* error;
      std::int32_t frames;
    } expected[] = {
        {static_cast<double>(a.speech16.size()) / 16000, "", static_cast<std::int32_t>((a.speech16.size() / 160 + 1 + 7) / 8)},
        {static_cast<double>(a.speech8.size()) / 8000, "", -1},
        {319.0 / 16000, "audio too short", 0},
        {31999.0 / 16000, "", 25},
        {1.5, "", static_cast<std::int32_t>((24000 / 160 + 1 + 7) / 8)},
        {0.0, "audio sample rate must be positive", 0},
        {0.0, "audio sample rate must be positive", 0},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Encoded& e = entries[i];
      const std::string where = answer + " request " + std::to_string(i + 1);
      // The index names the request within the whole batch, not the place within the encoded
      // range, so entry 0 carries index 1.
      EXPECT_EQ(e.index, i + 1) << where;
      EXPECT_EQ(e.error, expected[i].error) << where;
      EXPECT_EQ(e.invalid_argument, *expected[i].error != '\0') << where;
      EXPECT_DOUBLE_EQ(e.duration, expected[i].duration) << where;
      if (*expected[i].error != '\0') {
        // A failed entry keeps its speech flag set even on the silence engine, so a failure is not
        // mistaken for a silent clip. It has no rows, and the remaining checks are skipped.
        EXPECT_TRUE(e.speech) << where;
        EXPECT_EQ(e.frames, 0) << where;
        continue;
      }
      if (expected[i].frames >= 0) {
        EXPECT_EQ(e.frames, expected[i].frames) << where;
      }
      EXPECT_GT(e.frames, 0) << where;
      EXPECT_EQ(e.proj.size(), static_cast<std::size_t>(e.frames) * salm_test::kWidth) << where;
      EXPECT_EQ(e.speech, answer == "speech") << where;
      // Only the request that asked for word timestamps carries the extra data.
      EXPECT_EQ(static_cast<bool>(e.timestamps), batch[i + 1].word_timestamps) << where;
    }
    // 31999 samples: padded to 32000, 200 mel frames of speaker probabilities.
    const auto& t = entries[3].timestamps;
    ASSERT_TRUE(t) << answer;
    EXPECT_TRUE(t->evidence) << answer;
    EXPECT_EQ(t->frames, 25) << answer;
    // Two tables over the same two seconds: 25 rows of four speakers, one per 80 ms, and 200 rows
    // of four, one per 10 ms.
    EXPECT_EQ(t->probs80.size(), 25u * kSpeakers) << answer;
    EXPECT_EQ(t->frame_probs.size(), 200u * kSpeakers) << answer;
  }
  // A count of zero is valid and gives no entries.
  EXPECT_TRUE(forced_engine("speech").encode(batch, 0, 0).empty());
}

// The front end's device path (the CPU backend playing the device) gives the
// rows of the host path; whole seconds pad alike on both.
TEST(SalmEncode, TheDeviceFrontEndGivesTheHostRows) {
  SalmEngine::Impl& engine = forced_engine("speech");
  const std::vector<float>& speech = audio().speech16;
  ASSERT_GE(speech.size(), 32000u);
  std::vector<SalmRequest> batch = {request(speech, 32000), request(speech, 16000)};
  batch[0].word_timestamps = true;
  // Confirms that the first pass really takes the host path; otherwise the comparison would set
  // the device against itself.
  ASSERT_FALSE(engine.mel->has_compute_backend());
  const auto host = engine.encode(batch, 0, batch.size());
  // The configuration is copied before the extractor is moved out, because the engine's pointer is
  // null after the move.
  MelSpecConfig config = engine.mel->config();
  auto on_host = std::move(engine.mel);
  engine.mel = std::make_unique<MelSpectrogramExtractor>(config, &engine.backend, murmo_speech::asr::BatchingConfig{});
  // The new extractor is given the encoder's own filter bank, with n_fft / 2 + 1 frequency bins
  // for each feature.
  engine.mel->set_mel_basis(engine.encoder.mel_fb.data(), engine.encoder.config.features, engine.encoder.config.n_fft / 2 + 1);
  const bool device = engine.mel->has_compute_backend();
  std::vector<Encoded> on_device;
  if (device) on_device = engine.encode(batch, 0, batch.size());
  // The host extractor goes back before any further assertion. A failed ASSERT returns from the
  // test at once and would otherwise leave the shared engine with the device extractor. For the
  // same reason the backend check is stored above and asserted only afterwards.
  engine.mel = std::move(on_host);
  ASSERT_TRUE(device);
  ASSERT_EQ(on_device.size(), host.size());
  for (std::size_t i = 0; i < host.size(); ++i) {
    ASSERT_EQ(on_device[i].error, "") << i;
    ASSERT_EQ(on_device[i].frames, host[i].frames) << i;
    ASSERT_EQ(on_device[i].proj.size(), host[i].proj.size()) << i;
    // The rows are compared with a tolerance, not for equality, since two implementations may
    // round differently.
    for (std::size_t k = 0; k < host[i].proj.size(); ++k) ASSERT_NEAR(on_device[i].proj[k], host[i].proj[k], 1e-3) << i << " value " << k;
  }
  ASSERT_TRUE(on_device[0].timestamps);
  EXPECT_EQ(on_device[0].timestamps->frame_probs.size(), host[0].timestamps->frame_probs.size());
}

TEST(SalmEncode, AFailedEvidenceReservationIsLoggedAndTheRequestStillEncodes) {
  SalmEngine::Impl& engine = forced_engine("speech");
  std::vector<SalmRequest> batch = {request(audio().speech16, audio().speech16.size())};
  batch[0].word_timestamps = true;
  // The hook throws at the point where room for the evidence is reserved, which stands in for a
  // reservation that fails.
  engine.before_evidence_reserve = [](int) { throw std::runtime_error("no rows left"); };
  testing::internal::CaptureStderr();
  const auto entries = engine.encode(batch, 0, 1);
  const std::string log = testing::internal::GetCapturedStderr();
  // Removed before the first assertion, so that an early return cannot leave the throwing hook in
  // the shared engine.
  engine.before_evidence_reserve = nullptr;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(log.find("[salm] word-timestamp evidence: no rows left\n"), std::string::npos) << log;
  EXPECT_EQ(entries[0].error, "");
  EXPECT_GT(entries[0].frames, 0);
  ASSERT_TRUE(entries[0].timestamps);
  // Only the evidence is lost: the timestamp data still exists and keeps its speaker
  // probabilities.
  EXPECT_FALSE(entries[0].timestamps->evidence);
  EXPECT_FALSE(entries[0].timestamps->frame_probs.empty());
}

TEST(SalmRouting, EncodedRequestsGoWhereTheirAudioSendsThem) {
  const Audio& a = audio();
  const std::vector<float> ramp(400, 0.01f);
  // All six start as the same silent clip and are then varied. Request 0 stays plain, so it shows
  // what happens to silence when nothing else is asked for.
  std::vector<SalmRequest> requests(6, request(a.silence, a.silence.size()));
  requests[1].word_timestamps = true;  // alignment queue
  requests[2].warmup_only = true;      // decoded all the same
  requests[3] = request(ramp, 319);    // failed: the admission cycle finishes it
  requests[4].diarize_only = requests[4].word_timestamps = true;
  requests[5] = request(ramp, 319);
  requests[5].diarize_only = requests[5].word_timestamps = true;
  for (const std::string answer : {"silence", "speech"}) {
    SalmEngine::Impl& engine = forced_engine(answer);
    take(engine, requests);
    // The indices are passed in descending order, and the queues below are expected in that same
    // order, so a reordering by index would show.
    engine.start_encode({5, 4, 3, 2, 1, 0});
    const bool silent = answer == "silence";
    std::vector<std::uint64_t> ready;
    for (const Encoded& e : engine.ready_queue) ready.push_back(e.index);
    // On the silence engine only the failed request 3 and the warm-up 2 go on to the decoder. On
    // the speech engine requests 1 and 0 join them, since their audio now counts as speech.
    EXPECT_EQ(ready, silent ? std::vector<std::uint64_t>({3, 2}) : std::vector<std::uint64_t>({3, 2, 1, 0})) << answer;
    EXPECT_EQ(engine.ready_queue.front().error, "audio too short") << answer;
    // The two diarizations end here on both engines, as they need no decoding. Request 0 is
    // finished at once only when its audio is judged silent.
    EXPECT_EQ(engine.finished, silent ? std::vector<std::uint64_t>({5, 4, 0}) : std::vector<std::uint64_t>({5, 4})) << answer;
    ASSERT_EQ(engine.alignment_queue.size(), silent ? 1u : 0u) << answer;
    if (silent) {
      EXPECT_EQ(engine.alignment_queue[0].slot, 1u);
    }
    // The diarizations: the short one fails as an invalid argument, the
    // other has a segment per speaker over the whole audio under a forced
    // speech head and none under a forced silence head.
    EXPECT_EQ(engine.results[5].error, "audio too short") << answer;
    EXPECT_TRUE(engine.results[5].invalid_argument) << answer;
    const auto& result = engine.results[4];
    EXPECT_EQ(result.error, "") << answer;
    // 24000 samples give 150 + 1 mel frames, and (151 + 7) / 8 is 19 audio tokens.
    EXPECT_EQ(result.audio_tokens, (150 + 1 + 7) / 8) << answer;
    ASSERT_TRUE(result.alignment) << answer;
    EXPECT_EQ(result.alignment->segment_frame_seconds, 0.01) << answer;
    ASSERT_EQ(result.alignment->speaker_segments.size(), silent ? 0u : std::size_t{kSpeakers}) << answer;
    // The loop body is skipped on the silence engine, where there are no segments to index.
    for (int s = 0; !silent && s < kSpeakers; ++s) {
      EXPECT_EQ(result.alignment->speaker_segments[s].speaker, s);
      EXPECT_DOUBLE_EQ(result.alignment->speaker_segments[s].start, 0.0);
      EXPECT_DOUBLE_EQ(result.alignment->speaker_segments[s].end, 1.5);
    }
  }
}

TEST(SalmRouting, DiarizationWithoutTheAdapterIsRefused) {
  SalmEngine::Impl& engine = salm_test::random_engine();
  std::vector<SalmRequest> requests = {request(audio().speech16, audio().speech16.size())};
  requests[0].diarize_only = requests[0].word_timestamps = true;
  take(engine, requests);
  engine.start_encode({0});
  EXPECT_EQ(engine.finished, std::vector<std::uint64_t>({0}));
  EXPECT_EQ(engine.results[0].error, "speaker diarization needs the CTC timestamp head");
  // The refusal is due to how the engine is equipped, not to the request, so it is not marked as
  // an invalid argument. The audio token count is above zero all the same, because the audio was
  // encoded first.
  EXPECT_FALSE(engine.results[0].invalid_argument);
  EXPECT_GT(engine.results[0].audio_tokens, 0);
  EXPECT_FALSE(engine.results[0].alignment);
}

// Requests queued while a job runs wait for it to be collected, then are
// aligned together by the next job; an empty transcript carries the
// adapter's reason.
TEST(SalmAlignment, RequestsQueuedDuringAJobAreAlignedTogetherByTheNext) {
  SalmEngine::Impl& engine = forced_engine("silence");
  std::vector<SalmRequest> requests(3, request(audio().silence, audio().silence.size()));
  for (SalmRequest& r : requests) r.word_timestamps = true;
  take(engine, requests);
  // Under the silence head a timed request skips decoding and lands in the alignment queue
  // straight away, which lets the test fill the queue without a transcript.
  engine.start_encode({0});
  ASSERT_EQ(engine.alignment_queue.size(), 1u);
  // Starting a job takes everything that is queued, so the queue is empty while the job is open.
  ASSERT_TRUE(engine.start_alignment());
  EXPECT_TRUE(engine.alignment_queue.empty());
  engine.start_encode({1, 2});
  EXPECT_EQ(engine.alignment_queue.size(), 2u);
  // Refused until the first job is collected, whether or not its work is already done; the two
  // waiting requests stay queued.
  EXPECT_FALSE(engine.start_alignment());
  const auto first = engine.collect_alignment();
  ASSERT_EQ(first.outcomes.size(), 1u);
  EXPECT_EQ(first.outcomes[0].index, 0u);
  // One start now takes both waiting requests, so the second job has two outcomes, in the order in
  // which they were queued.
  ASSERT_TRUE(engine.start_alignment());
  auto second = engine.collect_alignment();
  EXPECT_FALSE(engine.alignment_job.valid());
  ASSERT_EQ(second.outcomes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    auto& outcome = second.outcomes[i];
    EXPECT_EQ(outcome.index, i + 1);
    ASSERT_TRUE(outcome.details);
    EXPECT_EQ(outcome.details->task, "transcribe");
    // The outcome reaches the request's result only through this call, made by the owner of the
    // tables after collecting. The outcome's index selects the result, here 1 and 2.
    engine.store_alignment(outcome);
    const auto& result = engine.results[i + 1];
    EXPECT_EQ(result.timestamp_error, "empty transcript");
    ASSERT_TRUE(result.alignment);
    EXPECT_EQ(result.alignment->alignment_status, "unavailable");
    EXPECT_EQ(result.alignment->alignment_failure, "empty_transcript");
  }
  // Collecting with no job open is allowed and gives an empty list.
  EXPECT_TRUE(engine.collect_alignment().outcomes.empty());
}

// A transcript over real evidence is aligned; its details name the words.
TEST(SalmAlignment, ATranscriptWithEvidenceIsAligned) {
  SalmEngine::Impl& engine = forced_engine("speech");
  std::vector<SalmRequest> requests = {request(audio().speech16, audio().speech16.size())};
  requests[0].word_timestamps = true;
  take(engine, requests);
  // Encodes directly, without the routing, to get at the evidence that an alignment input needs.
  auto entries = engine.encode(requests, 0, 1);
  ASSERT_TRUE(entries[0].timestamps);
  std::vector<SalmEngine::Impl::AlignInput> inputs;
  // The 7 is just a label that must come back in the outcome. There is a single request here, so
  // an alignment that used the number to look one up would miss. The transcript need not match the
  // words spoken: the alignment places the text it is given.
  inputs.push_back({7, entries[0].timestamps, "hello world", engine.results[0].audio_seconds});
  const auto job = engine.run_alignment(std::move(inputs));
  ASSERT_EQ(job.outcomes.size(), 1u);
  EXPECT_EQ(job.outcomes[0].index, 7u);
  EXPECT_EQ(job.outcomes[0].message, "");
  EXPECT_EQ(job.outcomes[0].details->alignment_status, "aligned");
  EXPECT_FALSE(job.outcomes[0].details->words.empty());
}

// One request waits in the alignment queue, another is inside the running
// job: the sweep drops the first at once and marks the second, which is
// finished as cancelled when its job is collected.
TEST(SalmCancelAlignment, FoundInTheAlignmentQueueOrEndingWithItsJob) {
  SalmEngine::Impl& engine = forced_engine("silence");
  std::map<std::size_t, murmo_speech::speechlm::SalmResult> delivered;
  // Emplacing fails for a number that is already present, so a request delivered twice fails the
  // test.
  const SalmEngine::Impl::Sink sink = [&](std::size_t number, murmo_speech::speechlm::SalmResult&& result) {
    EXPECT_TRUE(delivered.emplace(number, std::move(result)).second);
  };
  // Reports that no more requests will come; the test hands its own to the engine through
  // take_request.
  const SalmEngine::Impl::Provider closed = [](std::vector<SalmRequest>&, std::size_t, bool) { return false; };
  // The engine is given pointers to these two locals, so the call is closed with null pointers at
  // the end of the test, before they go out of scope.
  engine.begin_call(&closed, &sink);
  auto timed = [&] {
    SalmRequest r = request(audio().silence, audio().silence.size());
    r.word_timestamps = true;
    return r;
  };
  // The order matters: the first request must be encoded and moved into a job before the second is
  // taken, or both would be in the same job.
  engine.take_request(timed());
  engine.encode_batch();
  ASSERT_TRUE(engine.start_alignment());  // request 0 is inside the job
  engine.take_request(timed());
  engine.encode_batch();
  ASSERT_EQ(engine.alignment_queue.size(), 1u);  // request 1 waits for the next
  engine.cancel(1);
  engine.cancel(0);
  // The total runs on for the life of the shared engine, so the expected log lines count from its
  // present value.
  const std::uint64_t before = engine.cancelled_total;
  testing::internal::CaptureStderr();
  engine.cancellation_sweep();
  engine.deliver();
  // The adjacent literals join into two log lines. The total rises by one only, because the
  // request inside the job is not yet counted as cancelled.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[salm] cancelled 1 request(s) before decoding; active 0/4 slots, KV cells reserved 0/4096; " +
                std::to_string(before + 1) + " cancelled in total\n"
                "[salm] 1 cancelled request(s) end with their encoder call or word alignment\n");
  // Only the queued request has been delivered so far; the other has to wait for its job.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered.at(1).cancelled);
  EXPECT_FALSE(delivered.at(1).alignment);
  testing::internal::CaptureStderr();
  while (engine.alignment_job.valid()) engine.finish_alignment(1);
  // The job has been collected by now, so request 0 can be delivered, and the total in the log
  // reaches two above the starting value.
  engine.deliver();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[salm] cancelled 1 request(s) at the end of their word alignment; active 0/4 slots, KV cells reserved "
            "0/4096; " + std::to_string(before + 2) + " cancelled in total\n");
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_TRUE(delivered.at(0).cancelled);
  EXPECT_EQ(delivered.at(0).error, "request cancelled");
  // The job had worked on this request, but its outcome is dropped: a cancelled result has neither
  // an alignment nor a timestamp error.
  EXPECT_FALSE(delivered.at(0).alignment);
  EXPECT_TRUE(delivered.at(0).timestamp_error.empty());
  EXPECT_TRUE(engine.alignment_queue.empty());
  engine.begin_call(nullptr, nullptr);
}

// A full serving call with word timestamps: the silent requests go straight
// to alignment and come back with its verdict.
TEST(SalmServeAlignment, SilentTimedRequestsAreAlignedAndDelivered) {
  SalmEngine::Impl& engine = forced_engine("silence");
  std::vector<SalmRequest> requests(3, request(audio().silence, audio().silence.size()));
  for (SalmRequest& r : requests) r.word_timestamps = true;
  // Kept outside the provider, which captures it by reference, so each call goes on where the last
  // one stopped.
  std::size_t given = 0;
  std::map<std::size_t, murmo_speech::speechlm::SalmResult> delivered;
  engine.serve(
      [&](std::vector<SalmRequest>& out, std::size_t max_count, bool) {
        while (out.size() < max_count && given < requests.size()) out.push_back(requests[given++]);
        // Turns false once the last request is handed out, which tells the engine that no more
        // will come and lets serve return after the remaining work.
        return given < requests.size();
      },
      [&](std::size_t number, murmo_speech::speechlm::SalmResult&& result) { delivered.emplace(number, std::move(result)); },
      nullptr);
  // Checked after serve has returned, so results that arrive late through the alignment job have
  // to be delivered before the call ends.
  ASSERT_EQ(delivered.size(), 3u);
  for (const auto& [number, result] : delivered) {
    EXPECT_EQ(result.timestamp_error, "empty transcript") << number;
    ASSERT_TRUE(result.alignment) << number;
    EXPECT_EQ(result.alignment->alignment_failure, "empty_transcript");
  }
}

}  // namespace


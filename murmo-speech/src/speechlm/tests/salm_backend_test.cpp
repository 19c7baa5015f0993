// The speech-LM recognizer backend on the real engine with tiny generated
// models: configuration mapping and its refusals, recognize's checks in
// order, the bounded queue with cancellation and shutdown, warm-up,
// diarization and the fallback pass seen through token usage.

#include "ctc_test_support.h"
#include "pee_encoder.h"
#include "salm_test_support.h"

#include "speechlm/salm_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace murmo_speech;

// The default of 8000 samples is half a second at 16 kHz. The fixed seed makes each call return
// the same signal, and values up to 0.3 keep it well away from the near-silence that is answered
// without the engine.
std::vector<float> noise(std::size_t count = 8000) {
  std::vector<float> made(count);
  std::mt19937 generator(5);
  std::uniform_real_distribution<float> value(-0.3f, 0.3f);
  for (float& v : made) v = value(generator);
  return made;
}

// An encoder that hears speech everywhere and, when asked, a CTC adapter
// of its width.
asr::RecognizerConfig backend_config(const std::filesystem::path& llm, bool with_ctc) {
  // These statics are filled on the first call and shared by all tests, so the model files are
  // written once. Their order matters: the encoder takes its width from the adapter options, and
  // both files need the folder, which lasts until the program ends.
  static const speech_test::ScratchFolder folder;
  static const auto adapter_options = ctc_test::adapter_options();
  static const std::filesystem::path encoder = [] {
    speech_gguf::PeeEncoderOptions options;
    options.d_model = adapter_options.d_model;
    options.proj_dim = salm_test::kWidth;
    options.speaker_bias = "speech";
    return speech_test::write_gguf(folder, "encoder.gguf", speech_gguf::pee_encoder_contents(options));
  }();
  static const std::filesystem::path adapter = ctc_test::write_adapter(folder, "adapter.gguf", adapter_options);
  asr::RecognizerConfig config;
  config.gpu_device = -1;
  config.threads = 2;
  config.encoder_path = encoder.string();
  // Without this path the backend has no timestamp head and refuses word timestamps and
  // diarization, which several tests below depend on.
  if (with_ctc) config.ctc_path = adapter.string();
  config.model.path = llm.string();
  config.salm.max_sequences = 4;
  config.salm.n_ctx_per_sequence = 1024;
  config.salm.n_batch = 64;
  return config;
}

// Turns the outcome of a call into a string, so that tests can compare refusals and successes
// alike, also across threads. A call that returns normally gives a fixed text, which no expected
// error message equals.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// A gate the engine's thread waits at inside a request's text callback.
struct Gate {
  // Guards both flags. One condition variable serves both sides, so each change wakes all waiters
  // and each waiter checks its own flag.
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  // Announces its arrival before it sleeps, and the wait gives up the mutex so that the other side
  // can see it. Once the gate is open it stays open, and later calls return at once.
  void wait_here() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  // The flag stays set, so this also returns if the other thread arrived before the call.
  void wait_entered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Holds the backend's worker inside a recognition until released.
std::future<asr::RecognitionResult> hold_worker(asr::OfflineRecognitionBackend& backend, Gate& gate,
                                                const std::vector<float>& audio) {
  // Needs a thread of its own: a deferred task would not start until its result is asked for, and
  // the wait below would last forever. The lambda refers to the caller's backend, gate and audio,
  // which have to live until the future is ready.
  auto held = std::async(std::launch::async, [&] {
    asr::AsrRequestOptions options;
    bool first = true;
    options.on_text = [&](std::string_view) {
      // Stops at the first piece of text alone; later pieces pass straight through.
      if (std::exchange(first, false)) gate.wait_here();
    };
    return backend.recognize(audio.data(), audio.size(), options, "", 16000);
  });
  // On return the engine's thread stands inside the callback, so whatever the test submits next
  // stays in the queue until the gate opens.
  gate.wait_entered();
  return held;
}

// The count runs from the backend's creation, so a held request is part of it: to see one more
// request queued behind it, wait for 2. There is no time limit, so the count has to be one that
// will be reached.
void wait_accepted(asr::OfflineRecognitionBackend& backend, std::uint64_t count) {
  while (backend.stats().requests_accepted < count) std::this_thread::yield();
}

TEST(SalmBackendConfig, RefusalsComeInTheirOrder) {
  auto config = backend_config(salm_test::models().scripted, false);
  struct Case {
    std::function<void(asr::RecognizerConfig&)> change;
    std::string message;
  };
  const std::string scheduling = "invalid SALM scheduling configuration";
  // Each of the first three rows also breaks the rule that is checked next, so its message proves
  // the order and not just the refusal. The NaN row matters because a plain "less than zero" test
  // is false for NaN and would let it through.
  const std::vector<Case> cases = {
      {[](auto& c) { c.model.path.clear(); c.diarization_model_path = "d.gguf"; }, "SALM requires an LLM GGUF in asr.model.path"},
      {[](auto& c) { c.diarization_model_path = "d.gguf"; c.vad_path = "v.onnx"; },
       "SALM uses its PEE speaker expert and CTC adapter; remove the separate diarization model"},
      {[](auto& c) { c.vad_path = "v.onnx"; c.salm.mtp_draft = 16; }, "SALM does not yet support the ASR VAD sidecar"},
      {[](auto& c) { c.salm.mtp_draft = 16; }, scheduling},
      {[](auto& c) { c.salm.mtp_draft = -1; }, scheduling},
      {[](auto& c) { c.salm.max_sequences = 0; }, scheduling},
      {[](auto& c) { c.salm.n_ctx_per_sequence = 0; }, scheduling},
      {[](auto& c) { c.salm.n_batch = 0; }, scheduling},
      {[](auto& c) { c.max_model_len = 0; }, scheduling},
      {[](auto& c) { c.max_encoder_batch = 0; }, scheduling},
      {[](auto& c) { c.max_pending_audio_seconds = -1; }, scheduling},
      {[](auto& c) { c.max_pending_audio_seconds = std::nan(""); }, scheduling},
      {[](auto& c) { c.max_tokens = 0; }, scheduling},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh copy, so that one row's change cannot cause the next row's
    // message.
    auto changed = config;
    c.change(changed);
    EXPECT_EQ(message_of([&] { speechlm::make_salm_backend(changed); }), c.message);
  }
  auto edge = config;
  // These are the nearest accepted values: 15 passes where 16 is refused, and a pending limit of 0
  // passes where -1 is refused.
  edge.salm.mtp_draft = 15;
  edge.max_pending_audio_seconds = 0;
  const speechlm::SalmConfig mapped = speechlm::salm_config_from(edge, 4);
  EXPECT_EQ(mapped.mtp_draft, 15);
  EXPECT_EQ(mapped.max_pending_audio_seconds, 0);
  EXPECT_EQ(mapped.llm_path, config.model.path);
  EXPECT_EQ(mapped.prompt, speechlm::kDefaultSalmPrompt);
}

TEST(SalmBackendConfig, ThreadsComeFromTheHardwareWhenNotSet) {
  auto config = backend_config(salm_test::models().scripted, false);
  config.threads = 0;
  // Pairs of hardware threads and the expected setting. The count is used as it is up to 8 and
  // capped there, so 16 gives 8. Zero is what the standard library reports when the number is
  // unknown, and it also gives 8.
  const std::vector<std::pair<unsigned, int>> cases = {{4, 4}, {1, 1}, {7, 7}, {16, 8}, {0, 8}};
  for (const auto& [hardware, threads] : cases) EXPECT_EQ(speechlm::salm_config_from(config, hardware).threads, threads);
  // A configured number wins over the hardware: 3 stays 3 on 16 threads.
  config.threads = 3;
  EXPECT_EQ(speechlm::salm_config_from(config, 16).threads, 3);
}

TEST(SalmBackendRecognize, ChecksComeInTheirOrder) {
  auto backend = speechlm::make_salm_backend(backend_config(salm_test::models().scripted, false));
  const std::vector<float> silence(16000, 0.0f);
  // Stands in for the audio of 3601 s, which would be 28808000 samples. The call passes that count
  // with a buffer of 8, so the length has to be refused before a sample is read.
  const std::vector<float> small(8, 0.0f);
  struct Case {
    std::function<void(asr::AsrRequestOptions&)> change;
    int rate;
    std::size_t count;
    std::string message;
  };
  const std::string ctc = "SALM word timestamps and diarization need the CTC timestamp head, which this encoder file does not carry";
  const std::string audio = "invalid SALM audio: expected mono samples at 8000..96000 Hz";
  // Most refused rows carry a second mistake that belongs to a later check. The first has speech
  // contexts and a rate of 7999 as well, yet must be refused for the missing timestamp head.
  // Moving a check in the backend changes which message these rows get.
  const std::vector<Case> cases = {
      {[](auto& o) { o.word_timestamps = true; o.speech_contexts = {"x"}; }, 7999, 16000, ctc},
      {[](auto& o) { o.diarization = true; }, 16000, 16000, ctc},
      {[](auto& o) { o.speech_contexts = {"x"}; o.task = "bad"; }, 7999, 16000,
       "SALM does not yet support speech_contexts / phrase boosting"},
      {[](auto& o) { o.task = "bad"; }, 7999, 16000, audio},
      {[](auto& o) {}, 96001, 16000, audio},
      {[](auto& o) { o.task = "Transcribe"; o.temperature = 2; }, 16000, 16000, "task must be transcribe or translate"},
      {[](auto& o) { o.temperature = 1.0001f; }, 16000, 16000, "temperature must be between 0 and 1"},
      {[](auto& o) { o.temperature = std::nanf(""); }, 16000, 16000, "temperature must be between 0 and 1"},
      {[](auto& o) { o.prompt = "Say it <|im_end|> <|audio|>"; }, 16000, 16000,
       "the final text must not contain chat template control tokens (<|im_end|> is a special token of the served "
       "tokenizer)"},
      {[](auto& o) {}, 8000, 8000u * 3601u, "audio is 3601.0 s, the limit is 3600 s"},
      // Accepted: near-silent audio at either end of the rates, temperature 1.
      {[](auto& o) { o.temperature = 1.0f; }, 8000, 16000, "(no error)"},
      {[](auto& o) { o.prompt = "Only <spk:1> tags here <|audio|>"; }, 96000, 16000, "(no error)"},
  };
  for (const Case& c : cases) {
    asr::AsrRequestOptions options;
    c.change(options);
    const float* samples = c.count > silence.size() ? small.data() : silence.data();
    EXPECT_EQ(message_of([&] { backend->recognize(samples, c.count, options, "", c.rate); }), c.message);
  }
  asr::AsrRequestOptions options;
  // A null pointer with a count above zero is invalid audio, unlike the call with null and a count
  // of zero further down.
  EXPECT_EQ(message_of([&] { backend->recognize(nullptr, 3, options, "", 0); }), audio);
  // NaN never reaches the engine, not even through the near-silence check:
  // the rest of these samples are silent.
  std::vector<float> broken = silence;
  broken[123] = std::nanf("");
  EXPECT_EQ(message_of([&] { backend->recognize(broken.data(), broken.size(), options, "", 16000); }),
            "invalid audio: sample 123 is NaN; every sample must be a finite number");
  // No samples at all is not an error. The answer is an empty result without hypotheses or
  // details, given before the rate of 0 could be refused.
  const auto empty = backend->recognize(nullptr, 0, options, "en", 0);
  EXPECT_TRUE(empty.hypotheses.empty());
  EXPECT_FALSE(empty.details);
  // The two accepted rows above were near-silent and were answered without being queued, so the
  // count is still zero.
  EXPECT_EQ(backend->stats().requests_accepted, 0u);
}

TEST(SalmBackendRecognize, NearSilenceNeverReachesTheEngine) {
  auto backend = speechlm::make_salm_backend(backend_config(salm_test::models().scripted, true));
  const std::vector<float> silence(16000, 0.0f);
  asr::AsrRequestOptions options;
  // The adapter is loaded here, so diarization is allowed and the result has to carry details even
  // though nothing was decoded.
  options.diarization = true;
  const auto result = backend->recognize(silence.data(), silence.size(), options, "de", 16000);
  ASSERT_EQ(result.hypotheses.size(), 1u);
  EXPECT_TRUE(result.hypotheses[0].text.empty());
  // The requested language is passed back as it was given, since no model ran to detect one. With
  // "auto" there is nothing to pass back and the list stays empty.
  EXPECT_EQ(result.hypotheses[0].languages, std::vector<std::string>{"de"});
  ASSERT_TRUE(result.details);
  EXPECT_EQ(result.details->alignment_status, "unavailable");
  EXPECT_EQ(result.details->alignment_failure, "empty_transcript");
  EXPECT_EQ(result.details->language, "de");
  EXPECT_FLOAT_EQ(result.duration, 1.0f);
  const auto automatic = backend->recognize(silence.data(), silence.size(), {}, "auto", 16000);
  EXPECT_TRUE(automatic.hypotheses[0].languages.empty());
  EXPECT_TRUE(backend->diarize(silence.data(), 8000, 16000).empty());  // 0.5 s of near-silence
  EXPECT_EQ(backend->stats().requests_accepted, 0u);
}

TEST(SalmBackendRecognize, TranscribesTranslatesAndDiarizes) {
  auto backend = speechlm::make_salm_backend(backend_config(salm_test::models().scripted, true));
  EXPECT_TRUE(backend->supports_word_timestamps());
  EXPECT_EQ(backend->language_options(), std::vector<std::string>{"auto"});
  EXPECT_EQ(backend->supported_languages().size(), 43u);
  backend->warmup();
  // Warm-up must not show up in the statistics, or the total of 2 at the end of this test would be
  // off.
  EXPECT_EQ(backend->stats().requests_accepted, 0u);
  const std::vector<float> audio = noise(16000 * 2);
  std::string streamed;
  asr::AsrRequestOptions options;
  options.word_timestamps = true;
  // The callback runs while recognize is still waiting, and the string is read after it has
  // returned. The pieces put together must equal the final text, with nothing repeated or dropped.
  options.on_text = [&](std::string_view piece) { streamed += piece; };
  const auto result = backend->recognize(audio.data(), audio.size(), options, "en", 16000);
  EXPECT_EQ(result.hypotheses[0].text, "Hello world again");
  EXPECT_EQ(streamed, "Hello world again");
  ASSERT_TRUE(result.details);
  EXPECT_EQ(result.details->text, "Hello world again");
  EXPECT_EQ(result.details->completion_tokens, 4);  // three words and the end token
  EXPECT_GT(result.details->audio_tokens, 0);
  EXPECT_EQ(result.details->language, "en");
  EXPECT_FALSE(result.details->alignment_status.empty());
  // The signal is 32000 samples at 16 kHz, so no word may end after 2000 ms and no segment after
  // 2.0 s.
  for (const auto& word : result.hypotheses[0].words) {
    EXPECT_GE(word.start_ms, 0);
    EXPECT_LE(word.end_ms, 2000);
  }
  const auto segments = backend->diarize(audio.data(), audio.size(), 16000);
  for (const auto& segment : segments) EXPECT_LE(segment.end, 2.0 + 1e-9);
  // The serving run goes on while the backend lives, so the requests it
  // took are counted when it ends; accepted ones at once.
  EXPECT_EQ(backend->stats().requests_accepted, 2u);
}

TEST(SalmBackendRecognize, APlainTranscriptionCarriesTheFallbackPass) {
  // This model answers with blank text, which is what makes a plain transcription try a second
  // time. Token usage adds up both passes, so 2 + 2 = 4 shows that the second one took place.
  auto backend = speechlm::make_salm_backend(backend_config(salm_test::models().blank, false));
  const std::vector<float> audio = noise();
  asr::AsrRequestOptions options;
  const auto plain = backend->recognize(audio.data(), audio.size(), options, "", 16000);
  EXPECT_EQ(plain.details->completion_tokens, 4);  // two passes of a space and the end token
  options.task = "translate";
  const auto translated = backend->recognize(audio.data(), audio.size(), options, "", 16000);
  // A translation gets no second pass, so one space and one end token are all that is counted.
  EXPECT_EQ(translated.details->completion_tokens, 2);
  EXPECT_EQ(translated.details->language, "en");
  // Back to a transcription, so that the caller's own prompt is the one difference from the first
  // request. It alone must turn the second pass off.
  options.task = "transcribe";
  options.prompt = "Write down what is said. <|audio|>";
  const auto own = backend->recognize(audio.data(), audio.size(), options, "", 16000);
  EXPECT_EQ(own.details->completion_tokens, 2);
}

TEST(SalmBackendQueue, AFullQueueIsRefusedAndAQueuedRequestCancelsAtOnce) {
  auto config = backend_config(salm_test::models().scripted, false);
  config.queue_capacity = 0;  // becomes 1
  auto backend = speechlm::make_salm_backend(config);
  const std::vector<float> audio = noise();
  Gate gate;
  auto held = hold_worker(*backend, gate, audio);

  // Declared before the future that uses it. The future of std::async waits for its thread when
  // destroyed, so the flag outlives the thread. It is atomic because the test writes it while the
  // other thread polls it.
  std::atomic<bool> withdraw{false};
  testing::internal::CaptureStderr();
  auto queued = std::async(std::launch::async, [&] {
    asr::AsrRequestOptions options;
    options.is_cancelled = [&] { return withdraw.load(); };
    return message_of([&] { backend->recognize(audio.data(), audio.size(), options, "", 16000); });
  });
  // The held request has left the queue and this second one fills its single place. Without the
  // wait, the next call could take that place itself and block instead of being refused.
  wait_accepted(*backend, 2);
  EXPECT_EQ(message_of([&] { backend->recognize(audio.data(), audio.size(), {}, "", 16000); }), "SALM: queue is full");
  withdraw = true;
  // The worker is still held here, so the caller has to get its answer without the engine's help.
  // If cancelling needed the worker, this line would hang, which is why the gate is released
  // afterwards.
  EXPECT_EQ(queued.get(), "SALM: request cancelled");
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_NE(lines.find("[salm] cancelled 1 request before the engine took it; 1 in total\n"), std::string::npos) << lines;
  gate.release();
  EXPECT_EQ(held.get().hypotheses[0].text, "Hello world again");
  const auto stats = backend->stats();
  // The held and the cancelled request were both accepted; the refused one is not counted.
  EXPECT_EQ(stats.requests_accepted, 2u);
  EXPECT_EQ(stats.requests_cancelled, 1u);
  EXPECT_GT(stats.queue_wait_ns, 0u);
}

// While the worker is held, 300 diarizations queue up; then the backend is
// destroyed. The run's last provider call takes 256 of them, which the
// engine finishes; the worker fails the 44 left with the shutdown message.
TEST(SalmBackendQueue, ShutdownFailsTheCallersStillQueued) {
  auto config = backend_config(salm_test::models().scripted, true);
  // Exactly as many places as there are diarizations below, so that each one is accepted and the
  // next call finds the queue full.
  config.queue_capacity = 300;
  std::unique_ptr<asr::OfflineRecognitionBackend> backend = speechlm::make_salm_backend(config);
  const std::vector<float> audio = noise();
  Gate gate;
  auto held = hold_worker(*backend, gate, audio);
  std::vector<std::future<std::string>> flood;
  for (int i = 0; i < 300; ++i) {
    // Each call blocks until it is answered, so each needs its own thread.
    flood.push_back(std::async(std::launch::async, [&] {
      return message_of([&] { backend->diarize(audio.data(), audio.size(), 16000); });
    }));
  }
  // The held request plus the 300 queued ones. Reaching this count also means that the threads are
  // done reading the backend pointer, which is reset next.
  wait_accepted(*backend, 301);
  // Another thread is about to reset the unique_ptr, so this thread keeps the address for its own
  // calls. They come before the gate opens, while the held worker still keeps the destructor
  // waiting.
  asr::OfflineRecognitionBackend* raw = backend.get();
  auto destroyed = std::async(std::launch::async, [&] { backend.reset(); });
  // The queue is full until the destructor marks the backend as stopping.
  while (message_of([&] { raw->diarize(audio.data(), audio.size(), 16000); }) == "SALM: queue is full")
    std::this_thread::yield();
  EXPECT_EQ(message_of([&] { raw->diarize(audio.data(), audio.size(), 16000); }), "SALM: backend is shutting down");
  gate.release();
  destroyed.get();
  EXPECT_EQ(held.get().hypotheses[0].text, "Hello world again");
  std::map<std::string, int> outcomes;
  // Collects the message of each caller and counts equal ones. No caller may be left without an
  // answer: 256 + 44 = 300.
  for (auto& f : flood) ++outcomes[f.get()];
  EXPECT_EQ(outcomes["(no error)"], 256);
  EXPECT_EQ(outcomes["SALM: backend is shutting down"], 44);
}

TEST(SalmBackendQueue, AFailingServeRunFailsEveryCallerAndTheNextRunServes) {
  auto backend = speechlm::make_salm_backend(backend_config(salm_test::models().scripted, false));
  const std::vector<float> audio = noise();
  asr::AsrRequestOptions options;
  // The exception is thrown on the engine's side, inside the serving run, and ends that run. The
  // caller must still get its message unchanged.
  options.on_text = [](std::string_view) { throw std::runtime_error("the caller's text callback failed"); };
  EXPECT_EQ(message_of([&] { backend->recognize(audio.data(), audio.size(), options, "", 16000); }),
            "the caller's text callback failed");
  // The same backend is used again, so this passes only if the worker starts a new run after the
  // failed one.
  EXPECT_EQ(backend->recognize(audio.data(), audio.size(), {}, "", 16000).hypotheses[0].text, "Hello world again");
}

// A caller whose cancel comes after its request was delivered, and after a
// failed run made the engine number its requests from 0 again, must not
// cancel the request that now has its old number.
TEST(SalmBackendQueue, ALateCancelReachesOnlyItsOwnRequest) {
  auto config = backend_config(salm_test::models().scripted, false);
  config.salm.max_sequences = 1;  // the failing request starts only once the first is delivered
  auto backend = speechlm::make_salm_backend(config);
  const std::vector<float> audio = noise();
  // Two gates hold two different threads: this one the engine inside the text callback, the other
  // the caller inside its own question whether to cancel.
  Gate text_gate;
  Gate cancel_gate;
  auto late = std::async(std::launch::async, [&] {
    asr::AsrRequestOptions options;
    bool first = true;
    options.on_text = [&](std::string_view) {
      if (std::exchange(first, false)) text_gate.wait_here();
    };
    // The answer is always yes, but it is given only once the gate opens. That lets the test
    // choose how late the cancel arrives.
    options.is_cancelled = [&] {
      cancel_gate.wait_here();
      return true;
    };
    return message_of([&] { backend->recognize(audio.data(), audio.size(), options, "", 16000); });
  });
  cancel_gate.wait_entered();  // the caller asks whether to cancel while its request is decoding
  // An open gate stays open, so this works whether or not the engine has reached the callback yet.
  text_gate.release();         // the request is delivered
  asr::AsrRequestOptions failing;
  failing.on_text = [](std::string_view) { throw std::runtime_error("the run fails"); };
  // With a single sequence this request has to wait for the first to finish, so its error also
  // proves that the first was delivered before the run failed.
  EXPECT_EQ(message_of([&] { backend->recognize(audio.data(), audio.size(), failing, "", 16000); }), "the run fails");
  Gate held_gate;
  auto held = hold_worker(*backend, held_gate, audio);  // number 0 of the next run
  // Now the late caller hears yes, while the held request is active under the number the late one
  // had before.
  cancel_gate.release();
  // The late request was already complete, so its caller gets the result and not a cancellation.
  // The held request must then finish with its full text.
  EXPECT_EQ(late.get(), "(no error)");
  held_gate.release();
  EXPECT_EQ(held.get().hypotheses[0].text, "Hello world again");
}

TEST(SalmBackendDiarize, NeedsTheCtcHeadAndChecksItsAudio) {
  auto without = speechlm::make_salm_backend(backend_config(salm_test::models().scripted, false));
  const std::vector<float> audio = noise();
  EXPECT_EQ(message_of([&] { without->diarize(audio.data(), audio.size(), 16000); }),
            "SALM diarization needs the CTC timestamp head, which this encoder file does not carry");
  // Alignment depends on the same timestamp head as diarization, so a backend without it must not
  // offer either.
  EXPECT_FALSE(without->supports_alignment());
  auto with = speechlm::make_salm_backend(backend_config(salm_test::models().scripted, true));
  EXPECT_EQ(message_of([&] { with->diarize(audio.data(), audio.size(), 100); }),
            "invalid SALM audio: expected mono samples at 8000..96000 Hz");
  // As with recognition, no samples give an empty answer and not an error.
  EXPECT_TRUE(with->diarize(nullptr, 0, 16000).empty());
  std::vector<float> broken = audio;
  // Infinity is refused like NaN but with its own wording, and the message names the index of the
  // sample.
  broken[77] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(message_of([&] { with->diarize(broken.data(), broken.size(), 16000); }),
            "invalid audio: sample 77 is infinite; every sample must be a finite number");
  // Each call on this backend was refused or answered before the queue, so none of them counts as
  // accepted.
  EXPECT_EQ(with->stats().requests_accepted, 0u);
}

}  // namespace

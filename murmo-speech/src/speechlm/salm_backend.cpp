// The speech-LM recognizer backend: the engine behind the recognizer
// library's interface. Callers' threads queue requests and block on a
// promise each; one worker thread runs the engine's serving loop, takes the
// queue through the loop's provider and fulfils the promises from its sink.
// Lock order: the backend mutex before the engine's own (a cancellation is
// forwarded while the backend mutex is held).
//
// Lifecycle: constructed (worker waiting) -> serving (a run inside the
// engine's serving loop) -> waiting again when a run ends -> stopping (the
// destructor) -> destroyed.

#include "speechlm/salm_backend.h"

#include "asr/resample.h"
#include "speechlm/guards.h"
#include "speechlm/policy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace murmo_speech::speechlm {

namespace {

using Clock = std::chrono::steady_clock;

// How long a blocked caller waits between two questions to its is_cancelled callback, so a
// cancellation can go unnoticed for about this long.
constexpr auto kCancelPoll = std::chrono::milliseconds(200);
// Both ends of the range are accepted; checked_rate refuses anything outside it before resampling
// or queueing.
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 96000;
constexpr std::int32_t kWarmupMaxTokens = 4;
constexpr const char* kShuttingDown = "SALM: backend is shutting down";

// The clock is steady and callers subtract an earlier point from a later one, so the difference is
// not negative and the unsigned cast does not wrap.
std::uint64_t nanoseconds(Clock::duration elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

// A queued request, alive in its caller's frame until its result arrives.
// While the engine holds it, (run, number) names it: the engine numbers the
// requests of each run from 0. Both are cleared, under the backend mutex,
// before its result is handed over, so a late cancel reaches nothing.
struct PendingRequest {
  SalmRequest request;
  Clock::time_point enqueued_at;
  std::promise<SalmResult> result;
  // The run is kept beside the number because numbers repeat: request 0 of one run must not be
  // mistaken for request 0 of the next.
  std::uint64_t run = 0;
  std::size_t number = 0;
  // A separate flag is needed because 0 is a valid number.
  bool numbered = false;
};

// The audio of a request, at the engine's rate (resampled when needed).
struct Signal {
  // Points either into the caller's buffer or into `resampled` below. Copying a Signal that was
  // resampled would leave the copy pointing at the source's vector; a move keeps the buffer and so
  // the pointer.
  const float* samples = nullptr;
  std::size_t count = 0;
  int rate = 0;
  std::vector<float> resampled;
};

// A request over the signal (which must outlive it); the caller sets the rest.
SalmRequest request_over(const Signal& signal, double duration) {
  SalmRequest request;
  request.samples = signal.samples;
  request.n_samples = signal.count;
  request.sample_rate = signal.rate;
  request.duration = duration;
  return request;
}

// Callers' threads enter through recognize, diarize and warmup, put a pointer to a stack-held
// PendingRequest on the queue and block on its future. The single worker moves those pointers into
// a run's in_flight map and fulfils them. A pending request must leave the queue or the map before
// its promise is set, because its caller may return and destroy it right after.
class SalmRecognitionBackend final : public asr::OfflineRecognitionBackend {
 public:
  SalmRecognitionBackend(SalmConfig engine_config, const asr::RecognizerConfig& config);
  ~SalmRecognitionBackend() override;
  // The worker thread captures `this`, so the object has to stay at one address.
  SalmRecognitionBackend(const SalmRecognitionBackend&) = delete;
  SalmRecognitionBackend& operator=(const SalmRecognitionBackend&) = delete;

  asr::RecognitionResult recognize(const float* samples, std::size_t count, asr::AsrRequestOptions options,
                                   const std::string& language, int sample_rate) override;
  void warmup() override;
  int sample_rate() const override { return engine.sample_rate(); }
  bool supports_word_timestamps() const override { return has_ctc(); }
  bool supports_word_speakers() const override { return has_ctc(); }
  bool supports_alignment() const override { return has_ctc(); }
  std::vector<asr::SpeakerSegment> diarize(const float* samples, std::size_t count, int sample_rate) override;
  bool supports_translation() const override { return true; }
  std::vector<std::string> supported_languages() const override;
  bool supports_prompt() const override { return true; }
  std::vector<std::string> language_options() const override { return {"auto"}; }
  asr::BackendStats stats() const override;

 private:
  // Judged by the configured path alone. It decides the word timestamp, word speaker and alignment
  // answers above and the early refusals in recognize and diarize.
  bool has_ctc() const { return !engine.config().ctc_path.empty(); }
  int checked_rate(const float* samples, std::size_t count, int sample_rate) const;
  policy::PromptPlan checked_plan(const asr::AsrRequestOptions& options, const std::string& language) const;
  static std::shared_ptr<asr::SpeechLmDetails> result_details(const SalmResult& result,
                                                              const asr::AsrRequestOptions& options,
                                                              const policy::PromptPlan& plan, double duration);
  void check_duration(double duration) const;
  Signal signal_at_engine_rate(const float* samples, std::size_t count, int rate) const;
  asr::RecognitionResult near_silent_result(const asr::AsrRequestOptions& options, const std::string& language,
                                            const policy::PromptPlan& plan, double duration) const;
  SalmResult submit(SalmRequest&& request, const std::function<bool()>& is_cancelled);
  void withdraw(PendingRequest& pending);
  void serve();
  void serve_run();

  SalmEngine engine;
  policy::PromptConfig prompts;
  asr::postproc::Postprocessor postprocessor;
  // Limits the requests still waiting in the queue, not those the engine has already taken.
  std::size_t capacity = 1;
  // Guards the queue, current_run, stopping, the counters and the numbered, run and number fields
  // of pending requests. It is mutable so that the const stats() can lock it.
  mutable std::mutex mutex;
  std::condition_variable wake;
  // Non-owning: each entry lives in the frame of submit or warmup, which cannot return before its
  // future is ready.
  std::deque<PendingRequest*> queue;
  // Feeds the running total in withdraw's log line. The public requests_cancelled counter is
  // raised in submit, and covers these requests as well.
  std::size_t cancelled_before_start = 0;
  std::uint64_t current_run = 0;  // raised at the start of every serving run
  bool stopping = false;
  asr::BackendStats counters;
  std::thread worker;
};

// Cancelled results also carry an error text, so a caller that can be cancelled must test
// result.cancelled before coming here.
[[noreturn]] void throw_engine_error(const SalmResult& result) {
  if (result.invalid_argument) throw std::invalid_argument("SALM: " + result.error);
  throw std::runtime_error("SALM: " + result.error);
}

// A configured queue capacity below 2, negative values included, becomes 1, so there is room for
// at least one waiting request.
SalmRecognitionBackend::SalmRecognitionBackend(SalmConfig engine_config, const asr::RecognizerConfig& config)
    : engine(std::move(engine_config)),
      prompts{std::string(kDefaultSalmPrompt), std::string(kSalmTranslatePrompt), {}, true},
      postprocessor(config.postprocessor, nullptr, true, config.batching),
      capacity(config.queue_capacity < 2 ? 1 : static_cast<std::size_t>(config.queue_capacity)) {
  try {
    // Started in the body, after the members are initialised, because serve() uses the mutex,
    // queue and engine at once.
    worker = std::thread([this] { serve(); });
  } catch (const std::system_error& error) {
    // Keeps the system's error code but gives the exception a fixed description.
    throw std::system_error(error.code(), "thread constructor failed");
  }
}

SalmRecognitionBackend::~SalmRecognitionBackend() {
  {
    // The flag is set under the mutex so that the worker cannot test its wait condition, miss the
    // change and then sleep through the notification.
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  // Joining before the members are destroyed matters, since the worker uses the engine and the
  // queue until it returns.
  if (worker.joinable()) worker.join();
}

void SalmRecognitionBackend::serve() {
  for (;;) {
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return stopping || !queue.empty(); });
      // Tested before any new run starts, so at shutdown the waiting requests fail with
      // kShuttingDown instead of being served, and their blocked callers wake up.
      if (stopping) {
        const auto error = std::make_exception_ptr(std::runtime_error(kShuttingDown));
        for (PendingRequest* pending : queue) pending->result.set_exception(error);
        queue.clear();
        return;
      }
    }
    // Called with the lock released, because serve_run locks the same non-recursive mutex itself.
    serve_run();
  }
}

// Runs the engine's loop once. Requests reach it through provider and leave through sink, and
// in_flight links the two by number. An engine exception ends this run but not the worker, which
// goes back to waiting in serve().
void SalmRecognitionBackend::serve_run() {
  // The sink reads and erases here without the mutex, so provider and sink must be called on the
  // thread that runs engine.serve.
  std::map<std::size_t, PendingRequest*> in_flight;
  SalmStats run;
  const Clock::time_point started = Clock::now();
  std::uint64_t this_run = 0;
  {
    std::lock_guard lock(mutex);
    // Raised before the engine can take anything, so the run stored in a request matches
    // current_run exactly while this run is the latest.
    this_run = ++current_run;
  }
  // Appends queued requests until `out` holds `limit` entries, counting those already there. With
  // wait set it sleeps until there is work or a shutdown; without it, an empty queue returns at
  // once so that the engine can go on with active requests. A false return tells the engine that
  // the backend is stopping.
  const auto provider = [&](std::vector<SalmRequest>& out, std::size_t limit, bool wait) {
    std::unique_lock lock(mutex);
    if (wait) wake.wait(lock, [this] { return stopping || !queue.empty(); });
    const Clock::time_point now = Clock::now();
    while (out.size() < limit && !queue.empty()) {
      PendingRequest* pending = queue.front();
      queue.pop_front();
      counters.queue_wait_ns += nanoseconds(now - pending->enqueued_at);
      pending->run = this_run;
      // Numbers follow the order of handing over, 0, 1, 2 and so on, and must agree with the
      // engine's own count, since sink and cancel use them. The same counter becomes
      // requests_started when the run ends.
      pending->number = static_cast<std::size_t>(run.requests_taken++);
      pending->numbered = true;
      in_flight[pending->number] = pending;
      // A copy goes to the engine; the original stays in the caller's frame.
      out.push_back(pending->request);
    }
    return !stopping;
  };
  const auto sink = [&](std::size_t number, SalmResult&& result) {
    const auto found = in_flight.find(number);
    // A number that is unknown or already answered is ignored, so a promise is not set twice.
    if (found == in_flight.end()) return;
    PendingRequest* pending = found->second;
    in_flight.erase(found);
    {
      // Clearing the flag under the mutex keeps withdraw from cancelling this number from now on.
      // It has to happen before set_value, since the woken caller may destroy the pending request
      // and nothing here may touch it afterwards.
      std::lock_guard lock(mutex);
      pending->numbered = false;
    }
    pending->result.set_value(std::move(result));
  };
  try {
    engine.serve(provider, sink, &run);
  } catch (...) {
    // After an engine failure both the requests in flight and those still queued receive the same
    // exception; otherwise their callers would block forever. The lock is held throughout, so no
    // request can join the queue between the loop and the clear.
    const std::exception_ptr error = std::current_exception();
    std::lock_guard lock(mutex);
    for (auto& [number, pending] : in_flight) {
      pending->numbered = false;
      pending->result.set_exception(error);
    }
    in_flight.clear();
    for (PendingRequest* pending : queue) pending->result.set_exception(error);
    queue.clear();
  }
  // Run figures are merged once, when the run ends, so stats() does not show them for a run in
  // progress. Accepted requests and queue wait are counted as they happen.
  std::lock_guard lock(mutex);
  counters.prefill_batches += run.prefill_batches;
  counters.requests_started += run.requests_taken;
  // A maximum over runs, not a sum: peaks of 3, 5 and 2 leave 5. A negative peak counts as 0
  // before the unsigned cast.
  counters.peak_active = std::max<std::uint64_t>(counters.peak_active, static_cast<std::uint64_t>(std::max(run.peak_active, 0)));
  counters.serve_ns += nanoseconds(Clock::now() - started);
}

// Blocks the calling thread until the request is answered. The pending request lives in this frame
// and the worker holds its address, so after the push the function may not leave before the future
// is ready.
SalmResult SalmRecognitionBackend::submit(SalmRequest&& request, const std::function<bool()>& is_cancelled) {
  PendingRequest pending;
  pending.request = std::move(request);
  pending.enqueued_at = Clock::now();
  // Taken before the request is queued, because the worker may fulfil the promise as soon as it
  // can see it.
  std::future<SalmResult> future = pending.result.get_future();
  {
    std::lock_guard lock(mutex);
    // Both refusals are thrown before the push, so no pointer to this frame is left behind.
    if (stopping) throw asr::Unavailable(kShuttingDown);
    if (queue.size() >= capacity) throw asr::ResourceExhausted("SALM: queue is full");
    queue.push_back(&pending);
    ++counters.requests_accepted;
  }
  wake.notify_all();
  // Without a callback the caller simply blocks in get() below; there is nothing to poll.
  if (is_cancelled) {
    for (;;) {
      // A result that is ready wins over a cancellation: the callback is not asked again once the
      // future has been fulfilled.
      if (future.wait_until(Clock::now() + kCancelPoll) == std::future_status::ready) break;
      bool cancelled = true;  // a query that fails cannot keep the request going
      try {
        cancelled = is_cancelled();
      } catch (...) {
      }
      if (!cancelled) continue;
      // The loop ends but the wait does not. If the engine holds the request, get() below still
      // blocks until the engine delivers it, which keeps this frame alive for as long as it is
      // referenced.
      withdraw(pending);
      break;
    }
  }
  // Rethrows here whatever exception the worker stored, such as an engine failure or the shutdown
  // error.
  SalmResult result = future.get();
  if (result.cancelled) {
    std::lock_guard lock(mutex);
    ++counters.requests_cancelled;
  }
  return result;
}

// A queued request is taken out at once; one the engine holds is cancelled
// there and delivered by the engine later.
void SalmRecognitionBackend::withdraw(PendingRequest& pending) {
  std::unique_lock lock(mutex);
  const auto queued = std::find(queue.begin(), queue.end(), &pending);
  if (queued == queue.end()) {
    // The mutex stays held across the cancel, so the sink cannot clear the number in between. A
    // request that is neither queued nor numbered already has its result on the way, and the
    // cancellation is dropped.
    if (pending.numbered && pending.run == current_run) engine.cancel(pending.number);
    return;
  }
  queue.erase(queued);
  const std::size_t total = ++cancelled_before_start;
  // Once erased, the request is unknown to the worker and belongs to this thread alone, so its
  // promise can be set without the lock.
  lock.unlock();
  SalmResult result;
  result.cancelled = true;
  result.error = "request cancelled";
  pending.result.set_value(std::move(result));
  std::fprintf(stderr, "[salm] cancelled 1 request before the engine took it; %zu in total\n", total);
}

// Returns a copy made under the lock, so the figures belong to one moment.
asr::BackendStats SalmRecognitionBackend::stats() const {
  std::lock_guard lock(mutex);
  return counters;
}

std::vector<std::string> SalmRecognitionBackend::supported_languages() const {
  std::vector<std::string> codes;
  for (const auto& [code, name] : policy::language_names()) codes.push_back(code);
  return codes;
}

int SalmRecognitionBackend::checked_rate(const float* samples, std::size_t count, int sample_rate) const {
  // A rate of 0 means the engine's own rate. A null pointer is accepted when the count is 0, which
  // lets callers pass empty audio.
  const int rate = sample_rate != 0 ? sample_rate : engine.sample_rate();
  if (rate < kLowestRate || rate > kHighestRate || (samples == nullptr && count != 0))
    throw std::invalid_argument("invalid SALM audio: expected mono samples at 8000..96000 Hz");
  return rate;
}

void SalmRecognitionBackend::check_duration(double duration) const {
  if (auto refusal = policy::duration_limit_error(duration, kSalmDurationLimitSeconds)) throw std::invalid_argument(*refusal);
}

// A NaN or infinite sample would break the ordering the engine's
// comparisons rely on; such audio is refused, never decoded.
void check_finite(const float* samples, std::size_t count) {
  if (auto refusal = policy::finite_samples_error(samples, count)) throw std::invalid_argument(*refusal);
}

Signal SalmRecognitionBackend::signal_at_engine_rate(const float* samples, std::size_t count, int rate) const {
  // At the engine's rate the signal merely borrows the caller's samples, without a copy.
  Signal signal{samples, count, rate, {}};
  if (rate != engine.sample_rate()) {
    signal.resampled = audio::resample_audio(samples, count, rate, engine.sample_rate());
    signal.samples = signal.resampled.data();
    signal.count = signal.resampled.size();
    signal.rate = engine.sample_rate();
  }
  return signal;
}

// Answers without the engine: one hypothesis with no text set, and details that still name the
// task, language and duration. When words or speakers were asked for, the alignment is reported as
// unavailable because there is no transcript to align.
asr::RecognitionResult SalmRecognitionBackend::near_silent_result(const asr::AsrRequestOptions& options,
                                                                  const std::string& language,
                                                                  const policy::PromptPlan& plan,
                                                                  double duration) const {
  auto details = std::make_shared<asr::SpeechLmDetails>();
  details->language = plan.language;
  details->task = options.task;
  details->model = "llm";
  details->duration = duration;
  details->word_timestamps = options.word_timestamps;
  if (options.word_timestamps || options.diarization) {
    details->alignment_status = "unavailable";
    details->alignment_failure = "empty_transcript";
  }
  asr::RecognitionResult result;
  asr::RecognitionHypothesis hypothesis;
  if (!language.empty() && language != "auto") hypothesis.languages.push_back(language);
  result.hypotheses.push_back(std::move(hypothesis));
  result.duration = static_cast<float>(duration);
  result.details = std::move(details);
  return result;
}

// Works in the order refuse, shortcut, submit, convert. Options and audio are checked before the
// queue is touched, so a bad request costs the engine nothing, and the caller's thread does the
// resampling and the final conversion.
asr::RecognitionResult SalmRecognitionBackend::recognize(const float* samples, std::size_t count,
                                                         asr::AsrRequestOptions options, const std::string& language,
                                                         int sample_rate) {
  if ((options.word_timestamps || options.diarization) && !has_ctc())
    throw std::invalid_argument(
        "SALM word timestamps and diarization need the CTC timestamp head, which this encoder file does not carry");
  if (!options.speech_contexts.empty())
    throw std::invalid_argument("SALM does not yet support speech_contexts / phrase boosting");
  const int rate = checked_rate(samples, count, sample_rate);
  const policy::PromptPlan plan = checked_plan(options, language);
  // Taken from the samples as given, so resampling does not alter the duration used for the limit,
  // the token budget and the result.
  const double duration = static_cast<double>(count) / rate;
  check_duration(duration);
  check_finite(samples, count);
  const std::int64_t budget =
      policy::output_budget(duration, {engine.config().max_model_len, kSalmMaxOutputTokens});
  // Comes after the checks, so empty audio with a bad task or temperature is still refused.
  if (count == 0) return {};
  if (policy::near_silent(samples, count)) return near_silent_result(options, language, plan, duration);

  options.language = language;
  // Must stay in scope until submit returns, since the request only points at its samples.
  const Signal signal = signal_at_engine_rate(samples, count, rate);
  SalmRequest request = request_over(signal, duration);
  request.prompt = plan.prompt;
  request.max_tokens = static_cast<std::int32_t>(budget);
  // Diarization turns this on as well, so speakers are obtained through the same timestamp path;
  // the details still report options.word_timestamps as the caller set it.
  request.word_timestamps = options.word_timestamps || options.diarization;
  request.temperature = options.temperature;
  // Kept apart from the value so that an explicit seed of 0 differs from no seed.
  request.has_seed = options.seed.has_value();
  request.seed = static_cast<std::uint64_t>(options.seed.value_or(0));
  request.script_guard = guards::script_guard(plan.language, !options.prompt.empty());
  if (options.on_text) {
    // The request, and this callback with it, is copied on its way to the engine. Sharing the
    // stream by pointer makes those copies continue one text state instead of each starting
    // afresh. Pieces that produce no visible text are not forwarded.
    request.on_text = [stream = std::make_shared<policy::ResponseTextStream>(),
                       forward = options.on_text](std::string_view piece) {
      const std::string visible = stream->push(piece);
      if (!visible.empty()) forward(visible);
    };
  }
  // The fallback prompt is set just for plain transcription. Timestamps, diarization, translation
  // or a custom prompt leave it unset.
  if (!request.word_timestamps && options.task == "transcribe" && !plan.custom_prompt)
    request.fallback_prompt = std::string(kSalmFallbackPrompt);

  const SalmResult result = submit(std::move(request), options.is_cancelled);
  // Tested before the error text, because a cancelled result carries one too and would otherwise
  // surface as a runtime error.
  if (result.cancelled) throw asr::Cancelled("SALM: request cancelled");
  if (!result.error.empty()) throw_engine_error(result);

  // Failed timestamps do not fail the request: the reason is logged and the transcript is still
  // returned.
  if (!result.timestamp_error.empty())
    std::fprintf(stderr, "[salm] word timestamps unavailable: %s\n", result.timestamp_error.c_str());
  asr::RecognitionResult converted = to_asr_result(result, options, language, postprocessor);
  converted.details = result_details(result, options, plan, duration);
  return converted;
}

policy::PromptPlan SalmRecognitionBackend::checked_plan(const asr::AsrRequestOptions& options,
                                                        const std::string& language) const {
  if (options.task != "transcribe" && options.task != "translate")
    throw std::invalid_argument("task must be transcribe or translate");
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(options.temperature >= 0.0f && options.temperature <= 1.0f))
    throw std::invalid_argument("temperature must be between 0 and 1");
  // Control tokens in a caller's prompt are refused here, before the prompt is placed in the plan.
  if (const std::string special = engine.special_token_in(options.prompt); !special.empty())
    throw std::invalid_argument("the final text must not contain chat template control tokens (" + special +
                                " is a special token of the served tokenizer)");
  policy::PromptRequest request;
  request.task = options.task == "translate" ? 1 : 0;
  // A prompt from the caller takes precedence over the diarization prompt, which is used only when
  // none was given.
  if (!options.prompt.empty()) {
    request.prompt = options.prompt;
  } else if (options.diarization) {
    request.prompt = std::string(kSalmDiarizationPrompt);
  }
  // An empty language and "auto" both leave the field unset for the planner.
  if (!language.empty() && language != "auto") request.language = language;
  if (!options.target_language.empty()) request.target_language = options.target_language;
  return policy::plan_prompt(prompts, request);
}

// The details of a recognition: the alignment's record (or a new one) with
// the answer text, its language, the task and the token usage of both passes.
std::shared_ptr<asr::SpeechLmDetails> SalmRecognitionBackend::result_details(const SalmResult& result,
                                                                             const asr::AsrRequestOptions& options,
                                                                             const policy::PromptPlan& plan,
                                                                             double duration) {
  // Starts empty and is filled by add_usage, once or twice. The dereferences further down rely on
  // the second, unconditional call having set it.
  std::optional<policy::Usage> usage;
  if (result.first_pass.has_value) {
    const SalmResult::FirstPass& first = result.first_pass;
    policy::add_usage(usage, policy::decode_usage(first.prompt_tokens - first.audio_tokens, first.audio_tokens,
                                                  first.completion_tokens, first.stopped));
  }
  // Prompt tokens include the audio tokens, so the text share is the difference: 250 prompt tokens
  // with 200 of audio are passed on as 50 and 200.
  policy::add_usage(usage, policy::decode_usage(result.prompt_tokens - result.audio_tokens, result.audio_tokens,
                                                result.completion_tokens, result.stopped));
  // The alignment record is copied, since the fields below are overwritten and the result is
  // const.
  auto details = result.alignment ? std::make_shared<asr::SpeechLmDetails>(*result.alignment)
                                  : std::make_shared<asr::SpeechLmDetails>();
  details->text = policy::response_text(result.text);
  details->language = plan.language;
  details->task = options.task;
  details->model = "llm";
  details->duration = duration;
  details->word_timestamps = options.word_timestamps;
  details->prompt_tokens = static_cast<std::int32_t>(usage->prompt_tokens);
  details->audio_tokens = static_cast<std::int32_t>(usage->audio_tokens.value_or(0));
  details->completion_tokens = static_cast<std::int32_t>(usage->completion_tokens);
  return details;
}

// Queues one second of silence directly. Going through recognize would end in its near-silence
// shortcut and never reach the engine. It also bypasses submit, so a full queue does not refuse it
// and requests_accepted is not raised, though the run still counts it as taken.
void SalmRecognitionBackend::warmup() {
  const int rate = engine.sample_rate();
  const std::vector<float> silence(static_cast<std::size_t>(rate), 0.0f);
  PendingRequest pending;
  std::future<SalmResult> future = pending.result.get_future();
  {
    std::lock_guard lock(mutex);
    if (stopping) throw asr::Unavailable(kShuttingDown);
    pending.request.id = "warmup";
    pending.request.samples = silence.data();
    pending.request.n_samples = silence.size();
    pending.request.sample_rate = rate;
    pending.request.max_tokens = kWarmupMaxTokens;
    pending.request.warmup_only = true;
    pending.enqueued_at = Clock::now();
    queue.push_back(&pending);
  }
  wake.notify_all();
  // `silence` and `pending` are referenced by the queued request and must live until this returns.
  const SalmResult result = future.get();
  if (!result.error.empty()) throw std::runtime_error("SALM warmup: " + result.error);
}

std::vector<asr::SpeakerSegment> SalmRecognitionBackend::diarize(const float* samples, std::size_t count,
                                                                 int sample_rate) {
  if (!has_ctc())
    throw std::invalid_argument("SALM diarization needs the CTC timestamp head, which this encoder file does not carry");
  const int rate = checked_rate(samples, count, sample_rate);
  const double duration = static_cast<double>(count) / rate;
  check_duration(duration);
  check_finite(samples, count);
  // Empty or near-silent audio has no speakers to report, so the engine is not asked.
  if (count == 0 || policy::near_silent(samples, count)) return {};
  const Signal signal = signal_at_engine_rate(samples, count, rate);
  SalmRequest request = request_over(signal, duration);
  // No output tokens are requested; the speaker segments come from the alignment record.
  request.max_tokens = 0;
  request.word_timestamps = true;
  request.diarize_only = true;
  // The empty callback makes submit block without polling, so this call cannot be cancelled by its
  // caller.
  const SalmResult result = submit(std::move(request), {});
  if (!result.error.empty()) throw_engine_error(result);
  if (!result.alignment) return {};
  return result.alignment->speaker_segments;
}

// NaN fails both comparisons and so does not fit. The lower bound varies by setting: 1 for token
// limits, 0 for the pending audio budget.
bool fits_int32(double value, double lowest) {
  return value >= lowest && value <= static_cast<double>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

SalmConfig salm_config_from(const asr::RecognizerConfig& config, unsigned hardware_threads) {
  if (config.model.path.empty()) throw std::invalid_argument("SALM requires an LLM GGUF in asr.model.path");
  if (!config.diarization_model_path.empty())
    throw std::invalid_argument(
        "SALM uses its PEE speaker expert and CTC adapter; remove the separate diarization model");
  if (!config.vad_path.empty()) throw std::invalid_argument("SALM does not yet support the ASR VAD sidecar");
  // Must pass before the narrowing casts further down, because a value beyond 2147483647 would not
  // survive the conversion to 32 bits.
  const bool in_range = config.salm.max_sequences >= 1 && config.salm.n_ctx_per_sequence >= 1 &&
                        fits_int32(static_cast<double>(config.max_model_len), 1) && config.salm.n_batch >= 1 &&
                        config.max_encoder_batch >= 1 && fits_int32(config.max_pending_audio_seconds, 0) &&
                        fits_int32(static_cast<double>(config.max_tokens), 1) && config.salm.mtp_draft >= 0 &&
                        config.salm.mtp_draft <= 15;
  if (!in_range) throw std::invalid_argument("invalid SALM scheduling configuration");

  SalmConfig salm;
  salm.device = config.gpu_device;
  if (config.threads > 0) {
    salm.threads = config.threads;
  } else {
    // An explicit thread count wins. Otherwise 4 hardware threads give 4, while 16, or 0 for an
    // unknown count, give 8.
    salm.threads = hardware_threads >= 1 && hardware_threads <= 7 ? static_cast<std::int32_t>(hardware_threads) : 8;
  }
  salm.encoder_path = config.encoder_path;
  salm.ctc_path = config.ctc_path;
  salm.llm_path = config.model.path;
  salm.max_sequences = config.salm.max_sequences;
  salm.n_ctx_per_sequence = config.salm.n_ctx_per_sequence;
  salm.max_model_len = static_cast<std::int32_t>(config.max_model_len);
  salm.n_batch = config.salm.n_batch;
  salm.max_encoder_batch = config.max_encoder_batch;
  // A fractional budget rounds up, so that a small budget never turns into none.
  salm.max_pending_audio_seconds = static_cast<std::int32_t>(std::ceil(config.max_pending_audio_seconds));
  salm.max_tokens = static_cast<std::int32_t>(config.max_tokens);
  salm.mtp_draft = config.salm.mtp_draft;
  salm.drafter_path = config.drafter_path;
  return salm;
}

std::unique_ptr<asr::OfflineRecognitionBackend> make_salm_backend(const asr::RecognizerConfig& config) {
  // The engine settings are split off first; the backend still reads the queue capacity,
  // postprocessor and batching settings from the original configuration.
  SalmConfig salm = salm_config_from(config, static_cast<unsigned>(usable_cpu_count()));
  return std::make_unique<SalmRecognitionBackend>(std::move(salm), config);
}

}  // namespace murmo_speech::speechlm

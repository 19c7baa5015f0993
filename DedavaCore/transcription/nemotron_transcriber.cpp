// One transcription run of the speech transcriber, and the helper process it
// keeps between runs.
#include "transcription/nemotron_transcriber.h"

#include "foundation/core_log.h"
#include "foundation/held_folder.h"
#include "foundation/locations.h"
#include "media/mapped_float_wav.h"
#include "media/source_audio.h"
#include "transcript/speech_chunking.h"
#include "transcript/speech_detection.h"
#include "transcript/speech_text.h"
#include "transcription/nemotron_speech_binary.h"

#include <cmath>
#include <system_error>

namespace dedava {
namespace fs = std::filesystem;

namespace {

// Deletes the working WAV on every way out of a run.
class WorkingFile {
 public:
  WorkingFile() = default;
  // Copying is barred because two holders of one path would each try to remove the same file.
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;
  ~WorkingFile() {
    if (path) {
      HeldFolder::removeFilePath(*path);
    }
  }
  // Stays empty until audio preparation has returned. If preparation throws, the destructor has no
  // path and removes nothing.
  std::optional<fs::path> path;
};

// The warning is logged even when nobody listens. An empty callback must be tested first, since
// calling an empty std::function throws.
void warn(const std::string& text, const MediaTranscribing::LifecycleCallback& lifecycle) {
  CoreLog::error("NemotronTranscriber: " + text);
  if (lifecycle) lifecycle(TranscriberLifecycle::warning(text));
}

}  // namespace

// The bootstrap must not be null, as its pins are read here. By the time requested_ is built the
// parameter has been moved from, so the member is used. That works because bootstrap_ is declared
// before requested_, and members are initialized in declaration order.
NemotronTranscriber::NemotronTranscriber(std::shared_ptr<NemotronSpeechModelInstalling> bootstrap,
                                         fs::path serviceDirectory, Options options)
    : MediaTranscribing(typeName),
      bootstrap_(std::move(bootstrap)),
      serviceDirectory_(std::move(serviceDirectory)),
      options_(std::move(options)),
      requested_(transcriptionIdentity(bootstrap_->pins(), std::nullopt)) {}

// Dropping the transcriber leaves a running helper to releaseResources() or
// the child-process reaper; a start under way is waited for.
NemotronTranscriber::~NemotronTranscriber() {
  std::shared_ptr<Start> start;
  {
    std::lock_guard lock(mutex_);
    start = starting_;
  }
  // The start's thread uses this object's folder and options, so it has to end before the members
  // are destroyed. wait() does not rethrow a failed start's error, which a destructor could not
  // let out.
  if (start) start->wait();
}

MediaTranscriptionRequestIdentity NemotronTranscriber::transcriptionIdentity(
    const std::optional<std::string>& sourceLanguage) const {
  // Without a chosen language the identity built in the constructor is reused; a language adds a
  // line, so that identity is built anew.
  if (!sourceLanguage) return requested_;
  return transcriptionIdentity(bootstrap_->pins(), sourceLanguage);
}

void NemotronTranscriber::stage(std::string_view name, const TaskContext& task,
                                const std::function<void(const TaskContext&)>& operation) const {
  // A recorder has to run the operation before it returns. The callers' lambdas write to locals by
  // reference, and those locals are read right after the stage.
  if (options_.recordStage) {
    options_.recordStage(name, task, operation);
  } else {
    operation(task);
  }
}

Transcript NemotronTranscriber::transcribe(const MediaFile& file, const LifecycleCallback& lifecycle,
                                           const ProgressCallback& progress, const TaskContext& task) {
  return transcribe(file, std::nullopt, lifecycle, progress, task);
}

Transcript NemotronTranscriber::transcribe(const MediaFile& file, const std::optional<std::string>& sourceLanguage,
                                           const LifecycleCallback& lifecycle, const ProgressCallback& progress,
                                           const TaskContext& task) {
  if (sourceLanguage && !SpeechText::languageCode(*sourceLanguage)) throw UnsupportedSourceLanguage(*sourceLanguage);
  if (file.hasAudio == false) throw TranscriberError(TranscriberError::Kind::noAudioTrack);
  // The scratch need and the reading plan are computed from the duration.
  if (!std::isfinite(file.duration)) {
    throw std::invalid_argument("The length of " + file.url.filename().string() +
                                " could not be read, so it was not transcribed. Check that the file plays, then add "
                                "it again.");
  }
  // Counted from here to the end, waiting for the turn included: a release
  // meanwhile is refused.
  {
    std::lock_guard lock(mutex_);
    ++activeTranscriptions_;
  }
  // Lowers the count on every way out, exceptions included; a count left too high would make
  // releaseResources() refuse from then on. It is declared before the operation lock, so it is
  // destroyed after it, and the count drops once the turn has been passed on.
  struct Active {
    NemotronTranscriber& owner;
    ~Active() {
      std::lock_guard lock(owner.mutex_);
      --owner.activeTranscriptions_;
    }
  } active{*this};
  // Held until the transcript is returned, so model check, working WAV and helper serve one
  // recording at a time. It is separate from mutex_ so that releaseResources() and
  // activeTranscriptions() can answer while a recording is being read.
  std::lock_guard operation(operationMutex_);
  auto report = [&progress](double fraction) {
    if (progress) progress(fraction);
  };
  auto notify = [&lifecycle](const TranscriberLifecycle& notice) {
    if (lifecycle) lifecycle(notice);
  };

  NemotronSpeechModels::Installed models;
  // The model comes first, so a failed installation ends the run before a working WAV is written.
  stage("speech.ensure-model", task, [&](const TaskContext& context) {
    models = bootstrap_->ensureAvailable(
        [&](const NemotronSpeechModels::Progress& installing) {
          notify(TranscriberLifecycle::downloadingModel(installing));
        },
        context);
  });

  // Declared ahead of the mapped audio below and so destroyed after it: the mapping is closed
  // before the file is removed.
  WorkingFile working;
  SourceAudio::PreparedAudio prepared;
  stage("speech.prepare-audio", task, [&](const TaskContext& context) {
    const fs::path scratch = options_.scratchDirectory.value_or(Locations::privateTemporary());
    prepared = SourceAudio::losslessWAV(
        file, SourceAudio::LosslessAudioConsumer::speechDetector, scratch,
        [&](double fraction) { notify(TranscriberLifecycle::extractingAudio(fraction)); }, context.stopToken);
  });
  // Only cleanupURL is handed over for removal. The detector and the reading open prepared.path,
  // which is a separate field.
  working.path = prepared.cleanupURL;

  if (prepared.timelineMismatch) warn(prepared.timelineMismatch->message(), lifecycle);
  if (prepared.polarityNotice) warn(*prepared.polarityNotice, lifecycle);
  report(0.1);
  notify(TranscriberLifecycle::detectingSpeech());

  TranscriptDetectedSpeech detected;
  stage("speech.detect-presence", task, [&](const TaskContext& context) {
    // The detector is made inside the stage, so putting its weights in place counts towards the
    // stage's time and can be stopped by the stage's token.
    auto vad = options_.voiceActivity ? options_.voiceActivity()
                                      : makeDefaultVoiceActivityDetector(options_.installSpeechKitModels,
                                                                         context.stopToken);
    detected = SileroSpeechDetector::detect(fs::path(prepared.path), *vad, context.stopToken);
  });

  report(0.2);
  MappedFloatWAV audio{fs::path(prepared.path)};
  // The spans say what is sent to the helper. The detected ranges are kept beside them unchanged,
  // because the reading and the coverage check words against the speech itself.
  const auto spans = SpeechChunking::spans(detected.ranges, file.duration);
  notify(TranscriberLifecycle::loadingModel());
  const ReadResult result = readOnServer(spans, detected, audio, models, sourceLanguage, progress, lifecycle, task);

  auto assembly = assemble(result, spans.size(), detected, file.duration, sourceLanguage,
                           transcriptionIdentity(sourceLanguage));
  report(1.0);
  // A member of a local is not moved implicitly on return, so without std::move the whole
  // transcript would be copied.
  return std::move(assembly.transcript);
}

NemotronTranscriber::ReadResult NemotronTranscriber::readOnServer(
    const std::vector<TranscriptCoverageRange>& spans, const TranscriptDetectedSpeech& detected,
    const MappedFloatWAV& audio, const NemotronSpeechModels::Installed& models,
    const std::optional<std::string>& sourceLanguage, const ProgressCallback& progress,
    const LifecycleCallback& lifecycle, const TaskContext& task) {
  // Outside the try block: when the start itself fails there is no helper to retire, and
  // ensureServer has already dealt with the fields.
  auto server = ensureServer(models, task);
  ReadResult result;
  try {
    stage("speech.decode", task, [&](const TaskContext& context) {
      result = read(spans, detected.ranges, MappedSamples(audio), *server, sourceLanguage,
                    [&](double fraction) {
                      if (lifecycle) lifecycle(TranscriberLifecycle::transcribing(fraction));
                      // Reading fills the bar from 0.2 to 0.98: a fraction of 0.5 reports 0.2 +
                      // 0.39 = 0.59. The last step to 1.0 is reported after assembly.
                      if (progress) progress(0.2 + 0.78 * fraction);
                    },
                    context);
    });
  } catch (...) {
    // A helper that failed a reading is not trusted with the next one.
    {
      std::lock_guard lock(mutex_);
      // Cancellation during the decode lands here too, so a cancelled reading also costs the
      // helper. The field is cleared only if it still holds this helper, not a successor. The
      // local pointer keeps the helper alive for the stop below, which runs without the lock.
      if (server_ == server) server_.reset();
    }
    server->stop();
    throw;
  }
  return result;
}

std::shared_ptr<NemotronSpeechServer> NemotronTranscriber::ensureServer(const NemotronSpeechModels::Installed& models,
                                                                        const TaskContext& task) {
  std::unique_lock lock(mutex_);
  if (auto current = server_) {
    lock.unlock();
    if (current->isRunning()) return current;
    lock.lock();
    // The lock was given up while the helper was asked whether it runs, so another caller may have
    // replaced it; only the dead one is taken out.
    if (server_ == current) server_.reset();
    lock.unlock();
    current->stop();
    lock.lock();
  }
  if (!starting_) {
    lock.unlock();
    const fs::path binary = options_.resolveBinary ? options_.resolveBinary() : NemotronSpeechBinary::resolve();
    lock.lock();
    // Checked again because the lock was released while the binary was looked up. A caller that
    // finds a start made meanwhile drops its own path and shares that start.
    if (!starting_) beginStart(binary, models, task);
  }
  // This copy identifies the start later on: comparing it with the field tells whether a release
  // or another caller has taken the start out.
  const std::shared_ptr<Start> start = starting_;
  lock.unlock();

  // A caller that gives up leaves the start running; the next run adopts it.
  while (start->wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) task.checkCancellation();
  std::shared_ptr<NemotronSpeechServer> started;
  try {
    started = start->get();
  } catch (...) {
    std::lock_guard again(mutex_);
    // A start that a release retired fails as stopped, whatever ended it.
    if (starting_ != start) throw SpeechRecognizerError(std::string(stoppedWhileLoading));
    // A shared future keeps its exception. Clearing it lets the next run begin a fresh start
    // instead of getting the old failure again.
    starting_.reset();
    startStop_.reset();
    throw;
  }
  lock.lock();
  // Another caller waiting for the same start woke first and has already adopted the helper.
  if (server_ == started) return started;
  if (starting_ == start) {
    starting_.reset();
    startStop_.reset();
    server_ = started;
    return started;
  }
  // Neither adopted nor still under way: a release retired this start, so its helper is stopped.
  lock.unlock();
  started->stop();
  throw SpeechRecognizerError(std::string(stoppedWhileLoading));
}

// Runs with the fields' lock held.
void NemotronTranscriber::beginStart(const fs::path& binary, const NemotronSpeechModels::Installed& models,
                                     const TaskContext& task) {
  auto stopper = std::make_shared<std::stop_source>();
  TaskContext context = task;
  // The caller's token is replaced, so cancelling the run that began the start does not end it for
  // others. Only releaseResources() asks it to stop, through startStop_.
  context.stopToken = stopper->get_token();
  // The async policy is required: a deferred future never becomes ready in wait_for, and
  // ensureServer would poll forever. Binary, models and context are captured by value because the
  // caller may leave before the start ends.
  starting_ = std::make_shared<Start>(std::async(std::launch::async, [this, binary, models, context] {
    std::shared_ptr<NemotronSpeechServer> started;
    NemotronSpeechServer::reapOrphans(serviceDirectory_, binary);
    stage("speech.load-model", context, [&](const TaskContext& loading) {
      started = std::make_shared<NemotronSpeechServer>(binary, models, serviceDirectory_ / NemotronSpeechServer::logFileName,
                                                       loading, options_.serverTiming);
    });
    return started;
  }));
  startStop_ = std::move(stopper);
}

// A start under way is asked to stop rather than waited out: a release
// should not sit through minutes of model loading. No transcription can
// begin to use what is taken here: one that begins now finds nothing and
// starts a helper of its own.
void NemotronTranscriber::releaseResources() {
  std::shared_ptr<NemotronSpeechServer> server;
  std::shared_ptr<Start> start;
  std::shared_ptr<std::stop_source> stopper;
  {
    std::lock_guard lock(mutex_);
    if (activeTranscriptions_ > 0) {
      CoreLog::info("NemotronTranscriber: the speech helper is kept: " + std::to_string(activeTranscriptions_) +
                    " transcription(s) running or waiting");
      return;
    }
    // The fields are emptied under the lock and the stopping is done after it, so other callers
    // need not wait for a helper to end.
    server = std::move(server_);
    start = std::move(starting_);
    stopper = std::move(startStop_);
    server_.reset();
    starting_.reset();
    startStop_.reset();
  }
  if (server) server->stop();
  if (!start) return;
  if (stopper) stopper->request_stop();
  try {
    // get() waits for the start's thread, which is why the stop is requested first. A start that
    // finished regardless yields a helper, stopped here. A caller still waiting in ensureServer
    // finds the start retired and stops the same helper too, so stop() can be called twice on one.
    if (auto late = start->get()) late->stop();
  } catch (...) {
    // The start's own failure does not concern a release.
  }
}

int NemotronTranscriber::activeTranscriptions() const {
  std::lock_guard lock(mutex_);
  return activeTranscriptions_;
}

}  // namespace dedava

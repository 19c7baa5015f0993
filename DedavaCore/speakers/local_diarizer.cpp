/*
 * Runs diarization requests one at a time: a ticket queue admits a caller, the models are loaded
 * if none are held yet, and the analysis runs on a thread of its own while the caller waits. The
 * models come from a replaceable loader; the default one fetches the model folder and chooses,
 * separately for activity and embeddings, between a network file and a built-in method. Once
 * loaded they are kept, and they need no lock because only the holder of the turn reaches them.
 * Errors on the worker are carried back and thrown again to the caller.
 */
#include "speakers/local_diarizer.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/locations.h"
#include "runtime/system_conditions.h"
#include "speakers/convolutional_embedding_network.h"
#include "speakers/speaker_model_bootstrap.h"
#include "speechkit/classical_speaker_activity.h"
#include "speechkit/speaker_activity_network.h"
#include "speechkit/speech_kit_models.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

namespace dedava {

namespace fs = std::filesystem;

// The keys must stay the same as those fromJson asks for, since it requires all five.
Json DiarizationStageTimings::toJson() const {
  return JsonObjectWriter()
      .set("audioLoading", audioLoading)
      .set("segmentation", segmentation)
      .set("embedding", embedding)
      .set("clustering", clustering)
      .set("postProcessing", postProcessing)
      .take();
}

DiarizationStageTimings DiarizationStageTimings::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  DiarizationStageTimings timings;
  timings.audioLoading = reader.required<double>("audioLoading");
  timings.segmentation = reader.required<double>("segmentation");
  timings.embedding = reader.required<double>("embedding");
  timings.clustering = reader.required<double>("clustering");
  timings.postProcessing = reader.required<double>("postProcessing");
  return timings;
}

// The base class is initialised first, so the message is built from detail before the member moves
// it away.
LocalDiarizer::DegenerateSegmenterOutput::DegenerateSegmenterOutput(std::string detail)
    : std::runtime_error("the speaker model returned unusable output (" + detail + ")"), detail_(std::move(detail)) {}

LocalDiarizer::ModelError::ModelError(std::string detail)
    : std::runtime_error("The speaker model could not be loaded: " + detail + "."), detail_(std::move(detail)) {}

LocalDiarizer::LocalDiarizer(DiarizationTuning tuning)
    : LocalDiarizer(std::move(tuning), &LocalDiarizer::productionModels, Locations::privateTemporary()) {}

LocalDiarizer::LocalDiarizer(DiarizationTuning tuning, ModelLoader loader, fs::path temporaryDirectory)
    : tuning_(std::move(tuning)),
      loader_(std::move(loader)),
      temporaryDirectory_(std::move(temporaryDirectory)),
      threadBudget_(std::max(activeProcessorCount(), 1)) {
  // A tuning that is refused fails the construction, so no run has to check it again.
  tuning_.validate();
}

void LocalDiarizer::setThreadBudget(int threads) { threadBudget_.store(std::max(threads, 1)); }

// Strict arrival order: every caller draws a ticket and runs when its number
// is served; whoever leaves, by return or by error, serves the next one.
template <typename Body>
auto LocalDiarizer::serialized(Body&& body) {
  // The lock covers only drawing the ticket and waiting, so others can queue while the body runs.
  // The body must not call warmup or diarize on the same object: the new ticket would wait for a
  // turn that ends only when the body does.
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  turnPassed_.wait(lock, [&] { return serving_ == ticket; });
  lock.unlock();
  // The destructor passes the turn on even when the body throws; without that, every later ticket
  // would wait forever.
  struct PassTurn {
    LocalDiarizer& diarizer;
    ~PassTurn() {
      {
        std::lock_guard guard(diarizer.mutex_);
        ++diarizer.serving_;
      }
      // All waiters share one condition variable and only one holds the next ticket, so waking a
      // single one could wake the wrong caller.
      diarizer.turnPassed_.notify_all();
    }
  } passTurn{*this};
  return body();
}

std::uint64_t LocalDiarizer::ticketsDrawn() {
  std::lock_guard lock(mutex_);
  return nextTicket_;
}

void LocalDiarizer::warmup(const std::stop_token& stopToken) {
  serialized([&] { ensureModels(stopToken); });
}

LocalDiarizer::Result LocalDiarizer::diarize(const fs::path& audioFile, std::optional<int> numSpeakers,
                                             const Progress& progress, const std::stop_token& stopToken) {
  return serialized([&] { return runDiarization(audioFile, numSpeakers, progress, stopToken); });
}

const LocalDiarizer::Models& LocalDiarizer::ensureModels(const std::stop_token& stopToken) {
  if (!models_) {
    // The loader fills a local first, so an exception leaves models_ empty and the next caller
    // tries again. It must set both the activity model and the embedder, as the log line
    // dereferences them.
    Models loaded = loader_(stopToken);
    CoreLog::info("LocalDiarizer: speaker activity by " + loaded.activity->identity() + ", embeddings by " +
                  loaded.embedder->network().identity() + ", window voices linked by their " +
                  std::string(toString(loaded.embedder->network().clusterScore())) + ", analysis " +
                  std::string(toString(loaded.analysis)));
    models_ = std::move(loaded);
  }
  return *models_;
}

LocalDiarizer::Result LocalDiarizer::runDiarization(const fs::path& audioFile, std::optional<int> numSpeakers,
                                                    const Progress& progress, const std::stop_token& stopToken) {
  // Waiting for a turn does not watch the stop token, so a caller stopped in the queue ends here,
  // before any model is loaded.
  if (stopToken.stop_requested()) throw CancelledError();
  const Models& models = ensureModels(stopToken);
  makePrivateDirectory(temporaryDirectory_);
  // The worker has a stop source of its own, stopped when the caller is.
  std::stop_source workerStop;
  // A stop that was already requested is forwarded at once, inside this constructor. Being
  // declared after workerStop, the callback is destroyed before the source it refers to.
  std::stop_callback forward(stopToken, [&] { workerStop.request_stop(); });
  const int threads = threadBudget_.load();
  Result result;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      result = analyze(audioFile, models, tuning_, numSpeakers, progress, workerStop.get_token(), temporaryDirectory_,
                       threads);
    } catch (...) {
      // An exception that left the thread's function would terminate the process, so it is stored
      // and thrown again after the join.
      failure = std::current_exception();
    }
  });
  // After the join the worker's writes to result and failure are visible here without a lock, and
  // the locals it captured by reference have outlived it.
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return result;
}

LocalDiarizer::Models LocalDiarizer::productionModels(const std::stop_token& stopToken) {
  auto& installer = SpeakerModelBootstrap::shared();
  // Must come first: modelsIn takes a missing folder for a choice of the built-in methods, not for
  // an error.
  installer.ensureAvailable({}, stopToken);
  return modelsIn(installer.rootDirectory() / SpeechKitModels::speakerNetworkFolderName);
}

namespace {

// A network file's reading, its failures turned into the model error that names the file.
template <typename Read>
auto readNetwork(const fs::path& file, Read&& read) {
  // Unusable content and failures of the system both become a ModelError with the file's name;
  // other exceptions pass through unchanged.
  try {
    return read(file);
  } catch (const GGUFReadError& error) {
    throw LocalDiarizer::ModelError(file.filename().string() + ": " + error.what());
  } catch (const std::system_error& error) {
    throw LocalDiarizer::ModelError(file.filename().string() + " cannot be read (" + error.code().message() + ")");
  }
}

}  // namespace

LocalDiarizer::Models LocalDiarizer::modelsIn(const fs::path& folder) {
  Models models;
  // The built-in embedder is the default and is replaced only when the network file exists.
  models.embedder = std::make_shared<const SpeakerEmbedder>();
  const fs::path embeddingFile = folder / SpeechKitModels::embeddingNetworkFileName;
  if (fs::exists(embeddingFile)) {
    auto weights = readNetwork(embeddingFile, &ConvolutionalEmbeddingNetwork::read);
    models.embedder = std::make_shared<const SpeakerEmbedder>(
        std::make_shared<const ConvolutionalEmbeddingNetwork>(std::move(weights)));
  }
  const fs::path activityFile = folder / SpeechKitModels::activityNetworkFileName;
  if (fs::exists(activityFile)) {
    auto weights = readNetwork(activityFile, &SpeakerActivityNetwork::read);
    const fs::path silenceFile = folder / SpeechKitModels::silenceEmbeddingFileName;
    // An activity network without its silence embedding is an error; it does not fall back to the
    // classical model.
    if (!fs::exists(silenceFile)) {
      throw ModelError(silenceFile.filename().string() + " is missing beside " + activityFile.filename().string());
    }
    // melBands has to be read before the next line moves the weights into the network.
    auto silence = readSilenceEmbedding(silenceFile, weights.melBands);
    models.activity = std::make_shared<const SpeakerActivityNetwork>(std::move(weights), std::move(silence));
  } else {
    models.activity = makeClassicalSpeakerActivity(makeDefaultVoiceActivityDetector());
    models.analysis = ActivityAnalysis::classicalSpans;
  }
  return models;
}

LocalDiarizer::Models LocalDiarizer::classicalModels() {
  return {makeClassicalSpeakerActivity(makeDefaultVoiceActivityDetector()), std::make_shared<const SpeakerEmbedder>(),
          ActivityAnalysis::classicalSpans};
}

std::vector<float> LocalDiarizer::readSilenceEmbedding(const fs::path& file, std::size_t preEncoderWidth) {
  // One vector of a few hundred floats: a file past a mebibyte is not one,
  // and is not read further.
  const std::size_t expectedBytes = 4 * preEncoderWidth;
  // A width of 192 expects 768 bytes, but up to 1048576 are counted so that a wrong size can be
  // reported exactly.
  const std::size_t countedBytes = std::max<std::size_t>(expectedBytes, 1 << 20);
  const std::string name = file.filename().string();
  std::string bytes;
  try {
    // Asking for one byte past the limit is what tells a larger file from one that just fits.
    bytes = DurableFile::read(
        file, {.limit = countedBytes + 1, .links = DurableFile::Links::follow, .extent = DurableFile::Extent::head});
  } catch (const DurableFileError& error) {
    // An error number means the system refused the access, which is reported as a file error;
    // without one the fault lies with the file itself and becomes a ModelError.
    if (error.errorNumber() != 0) {
      throw fs::filesystem_error("cannot read the silence embedding", file,
                                 std::error_code(error.errorNumber(), std::generic_category()));
    }
    throw ModelError(name + " cannot be read (" + error.reason() +
                     "); delete it to have the speaker model fetched again");
  }
  if (bytes.size() > countedBytes) {
    throw ModelError(name + " is more than " + formatInteger(static_cast<std::int64_t>(countedBytes)) + " bytes");
  }
  if (bytes.size() != expectedBytes) {
    throw ModelError(name + " is " + formatInteger(static_cast<std::int64_t>(bytes.size())) + " bytes");
  }
  std::vector<float> values(preEncoderWidth);
  // The size check above makes source and destination equally long. Copying also avoids reading
  // floats through a character buffer, and it takes the bytes in the machine's own order.
  std::memcpy(values.data(), bytes.data(), bytes.size());
  if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) {
    throw ModelError(file.filename().string() + " holds a value that is not a finite number");
  }
  return values;
}

}  // namespace dedava

// The resident transcript store: lookups, background sidecar reads (faults)
// and the problems a failed read becomes.
#include "appmodel/app_model.h"

#include "appmodel/error_description.h"
#include "foundation/core_log.h"
#include "project/project_package.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dedava {

namespace {


// Waits for a memo's load: the completion may come from any thread, once;
// the waiting task resumes through the main-thread hook.
class LoadAwaiter {
 public:
  LoadAwaiter(MainExecutor& main, TranscriptFaultMemo::Load load, std::filesystem::path packageURL, Uuid assetID)
      : state_(std::make_shared<State>()),
        main_(main),
        load_(std::move(load)),
        packageURL_(std::move(packageURL)),
        assetID_(assetID) {}

  // Suspends on each wait, because the load is only started in await_suspend, where there is a
  // handle to resume.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    // The completion captures the shared state and the executor, not the awaiter, which lives in
    // the waiting task's frame. A second call arriving after that frame has ended still finds a
    // valid mutex and flag.
    auto state = state_;
    MainExecutor* main = &main_;
    auto complete = [state, main, awaiting](TranscriptLoadOutcome outcome) {
      {
        std::lock_guard lock(state->mutex);
        // The first outcome wins. This also covers a load that completes and then throws, where
        // the handler below calls again; resuming the same suspension twice would be undefined.
        if (state->completed) return;
        state->completed = true;
        state->outcome = std::move(outcome);
      }
      // Called after the lock is released, because await_resume takes the same mutex.
      main->runOnMainThread([awaiting] { awaiting.resume(); }, false);
    };
    try {
      load_(packageURL_, assetID_, complete);
    } catch (...) {
      // A load that throws becomes an outcome with an error, so the task still resumes and
      // finishFault reports it like any other failed read.
      complete(TranscriptLoadOutcome{std::nullopt, std::current_exception()});
    }
  }
  TranscriptLoadOutcome await_resume() {
    std::lock_guard lock(state_->mutex);
    return std::move(state_->outcome);
  }

 private:
  struct State {
    std::mutex mutex;
    bool completed = false;
    TranscriptLoadOutcome outcome;
  };
  std::shared_ptr<State> state_;
  MainExecutor& main_;
  TranscriptFaultMemo::Load load_;
  std::filesystem::path packageURL_;
  Uuid assetID_;
};

Task<std::optional<Transcript>> lookupThrough(std::weak_ptr<AppModel> weakModel, std::optional<SourceAsset> asset,
                                              std::optional<Uuid> projectID,
                                              std::shared_ptr<TranscriptFaultMemo> memo) {
  if (!asset) co_return std::nullopt;
  auto model = weakModel.lock();
  if (!model) co_return std::nullopt;
  auto lookup = model->faultResidentTranscript(std::move(*asset), projectID, std::move(memo));
  // The task made above carries its own reference, which faultThrough drops before it waits.
  // Keeping this one would hold the model for the whole read.
  model.reset();
  co_return co_await std::move(lookup);
}

// One ask of the matcher, answered on the main thread and waited for on the
// matcher's: the wait checks now and then whether the main thread still
// serves jobs, and gives up with CancelledError once it does not.
class LookupAnswer {
 public:
  void give(std::optional<Transcript> transcript, std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      transcript_ = std::move(transcript);
      error_ = error;
      isGiven_ = true;
    }
    given_.notify_all();
  }
  std::optional<Transcript> wait(const MainExecutor& main) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an answer given early is not missed. One given
    // after 2.5 seconds ends the wait then; the one-second limit only sets how often the executor
    // is checked.
    while (!given_.wait_for(lock, std::chrono::seconds(1), [&] { return isGiven_; })) {
      if (main.areHandOffsClosed()) throw CancelledError();
    }
    // A failure of the lookup on the main thread surfaces here, on the asking thread.
    if (error_) std::rethrow_exception(error_);
    // Moves the transcript out, so one LookupAnswer serves one wait.
    return std::move(transcript_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  bool isGiven_ = false;
  std::optional<Transcript> transcript_;
  std::exception_ptr error_;
};

// Catches whatever the lookup throws, so that give is reached on failure too. Otherwise the asking
// thread would keep waiting until the main executor closes.
Task<void> answerLookup(Task<std::optional<Transcript>> lookup, std::shared_ptr<LookupAnswer> answer) {
  std::optional<Transcript> transcript;
  std::exception_ptr error;
  try {
    transcript = co_await std::move(lookup);
  } catch (...) {
    error = std::current_exception();
  }
  answer->give(std::move(transcript), error);
}

}  // namespace

// What one sidecar read carries from its start to finishFault. The model is held weakly so a slow
// read does not keep it alive, the name and project are there for the problem report, and the
// token decides whether the result still counts.
struct AppModel::FaultRequest {
  std::weak_ptr<AppModel> model;
  Uuid assetID;
  std::string displayName;
  Uuid projectID;
  std::filesystem::path packageURL;
  std::shared_ptr<ResidentTranscriptCache::FaultToken> token;
  TranscriptFaultMemo::Load load;
};

namespace {

// The model's own store behind the interface the delivered-speech reads and
// the audio matcher use. Holds the model weakly: a gone model finds nothing.
class ModelResidentTranscripts : public ResidentTranscripts {
 public:
  explicit ModelResidentTranscripts(std::weak_ptr<AppModel> model) : model_(std::move(model)) {}

  std::optional<Transcript> residentTranscript(const SourceAsset& recording,
                                               const std::optional<Uuid>& projectID) override {
    auto model = model_.lock();
    if (!model) return std::nullopt;
    return model->residentTranscript(recording, projectID);
  }
  FaultingLoad faultingLoad() override {
    auto model = model_.lock();
    if (!model) return [](SourceAsset, std::optional<Uuid>) { return noTranscript(); };
    // The memo is made once for each returned function and shared by its loads, so overlapping
    // loads of one recording join a single read.
    return [weakModel = model_, memo = model->makeTranscriptFaultMemo()](SourceAsset recording,
                                                                         std::optional<Uuid> projectID) {
      return lookupThrough(weakModel, std::move(recording), projectID, memo);
    };
  }
  void cacheResidentTranscript(Transcript transcript, const Uuid& recordingID) override {
    if (auto model = model_.lock()) model->transcriptLRU.store(std::move(transcript), recordingID);
  }
  // The matcher asks from its own thread: each ask starts the model's
  // lookup on the main thread, where the store lives, and waits here while
  // the sidecar is read in the background; every ask of one lookup shares
  // its memo, so a recording is read once. The model is held on the main
  // thread only, so the matcher never ends it. An ask made on the main
  // thread itself cannot wait for it and reads at once.
  AudioSourceSyncResolver::TranscriptLookup residentTranscriptLookup(const std::optional<Uuid>& projectID,
                                                                     std::map<Uuid, SourceAsset> assetsByID) override {
    const auto model = model_.lock();
    if (!model) return [](const Uuid&) -> std::optional<Transcript> { return std::nullopt; };
    // The returned function and the deleter below keep this reference but no strong hold on the
    // model, so the executor must outlive them both.
    MainExecutor& main = model->mainExecutor();
    // The lookup and its memo are main-thread state: they end there too.
    std::shared_ptr<const AppModel::TranscriptLookup> lookup(
        new AppModel::TranscriptLookup(model->residentTranscriptLookup(projectID, assetsByID)),
        [&main](const AppModel::TranscriptLookup* held) {
          // Also a job the ending loop drops unrun takes it along.
          main.post([owned = std::shared_ptr<const AppModel::TranscriptLookup>(held)] {});
        });
    auto assets = std::make_shared<const std::map<Uuid, SourceAsset>>(std::move(assetsByID));
    return [lookup, assets, projectID, weakModel = model_, &main](const Uuid& id) -> std::optional<Transcript> {
      // This path goes straight to the model's blocking read and uses no memo. An id missing from
      // the map gives nullopt, as it does on the other path.
      if (main.isMainThread()) {
        const auto found = assets->find(id);
        const auto held = weakModel.lock();
        return found != assets->end() && held ? held->residentTranscript(found->second, projectID) : std::nullopt;
      }
      // Shared with the task, which may still deliver its result after the wait has thrown
      // CancelledError and this call has returned.
      auto answer = std::make_shared<LookupAnswer>();
      main.runOnMainThread([&] { spawn(main, answerLookup((*lookup)(id), answer)); }, true);
      return answer->wait(main);
    };
  }

 private:
  static Task<std::optional<Transcript>> noTranscript() { co_return std::nullopt; }
  std::weak_ptr<AppModel> model_;
};

}  // namespace

// The model must already be owned by a shared_ptr, or the weak pointer is empty and the store
// finds nothing.
std::shared_ptr<ResidentTranscripts> AppModel::makeResidentTranscripts() {
  return std::make_shared<ModelResidentTranscripts>(weak_from_this());
}

void AppModel::removeResidentTranscripts(const Project& project) {
  for (const auto& asset : project.sourceAssets) transcriptLRU.remove(asset.id);
}

// The cached transcript wins over the one carried in the asset. An inline one is put in the cache
// as it is returned, so later lookups by id alone can find it.
std::optional<Transcript> AppModel::lruOrInlineTranscript(const SourceAsset& asset) {
  if (transcriptLRU.contains(asset.id)) return transcriptLRU.value(asset.id);
  if (asset.transcript) {
    transcriptLRU.store(*asset.transcript, asset.id);
    return asset.transcript;
  }
  return std::nullopt;
}

// A given project is taken at its word, without checking that it holds the asset. With none given,
// the first open project holding the asset decides: if it has no package URL the answer is
// nullopt, and later projects are not tried.
std::optional<AppModel::TranscriptLocation> AppModel::transcriptPackageURL(const SourceAsset& asset,
                                                                          std::optional<Uuid> projectID) {
  if (projectID) {
    auto url = packageURL(*projectID);
    if (!url) return std::nullopt;
    return TranscriptLocation{*url, *projectID};
  }
  for (const auto& project : projects.get()) {
    const bool holds = std::any_of(project.sourceAssets.begin(), project.sourceAssets.end(),
                                   [&](const SourceAsset& a) { return a.id == asset.id; });
    if (!holds) continue;
    const Uuid owner = project.id;
    auto url = packageURL(owner);
    if (!url) return std::nullopt;
    return TranscriptLocation{*url, owner};
  }
  return std::nullopt;
}

// Reads the sidecar on the calling thread and blocks it meanwhile; faultResidentTranscript is the
// counterpart that waits without blocking. A failed read is reported and logged, but the caller
// gets the same nullopt as for a transcript that does not exist.
std::optional<Transcript> AppModel::residentTranscript(const SourceAsset& asset, std::optional<Uuid> projectID) {
  if (auto inMemory = lruOrInlineTranscript(asset)) return inMemory;
  auto location = transcriptPackageURL(asset, projectID);
  if (!location) return std::nullopt;
  std::optional<Transcript> loaded;
  try {
    loaded = DedavaProjectPackage::loadTranscript(location->packageURL, asset.id);
  } catch (...) {
    const auto error = std::current_exception();
    reportTranscriptLoadProblem(error, asset.displayName, location->projectID);
    CoreLog::error("AppModel.residentTranscript: failed to load transcript sidecar for " + asset.id.text() + ": " +
                   errorDescription(error));
    return std::nullopt;
  }
  // No transcript and no error: nothing is reported or cached, so the next lookup reads again.
  if (!loaded) return std::nullopt;
  transcriptLRU.store(*loaded, asset.id);
  return loaded;
}

// Each memo starts with no reads in flight, so only lookups that share one can join each other's
// reads.
std::shared_ptr<TranscriptFaultMemo> AppModel::makeTranscriptFaultMemo() const {
  return std::make_shared<TranscriptFaultMemo>(TranscriptFaultMemo::packageReader(background_));
}

Task<std::optional<Transcript>> AppModel::faultResidentTranscript(SourceAsset asset, std::optional<Uuid> projectID,
                                                                  std::shared_ptr<TranscriptFaultMemo> memo) {
  return faultThrough(shared_from_this(), std::move(asset), projectID, std::move(memo));
}

// Holds the model only up to the wait, so a read may outlive it.
Task<std::optional<Transcript>> AppModel::faultThrough(std::shared_ptr<AppModel> model, SourceAsset asset,
                                                       std::optional<Uuid> projectID,
                                                       std::shared_ptr<TranscriptFaultMemo> memo) {
  if (auto inMemory = model->lruOrInlineTranscript(asset)) co_return inMemory;
  auto location = model->transcriptPackageURL(asset, projectID);
  if (!location) co_return std::nullopt;
  const Uuid assetID = asset.id;
  // Nothing suspends between this search and the insertion below, so of two lookups for one asset
  // the first starts the read and the second finds its job and waits for the same result.
  if (auto running = memo->inFlight.find(assetID); running != memo->inFlight.end()) {
    const Job<std::optional<Transcript>> shared = running->second;
    model.reset();
    auto joining = shared.wait();
    co_return co_await joining;
  }
  // The cache token is taken before the read is started, so finishFault can tell whether it is
  // still current once the read is done.
  auto request = std::make_shared<FaultRequest>(FaultRequest{model, assetID, asset.displayName, location->projectID,
                                                             location->packageURL,
                                                             model->transcriptLRU.beginFault(assetID), memo->load});
  const Job<std::optional<Transcript>> fault = spawn(model->main_, runFault(std::move(request)));
  memo->inFlight.insert_or_assign(assetID, fault);
  model.reset();
  std::optional<Transcript> result;
  try {
    auto waiting = fault.wait();
    result = co_await waiting;
  } catch (...) {
    // The entry goes on failure too. Left in place, it would make later lookups join the finished
    // job and receive its old error instead of reading again.
    memo->inFlight.erase(assetID);
    throw;
  }
  // Lookups that already joined hold their own copy of the job, so erasing the entry does not
  // disturb them. Later ones look in the cache first.
  memo->inFlight.erase(assetID);
  co_return result;
}

Task<std::optional<Transcript>> AppModel::runFault(std::shared_ptr<FaultRequest> request) {
  MainExecutor& main = co_await currentMainExecutor();
  LoadAwaiter loading(main, request->load, request->packageURL, request->assetID);
  TranscriptLoadOutcome outcome = co_await loading;
  // Locked only now that the read is over. If the model is gone, the outcome is dropped and even a
  // failure goes unreported.
  auto model = request->model.lock();
  if (!model) co_return std::nullopt;
  co_return model->finishFault(*request, std::move(outcome));
}

std::optional<Transcript> AppModel::finishFault(const FaultRequest& request, TranscriptLoadOutcome outcome) {
  const Uuid& id = request.assetID;
  // With a token that is no longer current, the outcome is discarded, its error included, and the
  // caller gets what the cache holds now. Each of the three ways out of this method ends the
  // fault, and a new one must do so too.
  if (!request.token->isCurrent) {
    auto stored = transcriptLRU.value(id);
    transcriptLRU.endFault(request.token, id);
    return stored;
  }
  if (outcome.error) {
    reportTranscriptLoadProblem(outcome.error, request.displayName, request.projectID);
    CoreLog::error("AppModel.faultResidentTranscript: failed to load transcript sidecar for " + id.text() + ": " +
                   errorDescription(outcome.error));
    transcriptLRU.endFault(request.token, id);
    return std::nullopt;
  }
  // The cache gets a copy because the original is moved out to the caller below. An outcome with
  // neither transcript nor error stores nothing.
  if (outcome.transcript) transcriptLRU.store(*outcome.transcript, id);
  transcriptLRU.endFault(request.token, id);
  return std::move(outcome.transcript);
}

AppModel::TranscriptLookup AppModel::residentTranscriptLookup(std::optional<Uuid> projectID,
                                                              std::map<Uuid, SourceAsset> assetsByID) {
  auto memo = makeTranscriptFaultMemo();
  std::weak_ptr<AppModel> weakModel = weak_from_this();
  // Shared, so copies of the returned function use one map instead of duplicating it.
  auto assets = std::make_shared<const std::map<Uuid, SourceAsset>>(std::move(assetsByID));
  return [weakModel, memo, projectID, assets](Uuid assetID) {
    std::optional<SourceAsset> asset;
    // An unknown id leaves the asset empty, which lookupThrough answers with nullopt.
    if (auto found = assets->find(assetID); found != assets->end()) asset = found->second;
    return lookupThrough(weakModel, std::move(asset), projectID, memo);
  };
}

// Goes beyond the cache: a transcript not in memory is read from its sidecar, with the project
// found by searching the open ones. Each call has a memo of its own, so two overlapping calls do
// not share a read.
Task<std::optional<Transcript>> AppModel::cachedTranscript(SourceAsset asset) {
  return faultResidentTranscript(std::move(asset), std::nullopt, makeTranscriptFaultMemo());
}

void AppModel::reportTranscriptLoadProblem(const std::exception_ptr& error, const std::string& assetDisplayName,
                                           std::optional<Uuid> projectID) {
  // The category decides how long the problem stays: clearRunProblems dismisses analysis problems,
  // so a stale schema notice goes with them, while any other load failure remains listed as data
  // loss.
  ProjectProblem::Category category = ProjectProblem::Category::dataLoss;
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const TranscriptStaleSchemaError&) {
    category = ProjectProblem::Category::analysis;
    message = assetDisplayName + ": " + std::string(TranscriptStaleSchemaError::message);
  } catch (...) {
    message = "Transcript load failed for " + assetDisplayName + ": " + errorDescription(std::current_exception());
  }
  const auto& listed = problems.get();
  // Repeated failures of one recording with the same message are listed once. After the user
  // dismisses that problem, the next failure lists it again.
  const bool alreadyListed = std::any_of(listed.begin(), listed.end(), [&](const ProjectProblem& problem) {
    return problem.category == category && problem.projectID == projectID && problem.message == message;
  });
  if (!alreadyListed) reportProblem(category, std::move(message), projectID);
}

PlaybackResourceLease AppModel::playbackLease(const SourceAsset& asset) const { return PlaybackResourceLease(asset.url); }

}  // namespace dedava

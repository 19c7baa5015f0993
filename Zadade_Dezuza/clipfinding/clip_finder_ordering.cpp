// Strongest-first ordering of the session's model clips: whether an order is
// owed, current, outdated or reusable, and the run of the ordering engine
// under the lease with its record saved before, during and after.
#include "clipfinding/clip_finder.h"

#include "appmodel/error_description.h"
#include "foundation/unicode_text.h"
#include "ordering/clip_ordering_digests.h"
#include "ordering/clip_ordering_order.h"
#include "ordering/clip_ordering_prompts.h"
#include "project/delivered_speech.h"
#include "project/processing_timeline.h"
#include "remotellm/llm_draw_context.h"
#include "remotellm/llm_draw_ledger.h"
#include "remotellm/llm_reasoning_journal.h"
#include "session/moment_join.h"
#include "speakers/speaker_naming.h"
#include "transcript/clip_text.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <set>

namespace dedava::dezuza {

namespace {

// Thrown by runOrdering after the engine has answered, when the digest of the live clips no longer
// equals the one the run started with.
constexpr std::string_view changedDuringComparison =
    "the clips or their source speech changed during the comparison; Retry compares the current set";
constexpr std::string_view changedBeforeCheckpoint = "the clips changed before comparison progress could be saved";

// How often a thread waiting for the main thread looks at its stop.
constexpr std::chrono::milliseconds handOffSlice{50};

// Decides which clips take part in the ordering at all: clips of another provenance never reach
// orderingInputs and so never appear in a record.
bool isModelClip(const ClipCandidate& clip) { return clip.provenance == ClipCandidate::Provenance::llm; }

// Runs the task on the main thread from another thread and waits for its end;
// what it throws is thrown here. A stop, or the main loop's end, releases the
// wait with CancelledError within a slice: the task holds nothing of this
// thread, so it may still run to its end on its own.
void onMainAndAwait(MainExecutor& main, const TaskContext& context, std::function<Task<void>()> make) {
  // Tested before anything is queued, so a stop that is already set leaves no task behind on the
  // main thread.
  if (context.isCancelled() || main.areHandOffsClosed()) throw CancelledError();
  // Shared between this wait and the task, because the wait may leave first; the task can then
  // still set its promise without touching this stack.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  main.runOnMainThread(
      [&main, context, make = std::move(make), done] {
        // The coroutine lambda takes its body and promise as parameters, not captures: parameters
        // are copied into the coroutine frame, while captures would die with the temporary lambda
        // at the first suspension.
        spawn(
            main,
            [](std::function<Task<void>()> body, std::shared_ptr<std::promise<void>> promise) -> Task<void> {
              try {
                co_await body();
                promise->set_value();
              } catch (...) {
                promise->set_exception(std::current_exception());
              }
            }(make, done),
            context);
      },
      false);
  // A plain wait would not see a stop, so the wait is cut into slices of 50 ms with a check after
  // each one that ends without a result.
  while (ended.wait_for(handOffSlice) != std::future_status::ready) {
    if (context.isCancelled() || main.areHandOffsClosed()) throw CancelledError();
  }
  ended.get();
}

// Tells a stop from a real failure by rethrowing the stored exception. The pointer must not be
// null, so callers test that first.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// True when one recording both needs a new transcript and holds at least one model clip. A
// recording that needs a transcript but has no model clips does not hold the ordering back, and a
// project that is not open gives false.
bool DezuzaClipFinder::orderingWaitsForTranscripts(const Uuid& projectID) const {
  const auto model = model_.lock();
  const Project* project = model ? findProject(model->appModel(), projectID) : nullptr;
  if (!project) return false;
  return std::any_of(project->sourceAssets.begin(), project->sourceAssets.end(), [](const SourceAsset& asset) {
    return asset.requiresRetranscriptionForSpeechVerification() &&
           std::any_of(asset.clips.begin(), asset.clips.end(), isModelClip);
  });
}

// Builds one input per model clip, in the order of the recordings and their clips. It throws
// instead of leaving a clip out, so a returned list covers the whole set and its digest can stand
// for the project's current state.
std::vector<ClipOrdering::Input> DezuzaClipFinder::orderingInputs(const Uuid& projectID) const {
  const auto model = model_.lock();
  const Project* open = model ? findProject(model->appModel(), projectID) : nullptr;
  if (!open) throw ClippingError::projectUnavailable();
  const Project project = *open;
  std::vector<ClipOrdering::Input> inputs;
  for (const SourceAsset& asset : project.sourceAssets) {
    std::vector<ClipCandidate> clips;
    std::copy_if(asset.clips.begin(), asset.clips.end(), std::back_inserter(clips), isModelClip);
    // Skipped before the transcript is looked up, so a recording without model clips cannot fail
    // the ordering for want of a transcript.
    if (clips.empty()) continue;
    const std::optional<Transcript> transcript = model->appModel().deliveredTranscript(asset, projectID);
    if (!transcript) throw ClippingError::transcriptUnavailable(asset.displayName);
    const auto names = SpeakerNaming::nameByID(DeliveredSpeech::speakers(asset.id, project), project.people);
    for (const ClipCandidate& clip : clips) {
      // A title of nothing but whitespace counts as missing.
      if (!clip.title || unicode_text::trimmedWhitespace(*clip.title).empty()) {
        throw ClipOrdering::OrderingError::invalidInput("a saved clip has no title");
      }
      inputs.push_back(ClipOrdering::Input{clip.id, asset.id, *clip.title,
                                           DezuzaClipText::taggedText(*transcript, names, clip.start, clip.end),
                                           clip.start, clip.end});
    }
  }
  return inputs;
}

// Tells whether a finished order still covers exactly the current clips. Callers use it once the
// digests differ, so true means the same clips with changed content. With B, A, C ordered and A,
// B, C current it is true; once D is added it is false, and a new comparison is owed. Sets are
// compared, so sequence plays no part.
bool DezuzaClipFinder::orderIsOutdated(const ClipOrdering::Record& record,
                                       const std::vector<ClipOrdering::Input>& inputs) {
  if (!record.isComplete) return false;
  const std::set<Uuid> ordered(record.orderedIDs.begin(), record.orderedIDs.end());
  std::set<Uuid> current;
  for (const ClipOrdering::Input& input : inputs) current.insert(input.id);
  return ordered == current;
}

std::optional<ClipOrdering::Record> DezuzaClipFinder::storedOrdering(const Uuid& projectID) const {
  const auto model = model_.lock();
  const Project* project = model ? findProject(model->appModel(), projectID) : nullptr;
  return project ? project->clipOrdering : std::nullopt;
}

// Answers without starting work, using the same tests as orderProject: waiting for transcripts,
// fewer than two clips, a current order and an outdated order are not owed; a missing or
// unfinished record is.
bool DezuzaClipFinder::orderingOwed(const Uuid& projectID) const {
  if (orderingWaitsForTranscripts(projectID)) return false;
  std::vector<ClipOrdering::Input> inputs;
  try {
    inputs = orderingInputs(projectID);
  } catch (const std::exception&) {
    // Inputs that cannot be built count as owed, so that a run is started, meets the same error
    // and reports it through orderMoments.
    return true;
  }
  if (inputs.size() < 2) return false;
  const std::optional<ClipOrdering::Record> stored = storedOrdering(projectID);
  if (!stored || !stored->isComplete) return true;
  try {
    if (stored->inputDigest == ClipOrdering::inputDigest(inputs)) return false;
  } catch (const std::exception&) {
    return true;
  }
  // An outdated order is not owed: it stays as it is until the user asks for a new comparison
  // through reorderRequested.
  return !orderIsOutdated(*stored, inputs);
}

// Outer shell of the ordering step. It lets no failure of orderProject out to its caller: a stop
// ends quietly, and anything else becomes a clipping failure on the flow, whose message says that
// the clips themselves are kept.
Task<void> DezuzaClipFinder::orderMoments(std::shared_ptr<DezuzaFlow> runFlow) const {
  const auto projectID = runFlow->projectID.get();
  const auto packageURL = runFlow->packageURL.get();
  if (!projectID || !packageURL) co_return;
  const TaskContext& context = co_await currentContext();
  std::exception_ptr failure;
  try {
    co_await orderProject(runFlow, *projectID, *packageURL);
  } catch (...) {
    failure = std::current_exception();
  }
  // The context is tested as well as the exception, because a stop can surface as some other error
  // from the work it interrupted.
  if (!failure || isCancellation(failure) || context.isCancelled()) co_return;
  if (const auto model = model_.lock()) {
    model->fail(*runFlow, DezuzaFailure::Stage::clipping,
                "The clips are saved, but putting the strongest clips first failed: " + errorDescription(failure) +
                    " Retry compares the saved clips; completed readings are not repeated.",
                context.stopToken);
  }
}

// Settles the cheap cases first (waiting, nothing to order, current, outdated, clips only removed)
// and starts the engine for what is left. The order of these tests matters, as each later step
// relies on the earlier ones having returned.
Task<void> DezuzaClipFinder::orderProject(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                                          std::filesystem::path packageURL) const {
  const TaskContext& context = co_await currentContext();
  const auto model = lockModel();
  if (orderingWaitsForTranscripts(projectID)) {
    showProject(*model, *runFlow);
    co_return;
  }
  std::vector<ClipOrdering::Input> inputs = orderingInputs(projectID);
  const std::string digest = ClipOrdering::inputDigest(inputs);
  const std::optional<ClipOrdering::Record> stored = storedOrdering(projectID);
  // With a stored record the run goes on even for zero or one clip, so that the record is brought
  // in line with the smaller set.
  if (inputs.size() < 2 && !stored) co_return;
  if (stored) {
    if (stored->inputDigest == digest && stored->isComplete) {
      runFlow->orderingIsOutdated.set(false);
      showProject(*model, *runFlow);
      co_return;
    }
    // The same clips with new content keep their old order and are flagged. Only a set
    // reorderRequested lets the run pass this point and compare again.
    if (stored->inputDigest != digest && orderIsOutdated(*stored, inputs) && !runFlow->reorderRequested.get()) {
      runFlow->orderingIsOutdated.set(true);
      showProject(*model, *runFlow);
      co_return;
    }
  }
  runFlow->orderingIsOutdated.set(false);
  // Comes after the reuse cases, so an order that is already stored can still be shown in such a
  // package; only producing a new one is refused.
  if (!runFlow->generatedWorkIsAuthorized) {
    // Such a package never receives another setup's results.
    const Project* project = findProject(model->appModel(), projectID);
    const auto active = model->appModel().generatedPackageProvenanceForDisplay();
    model->fail(*runFlow, DezuzaFailure::Stage::libraryOpen,
                DezuzaModel::mismatchedOpenMessage(project ? project->packageProvenance : active, active,
                                                   std::string(orderingOwedText)),
                context.stopToken);
    co_return;
  }

  ClipOrdering::Record run;
  // An unfinished record for the same digest is resumed with its checkpoint and invocation count.
  // For another digest a new record is made that carries the old order along until the run
  // replaces it.
  if (stored && stored->inputDigest == digest) {
    run = *stored;
    run.failure.reset();
    run.isComplete = false;
  } else {
    run = ClipOrdering::Record::make(digest, stored ? stored->orderedIDs : std::vector<Uuid>{});
  }
  if (stored) {
    if (auto filtered = ClipOrdering::filteredOrder(*stored, inputs)) {
      // Clips were only removed: the order stands without the model.
      run.orderedIDs = std::move(*filtered);
      // No model was asked for this record, so the identity that produced the stored order stays
      // with it.
      run.servingIdentity = stored->servingIdentity;
      run.clipInputDigests = ClipOrdering::clipInputDigests(inputs);
      run.checkpoint.reset();
      run.isComplete = true;
      co_await saveOrdering(run, runFlow, projectID);
      runFlow->reorderRequested.set(false);
      showProject(*model, *runFlow);
      co_return;
    }
  }
  if (!run.checkpoint) run.checkpoint = ClipOrdering::Checkpoint::seeded(stored, digest);
  const std::string stage(ClipOrdering::stage);
  // A record that has been run before moves the ledger on, so this attempt's draws fall under a
  // new generation. A resumed record with invocations 1 advances the ledger and is then saved with
  // 2. The advance must come before the generation is read on the next line.
  if (run.invocations >= 1) LLMDrawLedgerStore::advance({stage}, packageURL);
  const std::int64_t generation = LLMDrawLedgerStore::generation(stage, packageURL).value_or(0);
  run.invocations += 1;
  // Must be stored before the engine starts: saveOrderingCheckpoint accepts progress only for an
  // unfinished record with the same digest in the project, so without this save the first
  // checkpoint would throw.
  co_await saveOrdering(run, runFlow, projectID);

  // Only a flow that is still starting is moved to clipping; in any other phase the phase and the
  // progress mirror are left alone.
  if (runFlow->phase() == DezuzaFlow::Phase::starting) {
    runFlow->setPhase(DezuzaFlow::Phase::clipping);
    model->startProgressMirror(runFlow);
  }
  runFlow->statusDetail.set(std::string(orderingStatus));
  runFlow->orderingStartedAt.set(model->now());

  std::exception_ptr failure;
  try {
    co_await runOrdering(runFlow, projectID, packageURL, std::move(inputs), digest, run, generation);
  } catch (...) {
    // Kept for later because the handling below has to await a save, and co_await is not allowed
    // inside a catch block.
    failure = std::current_exception();
  }
  runFlow->orderingStartedAt.set(std::nullopt);
  if (!failure) co_return;
  // A stop writes no failure record. The unfinished record and its last saved checkpoint stay in
  // the project, and the next run resumes from them.
  if (isCancellation(failure) || context.isCancelled()) std::rethrow_exception(failure);

  // The failure record keeps the order that stood before and the progress saved since.
  ClipOrdering::Record failed = run;
  const std::optional<ClipOrdering::Record> current = storedOrdering(projectID);
  // Progress was saved into the project's record, not into run, which still holds the checkpoint
  // the attempt began with. It is therefore read back from the project.
  failed.checkpoint = current ? current->checkpoint : std::nullopt;
  failed.failure = errorDescription(failure);
  // runOrdering may already have put the new order into run before its digest check failed, so the
  // earlier order is restored explicitly.
  failed.orderedIDs = stored ? stored->orderedIDs : std::vector<Uuid>{};
  failed.isComplete = false;
  co_await saveOrdering(std::move(failed), runFlow, projectID);
  std::rethrow_exception(failure);
}

// Carries out the comparison and completes the record. run is a reference into orderProject's
// frame, which stays alive while it awaits this task, and is changed here even when a later step
// throws.
Task<void> DezuzaClipFinder::runOrdering(std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID,
                                         std::filesystem::path packageURL, std::vector<ClipOrdering::Input> inputs,
                                         std::string digest, ClipOrdering::Record& run, std::int64_t generation) const {
  const auto model = lockModel();
  const TaskContext& context = co_await currentContext();
  // Zero or one clip needs no comparison; the record is completed with what is there and the model
  // is not contacted.
  if (inputs.size() < 2) {
    run.orderedIDs.clear();
    for (const ClipOrdering::Input& input : inputs) run.orderedIDs.push_back(input.id);
  } else {
    AppModel& appModel = model->appModel();
    Executor& background = appModel.backgroundExecutor();
    MainExecutor& main = model->mainExecutor();
    const std::optional<ClipOrdering::Checkpoint> checkpoint = run.checkpoint;
    // Both results travel out of the stage body through shared pointers, because the body is
    // handed over as a std::function and its copies must fill the same objects that are read
    // afterwards.
    auto identity = std::make_shared<std::optional<LLMServingIdentity>>();
    auto order = std::make_shared<std::vector<Uuid>>();
    const DezuzaClipFinder finder = *this;
    const TaskContext saving = context;
    std::function<Task<void>()> body = [&appModel, &background, &main, finder, saving, identity, order, inputs,
                                        checkpoint, generation, runFlow, projectID, packageURL]() -> Task<void> {
      co_await appModel.withLLMClient([&](std::shared_ptr<LlamaCompleting> client) -> Task<void> {
        auto askIdentity = [client](const TaskContext& task) { return client->servingIdentity(task); };
        // Asked on the background executor before the first comparison, so the finished record can
        // name the model that served it.
        identity->emplace(co_await runInBackground(background, std::move(askIdentity)));
        // Called by the engine off the main thread after every answered comparison.
        ClipOrdering::CheckpointSaver save = [&main, finder, saving, runFlow,
                                              projectID](const ClipOrdering::Checkpoint& next) {
          // Holds the engine's thread until the checkpoint has been saved on the main thread. If
          // the clips have changed, the error is thrown back into the engine's save call.
          onMainAndAwait(main, saving, [finder, next, runFlow, projectID]() {
            return finder.saveOrderingCheckpoint(next, runFlow, projectID);
          });
        };
        auto compare = [client, &inputs, &checkpoint, generation, packageURL,
                        save = std::move(save)](const TaskContext& task) {
          return LLMReasoningJournal::recording(
              task, packageURL, std::string(ClipOrdering::stage), &ProcessingTimeline::timeStage,
              [&](const TaskContext& journaled) {
                return LLMDrawContext::withGeneration(journaled, generation, [&](const TaskContext& drawn) {
                  return ClipOrdering::order(drawn, inputs, *client, checkpoint, save);
                });
              });
        };
        *order = co_await runInBackground(background, std::move(compare));
      });
    };
    co_await DezuzaModel::timedStage(DezuzaModel::timelinePackage(*runFlow), std::string(ClipOrdering::stage),
                                     std::move(body));
    run.servingIdentity = *identity;
    run.orderedIDs = *order;
  }
  context.checkCancellation();
  // The main thread was free during the comparison, so the clips may have been edited meanwhile.
  // The inputs are rebuilt from the live project; an order for another set is not stored as
  // complete.
  if (ClipOrdering::inputDigest(orderingInputs(projectID)) != digest) {
    throw ClipOrdering::OrderingError::invalidInput(std::string(changedDuringComparison));
  }
  run.checkpoint.reset();
  run.clipInputDigests = ClipOrdering::clipInputDigests(inputs);
  run.isComplete = true;
  co_await saveOrdering(run, runFlow, projectID);
  // Cleared after the save has succeeded, so a run that fails or is stopped leaves the user's
  // request standing.
  runFlow->reorderRequested.set(false);
  showProject(*model, *runFlow);
}

// Replaces the project's whole ordering record in memory and then persists the manifest. The
// project is looked up again by id on each call, since it may have been closed while the caller
// was suspended.
Task<void> DezuzaClipFinder::saveOrdering(ClipOrdering::Record record, std::shared_ptr<DezuzaFlow> runFlow,
                                          Uuid projectID) const {
  const TaskContext& context = co_await currentContext();
  context.checkCancellation();
  const auto model = lockModel();
  if (!findProject(model->appModel(), projectID)) throw ClippingError::projectUnavailable();
  model->appModel().mutateProject(projectID, [&](Project& project) {
    project.clipOrdering = record;
    return true;
  });
  // A manifest that was not persisted is treated as a stop, so orderProject rethrows it without
  // writing a failure record.
  if (!co_await model->persistManifestCheckpoint(runFlow)) throw CancelledError();
}

// Stores progress only if the live clips, the checkpoint and the stored record all share one
// digest and the record is unfinished. This keeps a late checkpoint from landing in a newer or
// completed record.
Task<void> DezuzaClipFinder::saveOrderingCheckpoint(ClipOrdering::Checkpoint checkpoint,
                                                    std::shared_ptr<DezuzaFlow> runFlow, Uuid projectID) const {
  const std::string digest = ClipOrdering::inputDigest(orderingInputs(projectID));
  std::optional<ClipOrdering::Record> stored = storedOrdering(projectID);
  if (digest != checkpoint.inputDigest || !stored || stored->inputDigest != checkpoint.inputDigest ||
      stored->isComplete) {
    throw ClipOrdering::OrderingError::invalidInput(std::string(changedBeforeCheckpoint));
  }
  // Only the checkpoint changes; the order, the invocation count and the digest stay as
  // orderProject saved them.
  stored->checkpoint = std::move(checkpoint);
  co_await saveOrdering(std::move(*stored), runFlow, projectID);
}

}  // namespace dedava::dezuza

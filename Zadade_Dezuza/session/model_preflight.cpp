// The two checks before a run creates anything: whether this computer has
// the memory the AI setup is built for, and whether the AI can serve.
#include "session/model.h"

#include "foundation/format.h"
#include "remotellm/openrouter_error.h"
#include "runtime/settings_store.h"
#include "shell/dezuza_system_requirements.h"

namespace dedava::dezuza {

// An empty message from the requirements means the run may go on. The answer depends on the
// backend in use and on the override in the settings, which come from the application's own store
// if it has one and from the standard store if not.
bool DezuzaModel::passesMemoryFloor(DezuzaFlow& runFlow, std::stop_token caller) {
  const std::uint64_t bytes = DezuzaSystemRequirements::physicalMemoryBytes(AppLaunchConfig::processEnvironment());
  const LLMBackend backend = appModel_->usesRemoteLLM() ? LLMBackend::openRouter : LLMBackend::local;
  const SettingsStore& settings = appModel_->userDefaults ? *appModel_->userDefaults : SettingsStore::standard();
  const bool overridden = DezuzaSystemRequirements::memoryFloorOverridden(settings);
  const auto message = DezuzaSystemRequirements::refusalMessage(bytes, backend, overridden);
  if (!message) return true;
  fail(runFlow, DezuzaFailure::Stage::systemRequirements, *message, std::move(caller));
  return false;
}

// Checks the reader pack first and the AI server second, and fails the run itself before answering
// false. A false answer without a failure means the run was stopped.
Task<bool> DezuzaModel::passesAIPreflight(std::shared_ptr<DezuzaFlow> runFlow) {
  const std::weak_ptr<DezuzaModel> weak = weak_from_this();
  const TaskContext& context = co_await currentContext();
  // After each wait: a run that was left (its task cancelled) goes no further
  // and fails with nothing, whatever the cancelled check answered.
  const auto stopped = [&] { return weak.expired() || context.isCancelled(); };
  // A shared copy, so the application model outlives the waits even if this session model does
  // not. Members of this model are touched after a wait only once stopped() has said no.
  const std::shared_ptr<AppModel> appModel = appModel_;
  if (appModel->checksReaderPack()) {
    runFlow->statusDetail.set("Checking the AI model…");
    const std::optional<ReaderPackDamage> damage = co_await appModel->readerPackDamage();
    if (stopped()) co_return false;
    if (damage) {
      // A pack that could not be checked gets a stage of its own, apart from one found damaged.
      const auto stage = damage->notChecked ? DezuzaFailure::Stage::uncheckedModel : DezuzaFailure::Stage::damagedModel;
      fail(*runFlow, stage, damage->message(), context.stopToken);
      co_return false;
    }
  }
  // Comes after the pack check, so mock mode and an on-demand model still have the pack examined.
  // They skip the health check, as no server has to be up yet.
  if (appModel->isMockMode() || appModel->llmOnDemandAvailable()) co_return true;

  const bool remote = appModel->usesRemoteLLM();
  runFlow->statusDetail.set(appModel->llmBackend() == LLMBackend::openRouter ? "Checking the OpenRouter key…"
                                                                             : "Starting the AI…");
  // The client is fetched here on the main executor; the background job gets the client itself and
  // does not reach into the application model.
  auto probe = [client = appModel->client()](const TaskContext& context) { return client->healthState(context); };
  const LlamaServerHealthState state = co_await runInBackground(appModel->backgroundExecutor(), std::move(probe));
  if (stopped()) co_return false;
  const auto refusal = aiStackRefusal(state, appModel->llmEndpointDisplay(), remote);
  if (!refusal) co_return true;
  fail(*runFlow, DezuzaFailure::Stage::aiUnavailable, *refusal, context.stopToken);
  co_return false;
}

// Turns a health state into the text that refuses the run, or into nothing when the run may go on.
// It changes no state, so the answer depends on its three arguments alone.
std::optional<std::string> DezuzaModel::aiStackRefusal(const LlamaServerHealthState& state, const std::string& endpoint,
                                                       bool remote) {
  using Kind = LlamaServerHealthState::Kind;
  if (remote) {
    switch (state.kind) {
      case Kind::servingUnauthorizedModel:
      case Kind::servingUnwatchable: return state.reason;
      case Kind::answeredNotReady: return OpenRouterError::http(state.status, "").errorDescription();
      // An unreachable remote service does not stop the run here, unlike an unreachable local
      // server below.
      case Kind::unreachable:
      case Kind::serving: return std::nullopt;
    }
    return std::nullopt;
  }
  const std::string server = "The local AI server (" + endpoint + ")";
  switch (state.kind) {
    case Kind::serving: return std::nullopt;
    // The text can say that no on-demand model is installed because passesAIPreflight has already
    // returned when one is available.
    case Kind::unreachable:
      return server +
             " is not reachable and no on-demand model is installed. Start the server or install a model, then "
             "retry. Nothing was generated.";
    case Kind::answeredNotReady:
      // llama-server answers 503 while its model is loading, so that status asks for patience. Any
      // other, such as 404, is taken as a different program on the port.
      if (state.status == 503) {
        return server +
               " is still loading its model. Wait for it to finish loading, then retry. Nothing was generated.";
      }
      return "Something on the local AI endpoint (" + endpoint + ") answers HTTP " + formatInteger(state.status) +
             " and is not a usable llama-server. Stop it or free the port, then retry. Nothing was generated.";
    case Kind::servingUnauthorizedModel:
      return server + " is serving a model this build does not authorize, so nothing was transcribed or generated. " +
             state.reason;
    case Kind::servingUnwatchable:
      return server + " does not report its progress, so nothing was transcribed or generated. " + state.reason +
             ". Serve it with --slots on the pinned llama-server build, then retry.";
  }
  // The switch returns for each kind it lists, so this line serves a value outside them and lets
  // the run go on.
  return std::nullopt;
}

}  // namespace dedava::dezuza

// The real probes and downloads of the first-run gate. production() turns the
// launch settings into probes of memory, disk, installed models, a running
// local model server and the remote key, and into the two provisioning runs:
// the local backend's (language-model pack, speech models, speaker models)
// and the remote one's (tokenizer pack, speech models, speaker models), each
// shown as one bar over its phases. provisioning() builds everything that
// needs only the installers and three given probes; tests hand it installers
// over a model hub on 127.0.0.1.
//
// A run that owes bytes first asks the hub for its front page (15 s at most):
// when the hub cannot be resolved or reached, the run ends at once with "Couldn't
// start the download from <host>: …" instead of retrying for minutes; once
// the hub answered, the installers' own retries apply.
#pragma once

#include "appmodel/app_launch_config.h"
#include "firstrun/dezuza_first_run_model.h"
#include "modelinstall/pinned_model.h"
#include "modelinstall/resumable_downloader.h"
#include "speakers/speaker_model_bootstrap.h"
#include "transcription/nemotron_speech_models.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

// The hub did not answer the first request of a run.
class DownloadStartError : public std::runtime_error {
 public:
  DownloadStartError(std::string host, std::string reason);
  const std::string& host() const { return host_; }

 private:
  std::string host_;
};

struct DezuzaFirstRunDependencies {
  DezuzaFirstRunDependencies() = delete;

  // The four installers a first run drives.
  struct Installers {
    std::shared_ptr<LLMPackBootstrap> llm;
    std::shared_ptr<NemotronSpeechModels::Bootstrap> speech;
    std::shared_ptr<SpeakerModelBootstrap> speaker;
    std::shared_ptr<LLMPackBootstrap> tokenizer;
  };

  // How long the first request of a run may take to reach the hub.
  static constexpr std::chrono::seconds startLimit{15};

  // The settings of every downloader made here: 8 attempts, 1 s doubling up
  // to 120 s between them, 60 s of silence at most.
  static ResumableDownloader downloader();

  // Reads useMocks, speechModelRoot, readerTokenizerRoot, llmPort and
  // openRouterKey of the launch settings; the backend is read afresh at each
  // call from `environment`, `arguments` and the user's settings, so a choice
  // stored later is seen by the next check while a launch value still wins.
  static DezuzaFirstRunModel::Dependencies production(const AppLaunchConfig& launchConfig,
                                                      std::map<std::string, std::string> environment,
                                                      std::vector<std::string> arguments);

  // Everything but backend, keySaved, the memory-floor override and
  // keepAwake, which keep their defaults. `speechOwed` false makes the speech
  // probe answer 0 (the runs still provision the speech and speaker models).
  static DezuzaFirstRunModel::Dependencies provisioning(Installers installers,
                                                        std::function<std::uint64_t()> physicalMemoryBytes,
                                                        std::function<bool()> modelResolves, bool speechOwed,
                                                        std::function<bool(const std::stop_token&)> serverReachable);

  // The memory probe of provisioning(): the process environment read at each call.
  static std::uint64_t physicalMemoryBytes();
};

}  // namespace dedava::dezuza

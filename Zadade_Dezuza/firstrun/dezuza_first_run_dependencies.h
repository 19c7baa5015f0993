// The real probes and downloads of the first-run gate. production() turns the
// launch settings into probes of memory, disk, installed models, a running
// local model server and the remote key, and into the two provisioning runs:
// the local backend's (language-model pack, speech models, speaker models)
// and the remote one's (tokenizer pack, speech models, speaker models), each
// shown as one bar over its phases. provisioning() builds everything that
// needs only the installers and three given probes; tests hand it installers
// over a model hub on 127.0.0.1.
//
// A build that carries no pins for files a run would need offers no download
// of them: installByHand names every such file with its size and folder, and
// a run refuses with the same words before it asks the hub anything. A run
// that owes bytes then asks the hub for its front page (15 s at most):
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
#include <optional>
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

// A run asked for files this build carries no pins for; the text is the
// hand installation's.
class HandInstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

  // The files a run for the backend would still download that this build
  // carries no pins for: the pack's (the language model's or the
  // tokenizer's), then the speech models', then the speaker models'.
  static std::vector<LLMModelBootstrap::UnpinnedFile> unpinnedFiles(const Installers& installers, LLMBackend backend);
  // What the first-run screen says of them: every file with its size, under
  // the folder that takes it by hand; none for no files.
  static std::optional<std::string> handInstallText(const std::vector<LLMModelBootstrap::UnpinnedFile>& files);
  // The line of a download waiting to retry: its reason without the
  // addresses it names, which the log keeps.
  static std::string retryingDetail(const std::string& reason);
};

}  // namespace dedava::dezuza

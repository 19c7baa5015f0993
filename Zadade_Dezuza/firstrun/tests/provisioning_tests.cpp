// The real provisioning runs of the first-run gate against a model hub on
// 127.0.0.1 serving tiny pinned files, a closed port as hub, the one download
// bar over the phases, and the production probes in a scratch home with no
// keyring.
#include "firstrun/dezuza_first_run_dependencies.h"
#include "firstrun/download_bar.h"

#include "async/background_pool.h"
#include "async/job.h"
#include "async/loop_executors.h"
#include "foundation/digest.h"
#include "llmserving/llama_server_launcher.h"
#include "look/dezuza_branding.h"
#include "runtime/settings_store.h"
#include "testsupport/fake_model_hub.h"
#include "testsupport/loopback_server.h"
#include "testsupport/private_keyring.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace dedava::dezuza {

// Readable states in test failures.
void PrintTo(const DezuzaFirstRunModel::State& state, std::ostream* out) {
  *out << toString(state.kind) << "(" << state.completedBytes << "/" << state.totalBytes << " \"" << state.text
       << "\")";
}

namespace {

namespace fs = std::filesystem;
using Fault = dedava::testing::FakeModelHub::Fault;
using State = DezuzaFirstRunModel::State;
using Kind = State::Kind;

::testing::Environment* const noKeyring = ::testing::AddGlobalTestEnvironment(new dedava::testing::NoSecretService);

constexpr const char* revision = "0123456789abcdef0123456789abcdef01234567";
// Sizes are in units of 1024 bytes, so 40 * KB is the 40960 that appears in an expected range
// header.
constexpr std::int64_t KB = 1024;

// A tiny pinned file served by the hub.
struct HubFile {
  // Holds the bytes the hub serves, from which the pins take their size and digest, so pin and
  // content cannot drift apart.
  std::string repo;
  std::string name;
  std::string bytes;
  std::string sha256() const { return hexString(Sha256::of(bytes)); }
};

// Builds the real installers over small files from a hub on this computer, with folders inside a
// scratch directory. A test places files to mark them as installed, scripts faults on the hub,
// runs the gate through check and download, and then reads the recorded states, the hub's requests
// and the files on disk.
class Provisioning : public ::testing::Test {
 protected:
  HubFile serve(const std::string& repo, const std::string& name, std::int64_t size) {
    // The seed grows with each file, so no two files are generated from the same seed and a mix-up
    // between them would show in digest and content.
    HubFile file{repo, name, dedava::testing::FakeModelHub::generated(size, ++seed_)};
    hub.addFile(repo, revision, name, file.bytes);
    return file;
  }

  // The list of files must not be empty, because the pack takes its repository from the first one.
  // Each file is labelled with the display name, which is how "AI model" reaches the progress
  // texts.
  LLMPackBootstrap::PinnedPack pack(const std::string& displayName, const std::string& directory,
                                    const std::vector<HubFile>& files) {
    LLMPackBootstrap::PinnedPack pinned{displayName, files.front().repo, revision, directory, {}};
    for (const auto& file : files) {
      pinned.files.push_back({displayName + ": " + file.name, file.repo, revision, file.name,
                              static_cast<std::int64_t>(file.bytes.size()), file.sha256()});
    }
    return pinned;
  }

  // The four installers over tiny pins, every one downloading from `host`.
  DezuzaFirstRunDependencies::Installers installers(const std::string& host) {
    const ResumableDownloader downloader = DezuzaFirstRunDependencies::downloader();
    // Reports 1 TiB free (1 << 40 bytes), so the installers' own disk check cannot stop a run on a
    // full machine.
    const FreeDiskBytes roomy = [](const fs::path&) { return std::optional<std::int64_t>(std::int64_t{1} << 40); };
    DezuzaFirstRunDependencies::Installers made;
    made.llm = std::make_shared<LLMPackBootstrap>(pack("AI model", "tiny-pack", {packA, packB}), models(), downloader,
                                                  roomy, host);
    std::vector<LLMModelBootstrap::PinnedModel> speechModels;
    // Decoder first, then encoder, by pointer to avoid copying the file contents.
    for (const auto* file : {&decoder, &encoder}) {
      speechModels.push_back({file->name, file->repo, revision, file->name,
                              static_cast<std::int64_t>(file->bytes.size()), file->sha256()});
    }
    made.speech =
        std::make_shared<NemotronSpeechModels::Bootstrap>(speechFolder(), false, downloader, speechModels, roomy, host);
    // The "vad" folder becomes part of the path below speakerRoot(), so tests place and read this
    // file under "vad" and not in the root itself.
    made.speaker = std::make_shared<SpeakerModelBootstrap>(
        speakerRoot(), downloader,
        std::vector<SpeakerModelBootstrap::PinnedRepo>{
            {vad.repo, revision, "vad", {{vad.name, static_cast<std::int64_t>(vad.bytes.size()), vad.sha256()}}}},
        host);
    // Shares the models folder with the pack but has its own directory and its own pin; it matters
    // to the OpenRouter run, not to the local one.
    made.tokenizer = std::make_shared<LLMPackBootstrap>(pack("Tokenizer", "tiny-tokenizer", {tokenizerFile}), models(),
                                                        downloader, roomy, host);
    return made;
  }

  DezuzaFirstRunModel::Dependencies dependencies(const std::string& host) {
    // The memory probe answers 64 GiB (64 << 30 bytes), and the probe that takes a stop token
    // answers false, so check() goes on to the download question instead of finding a running
    // server.
    auto made = DezuzaFirstRunDependencies::provisioning(
        installers(host), [] { return std::uint64_t{64} << 30; }, [] { return false; }, true,
        [](const std::stop_token&) { return false; });
    made.freeDiskBytes = [] { return std::optional<std::int64_t>(); };  // this machine's disk is not the point
    // The recorder stands in for the real keep-awake calls, and expectKeptAwakeInPairs reads it
    // afterwards.
    made.keepAwake = awake.keepAwake();
    return made;
  }

  std::shared_ptr<DezuzaFirstRunModel> gate(DezuzaFirstRunModel::Dependencies made) {
    auto made_model = DezuzaFirstRunModel::make(main, pool, std::move(made));
    // The observer writes down every state after it has changed, which gives the tests the whole
    // course of the bar and not just its end. It captures a raw pointer, so the observer does not
    // itself keep the model alive.
    observation = made_model->observe([this, raw = made_model.get()](ObservedChange change) {
      if (change == ObservedChange::didChange) seen.push_back(raw->state());
    });
    return made_model;
  }

  // Runs the task on the main executor until it ended, waiting for the pool.
  void runToEnd(Task<void> task) {
    auto job = spawn(main, std::move(task));
    // The pool works on real threads, so main is pumped until the job ends. The two minutes are a
    // limit against hanging; a failed ASSERT here leaves this helper only, and the calling test
    // goes on.
    ASSERT_TRUE(main.pumpUntil([&] { return job.isDone(); }, std::chrono::minutes(2)));
  }
  // startDownload returns before the work is done; downloadFinished is the task to wait for. The
  // last run of main delivers what is still queued, so the recorded states are complete when a
  // test reads them.
  void downloadToEnd(DezuzaFirstRunModel& gate) {
    gate.startDownload();
    runToEnd(gate.downloadFinished());
    main.runUntilIdle();
  }

  fs::path models() const { return scratch.path() / "Models"; }
  fs::path speechFolder() const { return scratch.path() / "speech"; }
  fs::path speakerRoot() const { return scratch.path() / "speaker"; }
  void place(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are written before
    // the caller starts a check. Binary mode keeps size and digest equal to the pin.
    std::ofstream(file, std::ios::binary) << bytes;
  }

  std::vector<State> downloads() const {
    std::vector<State> found;
    for (const auto& state : seen) {
      if (state.kind == Kind::downloading) found.push_back(state);
    }
    return found;
  }
  // No reason may still be active and no end may lack its begin. The last line keeps the test from
  // passing when nothing was recorded at all.
  void expectKeptAwakeInPairs() const {
    EXPECT_TRUE(awake.activeReasons().empty());
    EXPECT_EQ(awake.unmatchedEnds(), 0);
    EXPECT_FALSE(awake.events().empty());
  }

  // The seed and the hub come before the files because the members' initializers call serve(),
  // which uses both. The sizes add up to 500 KB for the pack, 400 KB for speech, 120 KB for the
  // speaker file and 90 KB for the tokenizer.
  std::uint32_t seed_ = 0;
  dedava::testing::FakeModelHub hub;
  dedava::testing::ScratchFolder scratch{"first-run"};
  HubFile packA = serve("owner/pack", "a.safetensors", 300 * KB);
  HubFile packB = serve("owner/pack", "b.json", 200 * KB);
  HubFile decoder = serve("owner/speech", "speech-decoder.gguf", 150 * KB);
  HubFile encoder = serve("owner/speech", "speech-encoder.gguf", 250 * KB);
  HubFile vad = serve("owner/vad", "vad.bin", 120 * KB);
  HubFile tokenizerFile = serve("owner/pack", "tokenizer.json", 90 * KB);
  ManualMainExecutor main;
  BackgroundPool pool{2};
  DezuzaKeepAwakeRecorder awake;
  // Declared before the observation token, so the token is destroyed first and the vector outlives
  // it.
  std::vector<State> seen;
  ObservationToken observation;
};

TEST(DownloadBar, EachPhaseStaysWithinItsShare) {
  struct Row {
    std::int64_t start, pinned, owed, installerBytes, shown;
  };
  // An installer reports bytes of all its pinned files, including those already there, while the
  // bar counts what is owed. With start 500, pinned 400 and owed 250, the first 150 bytes were
  // there before: a report of 275 shows 500 + 125 = 625, a report of 100 stays at 500, and 10'000
  // stops at 750. With nothing owed the bar stays at its start.
  const Row rows[] = {
      {0, 500, 500, 0, 0},          {0, 500, 500, 250, 250},   {0, 500, 500, 500, 500},   {0, 500, 500, 900, 500},
      {500, 400, 250, 100, 500},    {500, 400, 250, 150, 500}, {500, 400, 250, 275, 625}, {500, 400, 250, 400, 750},
      {500, 400, 250, 10'000, 750}, {750, 120, 0, 120, 750},   {750, 120, 0, 0, 750},     {900, 0, 0, 0, 900},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.start << " " << row.pinned << " " << row.owed << " "
                                      << row.installerBytes);
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> reports;
    const DownloadBar bar(830, [&](std::int64_t done, std::int64_t total, const std::string& detail) {
      reports.emplace_back(done, total, detail);
    });
    // phase() returns the reporter for one installer, which is called at once. The total of 830
    // and the text must pass through unchanged.
    bar.phase(row.start, row.pinned, row.owed)(row.installerBytes, "text");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_tuple(row.shown, std::int64_t{830}, std::string("text")));
  }
}

TEST_F(Provisioning, OneBarRunsPackThenSpeechThenSpeakerThroughFaultsToReady) {
  // One fault in each of the first two phases: a 503 answer for a pack file and a connection
  // dropped after 100 KB of the encoder. Both must be retried within the same run and not end it.
  hub.script(packA.repo, revision, packA.name, {Fault::answering(503, "0")});
  hub.script(encoder.repo, revision, encoder.name, {Fault::droppingAfter(100 * KB)});
  place(speechFolder() / decoder.name, decoder.bytes);  // already installed
  // Leaves the first 40 KB of the speaker file as an earlier interrupted download would, so 80 of
  // its 120 KB are owed.
  place(speakerRoot() / "vad" / (vad.name + ".partial"), std::string_view(vad.bytes).substr(0, 40 * KB));

  auto gate = this->gate(dependencies(hub.url()));
  runToEnd(gate->check());
  // The pack owes all 500 KB, speech owes the encoder's 250 KB because the decoder is in place,
  // and the speaker file owes 80 KB: 830 KB together.
  const std::int64_t owed = 500 * KB + 250 * KB + 80 * KB;
  ASSERT_EQ(gate->state(), State::confirmingDownload(owed));
  downloadToEnd(*gate);
  EXPECT_EQ(gate->state(), State::ready());

  const auto bar = downloads();
  ASSERT_GE(bar.size(), 4u);
  EXPECT_EQ(bar.front(), State::downloading(0, 0, "Starting download\u2026"));
  std::int64_t previous = 0;
  std::vector<std::string> details;
  // Starts at 1 because the first state is the 0/0 placeholder, which has no real total yet.
  for (std::size_t index = 1; index < bar.size(); ++index) {
    const State& step = bar[index];
    SCOPED_TRACE(step.text + " at " + std::to_string(step.completedBytes));
    EXPECT_EQ(step.totalBytes, owed);
    // A retry or a change of phase must not move the bar backwards.
    EXPECT_GE(step.completedBytes, previous);
    previous = step.completedBytes;
    // Each text is matched to its share of the bar: the pack from 0 to 500 KB, speech from 500 to
    // 750 KB, the speaker file from there on. The 503 was scripted for the pack and the dropped
    // connection for the encoder, so the retry texts belong to those shares.
    if (step.text.find("AI model") != std::string::npos || step.text.find("HTTP 503") != std::string::npos) {
      EXPECT_LE(step.completedBytes, 500 * KB);
    } else if (step.text.starts_with("Downloading speech models") ||
               step.text.find("mid-download") != std::string::npos) {
      EXPECT_GE(step.completedBytes, 500 * KB);
      EXPECT_LE(step.completedBytes, 750 * KB);
    } else {
      EXPECT_EQ(step.text, "Downloading speaker models\u2026");
      EXPECT_GE(step.completedBytes, 750 * KB);
    }
    // Keeps each text once, in the order of its first appearance, for the lookups that follow.
    if (std::find(details.begin(), details.end(), step.text) == details.end()) details.push_back(step.text);
  }
  EXPECT_EQ(previous, owed);
  const auto shown = [&](const std::string& text) {
    return std::find(details.begin(), details.end(), text) != details.end();
  };
  EXPECT_TRUE(shown("Retrying the download (HTTP 503)\u2026"));
  EXPECT_TRUE(shown("Downloading AI model\u2026"));
  EXPECT_TRUE(shown("Verifying AI model\u2026"));
  EXPECT_TRUE(shown("Downloading speech models \u2014 speech-encoder.gguf\u2026"));
  EXPECT_TRUE(shown("Downloading speaker models\u2026"));
  // The words between the two ends come from the network library and may differ, so only the start
  // and the end are compared.
  EXPECT_TRUE(std::any_of(details.begin(), details.end(), [](const std::string& text) {
    return text.starts_with("Retrying the download (connection lost mid-download: ") && text.ends_with(")\u2026");
  }));

  // Resumed where each left off: the encoder after the drop, the speaker file after its partial part.
  const auto encoderRanges = hub.ranges(encoder.repo, revision, encoder.name);
  ASSERT_EQ(encoderRanges.size(), 2u);
  EXPECT_EQ(encoderRanges[0], "");
  // The second request must ask for a later part; "bytes=0-" would mean that the bytes received
  // before the drop were thrown away. The exact offset is left open, since it depends on how much
  // had arrived.
  EXPECT_TRUE(encoderRanges[1].starts_with("bytes=") && encoderRanges[1] != "bytes=0-") << encoderRanges[1];
  EXPECT_EQ(hub.ranges(vad.repo, revision, vad.name), std::vector<std::string>{"bytes=40960-"});
  // A file already in place must not be requested at all.
  EXPECT_TRUE(hub.ranges(decoder.repo, revision, decoder.name).empty());
  EXPECT_EQ(dedava::testing::fileContents(models() / "tiny-pack" / packA.name), packA.bytes);
  EXPECT_EQ(dedava::testing::fileContents(speechFolder() / encoder.name), encoder.bytes);
  EXPECT_EQ(dedava::testing::fileContents(speakerRoot() / "vad" / vad.name), vad.bytes);
  // The retries happen inside one run, and the keep-awake calls must still be balanced at its end.
  expectKeptAwakeInPairs();

  // Everything in place: the next check is ready without a download.
  runToEnd(gate->check());
  EXPECT_EQ(gate->state(), State::confirmingDownload(0));  // no model setup resolves, no server
}

// With speech and speaker files in place, the tokenizer's 90 KB are all that an OpenRouter run
// owes. The local pack is missing as well, but it is neither counted nor requested.
TEST_F(Provisioning, TheRemoteRunShowsTheTokenizerAndNeverItsVerifying) {
  place(speechFolder() / decoder.name, decoder.bytes);
  place(speechFolder() / encoder.name, encoder.bytes);
  place(speakerRoot() / "vad" / vad.name, vad.bytes);
  auto made = dependencies(hub.url());
  // The backend and the saved key are replaced before the gate is built, because the gate takes
  // the dependencies over by move.
  made.backend = [] { return LLMBackend::openRouter; };
  made.keySaved = [] { return true; };
  auto gate = this->gate(std::move(made));
  runToEnd(gate->check());
  ASSERT_EQ(gate->state(), State::confirmingDownload(90 * KB));
  downloadToEnd(*gate);
  EXPECT_EQ(gate->state(), State::ready());
  for (const auto& step : downloads()) {
    // The opening state has a total of 0 and would fail the check of the total below.
    if (step.text == "Starting download\u2026") continue;
    EXPECT_EQ(step.totalBytes, 90 * KB);
    // Below the full size the text is fixed; at 90 KB just the absence of "Verifying" is required.
    if (step.completedBytes < 90 * KB) {
      EXPECT_EQ(step.text, "Downloading the tokenizer\u2026");
    }
    EXPECT_EQ(step.text.find("Verifying"), std::string::npos);
  }
  EXPECT_TRUE(hub.ranges(packA.repo, revision, packA.name).empty());
  EXPECT_EQ(dedava::testing::fileContents(models() / "tiny-tokenizer" / tokenizerFile.name), tokenizerFile.bytes);
}

// The hub's address leads to a port where nothing listens. check() still reaches the download
// question, since what is owed follows from the pins and the files on disk, and the failure
// belongs to the start of the download.
TEST_F(Provisioning, AHubThatCannotBeReachedFailsAtOnceWithTheStartText) {
  const int closedPort = LlamaServerLauncher::freeLoopbackPort();
  const std::string host = "http://127.0.0.1:" + std::to_string(closedPort);
  auto gate = this->gate(dependencies(host));
  runToEnd(gate->check());
  ASSERT_EQ(gate->state().kind, Kind::confirmingDownload);
  const auto began = std::chrono::steady_clock::now();
  downloadToEnd(*gate);
  const auto took = std::chrono::steady_clock::now() - began;
  const State failed = gate->state();
  ASSERT_EQ(failed.kind, Kind::failed);
  // The reason in the middle comes from the network library, so the test fixes what stands before
  // and after it, including the host and port that were tried.
  EXPECT_TRUE(
      failed.text.starts_with("Couldn't start the download from 127.0.0.1:" + std::to_string(closedPort) + ": "))
      << failed.text;
  EXPECT_TRUE(
      failed.text.ends_with(". Check the internet connection, then retry; the download resumes where it left off."))
      << failed.text;
  // Without the start check the downloader's eight attempts would take minutes.
  EXPECT_LT(took, std::chrono::seconds(30));
  // A run that got no bytes must not leave an empty partial file behind.
  EXPECT_FALSE(fs::exists(models() / ".partial-tiny-pack" / (packA.name + ".partial")));
  expectKeptAwakeInPairs();
}

// The tokenizer is not placed, and the local run still owes 0, because it has no part in that run.
// The gate must then reach ready through an empty download.
TEST_F(Provisioning, NothingOwedMakesNoRequestAtAll) {
  place(models() / "tiny-pack" / packA.name, packA.bytes);
  place(models() / "tiny-pack" / packB.name, packB.bytes);
  place(speechFolder() / decoder.name, decoder.bytes);
  place(speechFolder() / encoder.name, encoder.bytes);
  place(speakerRoot() / "vad" / vad.name, vad.bytes);
  // A closed hub: a run that asked anything would fail.
  auto gate = this->gate(dependencies("http://127.0.0.1:" + std::to_string(LlamaServerLauncher::freeLoopbackPort())));
  runToEnd(gate->check());
  ASSERT_EQ(gate->state(), State::confirmingDownload(0));
  downloadToEnd(*gate);
  EXPECT_EQ(gate->state(), State::ready());
}

// The shipped build carries no pins: a run started anyway refuses before it
// asks the hub anything, with the words the first screen shows, which name
// every file still missing, its size and its folder.
TEST_F(Provisioning, AShippedBuildsRunRefusesBeforeItAsksTheHub) {
  const ResumableDownloader downloader = DezuzaFirstRunDependencies::downloader();
  // These installers use the production lists with the hub's address, so any request they made
  // would show up in the hub's count.
  DezuzaFirstRunDependencies::Installers shipped;
  shipped.llm = std::make_shared<LLMPackBootstrap>(LLMPackBootstrap::PinnedPack::production(), models(), downloader,
                                                   FreeDiskBytes{}, hub.url());
  shipped.speech = std::make_shared<NemotronSpeechModels::Bootstrap>(
      speechFolder(), false, downloader, NemotronSpeechModels::all(), FreeDiskBytes{}, hub.url());
  shipped.speaker = std::make_shared<SpeakerModelBootstrap>(speakerRoot(), downloader,
                                                            SpeakerModelBootstrap::PinnedRepo::production(), hub.url());
  shipped.tokenizer = std::make_shared<LLMPackBootstrap>(LLMPackBootstrap::PinnedPack::productionTokenizer(), models(),
                                                         downloader, FreeDiskBytes{}, hub.url());
  auto made = DezuzaFirstRunDependencies::provisioning(
      shipped, [] { return std::uint64_t{64} << 30; }, [] { return false; }, true,
      [](const std::stop_token&) { return false; });
  for (const LLMBackend backend : {LLMBackend::local, LLMBackend::openRouter}) {
    SCOPED_TRACE(std::string(rawValue(backend)));
    const auto files = DezuzaFirstRunDependencies::unpinnedFiles(shipped, backend);
    // The pack's files (the tokenizer's three for OpenRouter), both speech models and the voice-activity weights.
    EXPECT_EQ(files.size(), (backend == LLMBackend::local ? 15u : 3u) + 2u + 1u);
    const auto byHand = made.installByHand(backend);
    ASSERT_TRUE(byHand);
    EXPECT_EQ(byHand, DezuzaFirstRunDependencies::handInstallText(files));
    // Stays empty if the run does not throw, and the comparison with the text for the user then
    // fails, so a missing refusal is caught without a separate check.
    std::string refusal;
    try {
      (backend == LLMBackend::local ? made.provision : made.provisionRemote)(
          [](std::int64_t, std::int64_t, const std::string&) {}, {});
    } catch (const std::exception& error) {
      refusal = error.what();
    }
    EXPECT_EQ(refusal, *byHand);
    for (const auto& file : files) {
      // The leading line break ties the name to the start of a line, so a file whose name merely
      // ends in the same letters does not count as found.
      EXPECT_NE(byHand->find("\n" + file.model.filename + ", " + std::to_string(file.model.expectedBytes) + " bytes"),
                std::string::npos)
          << file.model.filename;
      EXPECT_NE(byHand->find("Into " + file.folder.string() + " (the files of " + file.model.repo + "):\n"),
                std::string::npos)
          << file.folder;
    }
  }
  // Counted after both backends have run, so neither run may have asked for anything.
  EXPECT_EQ(hub.everyRequestCount(), 0u) << "the hub was asked";
  EXPECT_FALSE(fs::exists(models())) << "a folder was made";
  // With every pin in place nothing is to be put in by hand.
  EXPECT_EQ(dependencies(hub.url()).installByHand(LLMBackend::local), std::nullopt);
}

TEST(RetryLine, KeepsItsStartAndLeavesTheAddressesOut) {
  const std::string at =
      "http://127.0.0.1:18801/review/pack/resolve/0123456789abcdef0123456789abcdef01234567/packA.bin";
  const std::pair<std::string, std::string> rows[] = {
      {"HTTP 503", "Retrying the download (HTTP 503)\u2026"},
      {"network error: Nothing answered at " + at +
           " (Failed to connect to 127.0.0.1 port 18801 after 0 ms: Couldn't connect to server).",
       "Retrying the download (network error: Nothing answered (Failed to connect after 0 ms: Couldn't connect to "
       "server))\u2026"},
      {"connection lost mid-download: The request GET " + at + " failed (transfer closed with 10 bytes remaining).",
       "Retrying the download (connection lost mid-download: The request failed (transfer closed with 10 bytes "
       "remaining))\u2026"},
      {"connection lost mid-download: The server stopped sending during GET " + at + ".",
       "Retrying the download (connection lost mid-download: The server stopped sending)\u2026"},
      {"network error: The request GET https://huggingface.co/x/resolve/r/y timed out (Timeout was reached).",
       "Retrying the download (network error: The request timed out (Timeout was reached))\u2026"},
      {"server resumed at byte 5, expected 7", "Retrying the download (server resumed at byte 5, expected 7)\u2026"},
  };
  for (const auto& [reason, line] : rows) EXPECT_EQ(DezuzaFirstRunDependencies::retryingDetail(reason), line) << reason;
}

// ---- the production probes ----------------------------------------------------------

AppLaunchConfig launchConfig(const std::map<std::string, std::string>& environment) {
  return AppLaunchConfig::fromEnvironment(environment, {"zareve-veduri"}, SettingsStore::standard(),
                                          std::string(DezuzaBranding::applicationIdentifier));
}

// A local model server that answers every request with 503 and counts them.
struct CountingServer {
  dedava::testing::LoopbackServer server;
  // Atomic because the server's handler counts on another thread while the test reads.
  std::atomic<int> requests{0};
  CountingServer() {
    // Registered before the server starts, for any path, so a probe at an unexpected address is
    // counted too. The handler captures this object, which must stay where it is while the server
    // runs.
    server.server().Get(".*", [this](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.status = 503;
    });
    server.start();
  }
};

TEST(ProductionProbes, WithMocksTheFirstCheckIsReadyWithoutAProbe) {
  dedava::testing::ScopedEnvironmentValue memory("DEDAVA_PHYSICAL_MEMORY_GB", "64");
  CountingServer server;
  // The port leads to a live server, so a probe made in spite of the mocks would be counted and
  // not just fail unseen.
  const std::map<std::string, std::string> environment{{"DEDAVA_USE_MOCKS", "1"},
                                                       {"DEDAVA_LLM_PORT", std::to_string(server.server.port())}};
  AppLaunchConfig config = launchConfig(environment);
  ASSERT_TRUE(config.useMocks);
  ASSERT_EQ(config.llmPort, server.server.port());
  auto made = DezuzaFirstRunDependencies::production(config, environment, {"zareve-veduri"});
  made.keepAwake = DezuzaKeepAwake::none();
  ManualMainExecutor main;
  BackgroundPool pool{1};
  auto gate = DezuzaFirstRunModel::make(main, pool, std::move(made));
  auto job = spawn(main, gate->check());
  ASSERT_TRUE(main.pumpUntil([&] { return job.isDone(); }, std::chrono::seconds(30)));
  EXPECT_EQ(gate->state(), State::ready());
  // Ready alone would not prove that the probe was skipped; the count does.
  EXPECT_EQ(server.requests, 0);
}

TEST(ProductionProbes, TheServerIsAskedOnlyOnItsPort) {
  CountingServer server;
  auto withoutPort = DezuzaFirstRunDependencies::production(launchConfig({}), {}, {"zareve-veduri"});
  EXPECT_FALSE(withoutPort.serverReachable({}));
  const std::map<std::string, std::string> environment{{"DEDAVA_LLM_PORT", std::to_string(server.server.port())}};
  auto withPort = DezuzaFirstRunDependencies::production(launchConfig(environment), environment, {"zareve-veduri"});
  EXPECT_FALSE(withPort.serverReachable({}));  // it answers, but not "serving"
  // Two probes were made and one request arrived, so the one without a port did not reach this
  // server.
  EXPECT_EQ(server.requests, 1);
}

TEST(ProductionProbes, TheBackendFollowsTheSettingsUnlessALaunchValueFixesIt) {
  // The settings store is shared by the tests of this program, so the key is cleared before and
  // after; a leftover value would change the first expectation.
  SettingsStore::standard().remove("Dedava.llmBackend");
  // All three are built before the setting changes. The first must read it again on each call,
  // going from local to openRouter, while the other two keep the value given at launch, one by
  // argument and one by environment.
  auto chosenLater = DezuzaFirstRunDependencies::production(launchConfig({}), {}, {"zareve-veduri"});
  auto fixedByArgument =
      DezuzaFirstRunDependencies::production(launchConfig({}), {}, {"zareve-veduri", "--dedava-llm-backend=local"});
  auto fixedByEnvironment =
      DezuzaFirstRunDependencies::production(launchConfig({}), {{"DEDAVA_LLM_BACKEND", "local"}}, {"zareve-veduri"});
  EXPECT_EQ(chosenLater.backend(), LLMBackend::local);
  SettingsStore::standard().setString("Dedava.llmBackend", "openrouter");
  EXPECT_EQ(chosenLater.backend(), LLMBackend::openRouter);
  EXPECT_EQ(fixedByArgument.backend(), LLMBackend::local);
  EXPECT_EQ(fixedByEnvironment.backend(), LLMBackend::local);
  SettingsStore::standard().remove("Dedava.llmBackend");
}

// No keyring answers in this test program, so a true result here can only come from the service
// named in the environment.
TEST(ProductionProbes, AKeyNamedAtLaunchCountsAsSavedWithoutTheKeyring) {
  const std::map<std::string, std::string> named{{"DEDAVA_OPENROUTER_KEYCHAIN_SERVICE", "org.example.keys"}};
  EXPECT_TRUE(DezuzaFirstRunDependencies::production(launchConfig(named), named, {"zareve-veduri"}).keySaved());
  // The application's own item, with no keyring to ask: no key.
  EXPECT_FALSE(DezuzaFirstRunDependencies::production(launchConfig({}), {}, {"zareve-veduri"}).keySaved());
}

// The override must show in the same dependencies that wrote it, and in the settings store as a
// boolean and not as text.
TEST(ProductionProbes, TheMemoryFloorOverrideIsStoredAsABoolean) {
  SettingsStore::standard().remove("dezuza.runBelowMemoryFloor");
  auto made = DezuzaFirstRunDependencies::production(launchConfig({}), {}, {"zareve-veduri"});
  EXPECT_FALSE(made.memoryFloorOverridden());
  made.overrideMemoryFloor();
  EXPECT_TRUE(made.memoryFloorOverridden());
  EXPECT_EQ(SettingsStore::standard().boolean("dezuza.runBelowMemoryFloor"), true);
  // Set after the dependencies were built, so the probe must read the environment when it is
  // called; 16 GB becomes 16 << 30 bytes. The earlier value returns when this object goes out of
  // scope.
  dedava::testing::ScopedEnvironmentValue memory("DEDAVA_PHYSICAL_MEMORY_GB", "16");
  EXPECT_EQ(made.physicalMemoryBytes(), std::uint64_t{16} << 30);
  SettingsStore::standard().remove("dezuza.runBelowMemoryFloor");
}

}  // namespace
}  // namespace dedava::dezuza

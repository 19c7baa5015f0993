// The whole road over the application model in mock mode (the mock
// transcriber and the real pipeline) with the clip finder in the session
// model's seams: two generated recordings dropped, analysed, clipped and
// ordered strongest first; dropped again after a library refresh, reopened
// with nothing owed; a run stopped after its first ordering checkpoint,
// reopened from the library, resuming only the ordering; and the same road
// with the speech transcriber the program builds (the stand-in helper over
// the pinned model files), whose package's processing timeline holds every
// stage inside the one that ran it.
#include "clipfinding/clip_finder.h"

#include "clipreader/reader_prompts.h"
#include "llmserving/llama_server_client.h"
#include "llmserving/mock_llama_client.h"
#include "ordering/tests/scripted_llama_client.h"
#include "project/project_package.h"
#include "readings/record_store.h"
#include "remotellm/llm_reasoning_journal.h"
#include "session/tests/run_test_support.h"
#include "testsupport/damaged_media.h"
#include "testsupport/scoped_environment.h"
#include "transcription/nemotron_speech_models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace dedava::dezuza::testing {

namespace {

namespace fs = std::filesystem;
using Phase = DezuzaFlow::Phase;

// The canned double with two things scripted: discovery answers, in turn,
// two clips over the transcript's second and fourth units titled with the
// next strengths ("clip 7"), and orderings are judged by those numbers.
// Boundary checks keep every clip's ends, as the double does. It can hold
// its ordering calls from a chosen one on until their work is stopped.
class RoadClient : public MockLlamaClient {
 public:
  explicit RoadClient(std::vector<int> strengths)
      : MockLlamaClient(CheckPrompts{std::string(TranscriptReader::openingCheckSystemPrompt),
                                     std::string(TranscriptReader::endingCheckSystemPrompt)},
                        std::nullopt),
        strengths_(std::move(strengths)) {}

  LlamaCompletionResult complete(const TaskContext& task, const LlamaCompletionRequest& request) override {
    ++calls;
    if (task.journalLabel.starts_with("pass ")) {
      const int ordering = ++orderingCalls;
      if (holdOrderingFrom && ordering >= *holdOrderingFrom) {
        held = true;
        while (!task.stopToken.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        throw CancelledError();
      }
      return answered(task, dedava::testing_support::ScriptedLlamaClient::judge(
                                dedava::testing_support::ScriptedLlamaClient::describe(task, request)));
    }
    const auto& messages = request.messages;
    const bool check = !messages.empty() && (messages.front().content == TranscriptReader::openingCheckSystemPrompt ||
                                             messages.front().content == TranscriptReader::endingCheckSystemPrompt);
    if (check || messages.size() != 2) return MockLlamaClient::complete(task, request);
    return answered(task, discoveryAnswer(messages.back().content));
  }

  std::atomic<int> calls{0};
  std::atomic<int> orderingCalls{0};
  std::optional<int> holdOrderingFrom;
  std::atomic<bool> held{false};

 private:
  // The answer, reported to the work's attempt hooks as a local server's
  // answer would be, so the package's journal records it.
  static LlamaCompletionResult answered(const TaskContext& task, std::string content) {
    LlamaCompletionAttemptObservation attempt;
    attempt.attempt = 1;
    attempt.httpStatus = 200;
    attempt.transportOutcome = "answered";
    attempt.content = content;
    attempt.finishReason = "stop";
    attempt.drawGeneration = task.drawGeneration;
    attempt.requestBodySHA256 = std::string(64, '0');
    if (task.attemptTrace)
      LlamaCompletionAttemptTrace::deliver(task.attemptTrace->observer, task.journalLabel, attempt);
    LlamaCompletionResult result;
    result.content = std::move(content);
    result.finishReason = "stop";
    return result;
  }

  std::string discoveryAnswer(const std::string& user) {
    std::vector<std::string> units;
    const std::regex label(R"(\bU[0-9]+\b)");
    for (std::sregex_iterator it(user.begin(), user.end(), label), end; it != end; ++it) {
      if (std::find(units.begin(), units.end(), it->str()) == units.end()) units.push_back(it->str());
    }
    std::string clips;
    for (const std::size_t unit : {std::size_t{1}, std::size_t{3}}) {
      if (unit >= units.size() || next_ >= strengths_.size()) continue;
      const std::string& u = units[unit];
      clips += std::string(clips.empty() ? "" : ",") + R"({"focus":")" + u + R"(","opening":{"unit":")" + u +
               R"(","quote":null},"ending":{"unit":")" + u + R"(","quote":null},"title":"clip )" +
               std::to_string(strengths_[next_++]) + "\"}";
    }
    return R"({"clips":[)" + clips + "]}";
  }

  std::vector<int> strengths_;
  std::size_t next_ = 0;
};

// A recording of 34 s: a picture and espeak-ng speech over a quiet tone, so
// every moment of it has sound, or over silence without a tone; H.264 and AAC
// unless other codecs are given.
fs::path spokenRecording(const dedava::testing::ScratchFolder& folder, const std::string& name, const std::string& text,
                         std::optional<int> tone,
                         const std::vector<std::string>& codecs = {"-c:v", "libx264", "-c:a", "aac", "-pix_fmt",
                                                                   "yuv420p"}) {
  const fs::path speech = folder.path() / (name + ".wav");
  ProcessSpec speak;
  speak.executable = "espeak-ng";
  speak.arguments = {"-v", "en-us", "-w", speech.string(), text};
  EXPECT_TRUE(runProcess(speak).exit.succeeded()) << "espeak-ng is needed (Debian package espeak-ng)";
  const fs::path made = folder.path() / name;
  // Without the tone the speech is also held below 1.2 kHz: the helper
  // stand-in answers sounds of a higher pitch in ways of their own.
  const std::string mix = tone ? "[1:a]apad[s];[2:a]volume=0.2[t];[s][t]amix=inputs=2:duration=longest[a]"
                               : "[1:a]lowpass=f=1200,lowpass=f=1200,apad[s];[2:a]volume=0[t];[s][t]amix=inputs=2:"
                                 "duration=longest[a]";
  ProcessSpec encode;
  encode.executable = "ffmpeg";
  encode.arguments = {"-nostdin",
                      "-v",
                      "error",
                      "-y",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc2=size=64x36:rate=10:duration=34",
                      "-i",
                      speech.string(),
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=f=" + std::to_string(tone.value_or(300)) + ":d=34",
                      "-filter_complex",
                      mix,
                      "-map",
                      "0:v",
                      "-map",
                      "[a]",
                      "-t",
                      "34"};
  encode.arguments.insert(encode.arguments.end(), codecs.begin(), codecs.end());
  encode.arguments.push_back(made.string());
  EXPECT_TRUE(runProcess(encode).exit.succeeded()) << "ffmpeg is needed (Debian package ffmpeg)";
  return made;
}

AppServices servicesWith(std::shared_ptr<LlamaCompleting> client, std::shared_ptr<MediaTranscribing> transcriber,
                         std::optional<fs::path> transcriptCache) {
  AppLaunchConfig config;
  config.useMocks = true;
  config.transcriptCacheRootOverride = std::move(transcriptCache);
  AppServices services = AppServices::resolve(config, std::move(transcriber));
  services.client = std::move(client);
  return services;
}

AppLaunchConfig mockConfig() {
  AppLaunchConfig config;
  config.useMocks = true;
  return config;
}

struct Road {
  // With a transcriber of its own in place of the mock one, and a transcript
  // cache of its own, so that nothing is read from an earlier run. The speech
  // helper stand-in hears each burst of sound as a word, so those recordings
  // have silence between their words instead of the tone.
  explicit Road(std::vector<int> strengths, std::shared_ptr<MediaTranscribing> transcriber = nullptr)
      : client(std::make_shared<RoadClient>(std::move(strengths))),
        s(mockConfig(),
          servicesWith(client, transcriber, transcriber ? std::optional<fs::path>(transcripts.path()) : std::nullopt)) {
    s.appModel->mediaCache = MediaCache::fixed(s.folder.path() / "cache");
    auto box = std::make_shared<std::weak_ptr<DezuzaModel>>();
    s.remakeModel([&](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
      DezuzaClipFinder::fillNeighbours(neighbours, box);
    });
    *box = s.model;
    const bool toned = !transcriber;
    a = spokenRecording(s.folder, "a.mp4", "The hardest part of freelancing is choosing what work to refuse.",
                        toned ? std::optional<int>(300) : std::nullopt);
    b = spokenRecording(s.folder, "b.mp4", "A man who cannot say no finishes other people's projects.",
                        toned ? std::optional<int>(500) : std::nullopt);
  }

  void drive(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the run did not end";
      s.main.pumpUntil(done, std::chrono::milliseconds(20));
      s.main.advance(std::chrono::milliseconds(100));
    }
  }
  void driveRun() {
    drive([&] { return !s.model->runTask || s.model->runTask->isDone(); });
  }
  void refreshLibrary() {
    s.model->refreshLibrary();
    drive([&] { return s.model->libraryScanTask->isDone(); });
  }
  std::vector<Uuid> listed() const {
    std::vector<Uuid> ids;
    for (const DezuzaMoment& moment : s.model->flow.get()->moments.get()) ids.push_back(moment.id());
    return ids;
  }
  // The clips' IDs by the number in their titles, highest first.
  std::vector<Uuid> byStrength() const {
    std::vector<std::pair<int, Uuid>> clips;
    for (const SourceAsset& recording : s.model->currentProject()->sourceAssets) {
      for (const ClipCandidate& clip : recording.clips)
        clips.emplace_back(std::stoi(clip.title.value_or("clip 0").substr(5)), clip.id);
    }
    std::sort(clips.begin(), clips.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<Uuid> ids;
    for (const auto& clip : clips) ids.push_back(clip.second);
    return ids;
  }

  dedava::testing::ScopedEnvironmentValue memory{"DEDAVA_PHYSICAL_MEMORY_GB", "64"};
  dedava::testing::ScratchFolder transcripts{"road-transcripts"};
  std::shared_ptr<RoadClient> client;
  SessionFixture s;
  fs::path a, b;
};

bool hasFiles(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error) && !fs::is_empty(folder, error);
}

TEST(WholeRoad, DropFindOrderThenDropAgainToReopenWithNothingOwed) {
  Road road({3, 9, 7, 1});
  road.s.model->start({road.a, road.b});
  const auto flow = road.s.model->flow.get();
  road.driveRun();
  ASSERT_FALSE(flow->failure.get()) << flow->failure.get()->message;
  ASSERT_EQ(flow->phase(), Phase::complete);

  const fs::path package = *flow->packageURL.get();
  const Project saved = DedavaProjectPackage::read(package);
  ASSERT_EQ(saved.sourceAssets.size(), 2u);
  for (const SourceAsset& recording : saved.sourceAssets) {
    EXPECT_TRUE(fs::exists(TranscriptReader::RecordStore::url(package, recording.id))) << recording.displayName;
    EXPECT_EQ(recording.clips.size(), 2u) << recording.displayName;
  }
  ASSERT_TRUE(saved.clipOrdering);
  EXPECT_TRUE(saved.clipOrdering->isComplete);
  const std::vector<Uuid> strongestFirst = road.byStrength();
  EXPECT_EQ(saved.clipOrdering->orderedIDs, strongestFirst);
  EXPECT_EQ(road.listed(), strongestFirst);
  const fs::path journals = package / LLMReasoningJournal::directoryName;
  EXPECT_TRUE(hasFiles(journals / "clipping"));
  EXPECT_TRUE(hasFiles(journals / "clip-ordering"));
  const auto whole = stageRecords(package, "flow.import-to-completion");
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].termination, ProcessingTimeline::Termination::returned);

  // Dropped again after a refresh: the same session, owing nothing.
  road.refreshLibrary();
  ASSERT_EQ(road.s.model->libraryEntries.get().size(), 1u);
  const int calls = road.client->calls;
  road.s.model->start({road.b, road.a});
  const auto reopened = road.s.model->flow.get();
  EXPECT_EQ(reopened->resumedPackageURL, package);
  road.driveRun();
  ASSERT_FALSE(reopened->failure.get()) << reopened->failure.get()->message;
  EXPECT_EQ(reopened->phase(), Phase::complete);
  EXPECT_EQ(sessionFolders(road.s.projectsRoot()).size(), 1u);
  EXPECT_EQ(road.listed(), strongestFirst);
  EXPECT_EQ(road.client->calls, calls) << "a session owing nothing asks the model nothing";
}

TEST(WholeRoad, AFilmWithADamagedAudioPacketIsAnalysedAndClipped) {
  Road road({4, 6});
  // An AVI of MPEG-4 picture and AC3 sound whose middle audio packet is
  // overwritten: ffmpeg's command line drops that frame and reads on.
  const fs::path film =
      spokenRecording(road.s.folder, "film.avi", "Most of what we call talent is practice nobody saw.", 400,
                      {"-c:v", "mpeg4", "-c:a", "ac3", "-ac", "2", "-ar", "48000"});
  dedava::testing::damageMiddlePacket(film, "a:0", dedava::testing::PacketDamage::wholePacket);
  road.s.model->start({film});
  const auto flow = road.s.model->flow.get();
  road.driveRun();
  ASSERT_FALSE(flow->failure.get()) << flow->failure.get()->message;
  ASSERT_EQ(flow->phase(), Phase::complete) << flow->statusDetail.get();
  const Project saved = DedavaProjectPackage::read(*flow->packageURL.get());
  ASSERT_EQ(saved.sourceAssets.size(), 1u);
  EXPECT_EQ(saved.sourceAssets[0].analysisState, SourceAsset::AnalysisState::transcribed);
  EXPECT_EQ(saved.sourceAssets[0].clips.size(), 2u);
}

TEST(WholeRoad, ARunStoppedAfterItsFirstOrderingCheckpointResumesOnlyTheOrdering) {
  Road road({3, 9, 7, 1});
  road.client->holdOrderingFrom = 2;
  road.s.model->start({road.a, road.b});
  const auto flow = road.s.model->flow.get();
  road.drive([&] { return road.client->held.load() || (road.s.model->runTask && road.s.model->runTask->isDone()); });
  ASSERT_TRUE(road.client->held.load()) << "the ordering asked the model only once";
  const fs::path package = *flow->packageURL.get();

  // Stopped as at quit: the work cancelled and drained.
  const std::vector<Job<void>> stopped = road.s.model->cancelFlowWork();
  road.drive(
      [&] { return std::all_of(stopped.begin(), stopped.end(), [](const Job<void>& job) { return job.isDone(); }); });
  road.s.model->tearDownCurrentFlow();
  road.s.model->flow.set(nullptr);
  road.drive([&] { return !road.s.model->flowDrainTask || road.s.model->flowDrainTask->isDone(); });
  const Project left = DedavaProjectPackage::read(package);
  ASSERT_TRUE(left.clipOrdering);
  EXPECT_FALSE(left.clipOrdering->isComplete);
  ASSERT_TRUE(left.clipOrdering->checkpoint);
  EXPECT_FALSE(left.clipOrdering->checkpoint->comparisons.empty());

  road.client->holdOrderingFrom.reset();
  road.s.model->openLibrarySession(package, "Talk");
  const auto resumed = road.s.model->flow.get();
  std::vector<Phase> phases;
  const auto token = resumed->observePhase([&](ObservedChange change) {
    if (change == ObservedChange::didChange) phases.push_back(resumed->phase());
  });
  road.driveRun();
  ASSERT_FALSE(resumed->failure.get()) << resumed->failure.get()->message;
  EXPECT_EQ(resumed->phase(), Phase::complete) << resumed->statusDetail.get();
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::clipping, Phase::complete}));
  const Project finished = DedavaProjectPackage::read(package);
  ASSERT_TRUE(finished.clipOrdering);
  EXPECT_TRUE(finished.clipOrdering->isComplete);
  EXPECT_EQ(finished.clipOrdering->invocations, 2);
  EXPECT_EQ(finished.clipOrdering->orderedIDs, road.byStrength());

  // Each ordering is a stage of the run that ran it: the stopped one of the
  // first run, the resumed one of the reopening.
  const auto first = stageRecords(package, "flow.import-to-completion");
  const auto reopening = stageRecords(package, "flow.reopen");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(reopening.size(), 1u);
  std::multiset<std::optional<Uuid>> parents;
  for (const auto& record : stageRecords(package, "clip-ordering")) parents.insert(record.parentID);
  EXPECT_EQ(parents, (std::multiset<std::optional<Uuid>>{first[0].id, reopening[0].id}));
}

using Record = ProcessingTimeline::Record;

// The pinned speech model files as sparse files of their pinned sizes, which
// the installer takes for installed ones; the helper stand-in never reads them.
void writePinnedSpeechModels(const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& model : NemotronSpeechModels::all()) {
    std::ofstream(folder / model.filename).close();
    fs::resize_file(folder / model.filename, static_cast<std::uintmax_t>(model.expectedBytes));
  }
}

std::vector<Record> timelineRecords(const fs::path& package) {
  std::vector<Record> records;
  for (const auto& entry : fs::directory_iterator(ProcessingTimeline::directory(package))) {
    records.push_back(Record::fromJson(parseJson(dedava::testing::fileContents(entry.path())),
                                       JsonPath(entry.path().filename().string())));
  }
  std::sort(records.begin(), records.end(), [](const Record& x, const Record& y) { return x.startedAt < y.startedAt; });
  return records;
}

// The records as an indented tree, each under its parent, for a failure's message.
std::string timelineTree(const std::vector<Record>& records) {
  std::string tree;
  std::function<void(const std::optional<Uuid>&, int)> under = [&](const std::optional<Uuid>& parent, int depth) {
    for (const Record& record : records) {
      if (record.parentID != parent) continue;
      tree += std::string(std::size_t(depth) * 2, ' ') + record.stage + "\n";
      under(record.id, depth + 1);
    }
  };
  under(std::nullopt, 0);
  return tree;
}

TEST(WholeRoad, TheTimelineOfASessionTranscribedByTheSpeechHelperHoldsEveryStageInsideItsOwn) {
  dedava::testing::ScratchFolder speech("road-speech");
  writePinnedSpeechModels(speech.path() / "models");
  const dedava::testing::ScopedEnvironmentValue mode{"DEDAVA_TEST_SPEECH_MODE", "acoustic"};
  // Sentences of a few words each, longer than any block the repetition check looks for.
  const dedava::testing::ScopedEnvironmentValue script{
      "DEDAVA_TEST_SPEECH_SCRIPT",
      "We walked down. To the harbour. And watched the boats. Come in slowly. Then we went. Home after dark. And "
      "slept until noon. The next day. It rained on us. All morning long."};
  AppLaunchConfig launch;
  launch.speechModelRoot = speech.path() / "models";
  AppServices::Surroundings surroundings;
  surroundings.serviceDirectory = speech.path() / "service";
  const std::shared_ptr<MediaTranscribing> transcriber = AppServices::speechTranscriber(launch, surroundings);

  Road road({3, 9, 7, 1}, transcriber);
  road.s.model->start({road.a, road.b});
  const auto flow = road.s.model->flow.get();
  road.driveRun();
  transcriber->releaseResources();
  ASSERT_FALSE(flow->failure.get()) << flow->failure.get()->message;
  ASSERT_EQ(flow->phase(), Phase::complete) << flow->statusDetail.get();
  const fs::path package = *flow->packageURL.get();
  const std::vector<Record> records = timelineRecords(package);
  const std::string tree = timelineTree(records);
  std::map<Uuid, const Record*> byID;
  for (const Record& record : records) byID.emplace(record.id, &record);

  // Each stage with the stage it runs in, and how often it ran: the speech
  // helper is started once and serves both recordings.
  struct Nesting {
    std::string stage;
    std::string parent;
    std::size_t count;
  };
  const Nesting nestings[] = {
      {"analysis", "flow.import-to-completion", 1},
      {"analysis.transcribe", "analysis", 2},
      {"analysis.identifySpeakers", "analysis", 2},
      {"media.mine", "analysis.transcribe", 2},
      {"media.transcribe", "media.mine", 2},
      {"speech.recognizer", "media.transcribe", 2},
      {"speech.ensure-model", "speech.recognizer", 2},
      {"speech.prepare-audio", "speech.recognizer", 2},
      {"speech.detect-presence", "speech.recognizer", 2},
      {"speech.load-model", "speech.recognizer", 1},
      {"speech.decode", "speech.recognizer", 2},
      {"media.identify-speakers", "analysis.identifySpeakers", 2},
      {"clipping.source", "flow.import-to-completion", 2},
      {"llm.clipping", "clipping.source", 2},
      {"clip-ordering", "flow.import-to-completion", 1},
      {"llm.clip-ordering", "clip-ordering", 1},
  };
  std::vector<std::string> faults;
  for (const Nesting& nesting : nestings) {
    std::size_t found = 0;
    for (const Record& record : records) {
      if (record.stage != nesting.stage) continue;
      found += 1;
      const auto parent = record.parentID ? byID.find(*record.parentID) : byID.end();
      if (parent == byID.end()) {
        faults.push_back(nesting.stage + " is a root, not inside " + nesting.parent);
        continue;
      }
      const Record& outer = *parent->second;
      if (outer.stage != nesting.parent) faults.push_back(nesting.stage + " is inside " + outer.stage);
      if (record.rootID != outer.rootID) faults.push_back(nesting.stage + " has another root than its parent");
      // A stage without a recording of its own works on its parent's.
      if (outer.sourceID && record.sourceID != outer.sourceID) faults.push_back(nesting.stage + " lost its recording");
      if (record.termination != ProcessingTimeline::Termination::returned) {
        faults.push_back(nesting.stage + " ended " + std::string(enumName(record.termination)));
      }
    }
    if (found != nesting.count) {
      faults.push_back(nesting.stage + " was recorded " + std::to_string(found) + " times, not " +
                       std::to_string(nesting.count));
    }
  }
  std::string listed;
  for (const std::string& fault : faults) listed += fault + "\n";
  EXPECT_TRUE(faults.empty()) << listed << "in the timeline\n" << tree;
}

}  // namespace
}  // namespace dedava::dezuza::testing

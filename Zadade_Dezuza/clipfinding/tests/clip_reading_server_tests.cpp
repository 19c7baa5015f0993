// A one-recording session read through the language-model lease against the
// real llama-server on the tiny model: the package holds the reading record,
// one journal record per request and the recording's timeline record; the
// same reading in a package of another AI setup writes none of them. No
// server process is left.
//
// Needs ZAREVE_LLAMA_SERVER and ZAREVE_TERSE_MODEL; CTest sets both.
#include "clipfinding/clip_finder.h"

#include "clipfinding/tests/finding_test_support.h"
#include "llmserving/llama_server_client.h"
#include "llmserving/llama_server_launcher.h"
#include "llmserving/model_bytes.h"
#include "project/processing_timeline.h"
#include "readings/record_store.h"
#include "remotellm/llm_reasoning_journal.h"
#include "testsupport/test_media.h"
#include "transcription/mock_transcriber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dedava::dezuza::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The text of every file under the folder.
std::string textsIn(const fs::path& folder) {
  // The files are joined in whatever order the iterator gives them, so the result is good for
  // searching but not for comparing. A missing folder gives an empty text, where the iterator
  // would throw.
  std::string texts;
  if (!fs::exists(folder)) return texts;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    texts += text.str();
  }
  return texts;
}

// A missing folder counts as 0, so a test can check that nothing was written whether or not the
// folder was created.
std::size_t filesIn(const fs::path& folder) {
  std::size_t count = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

struct ServerFixture {
  // If the environment is incomplete, the constructor reports a failure and returns with `session`
  // still null. Each test must therefore assert the session before using the fixture.
  ServerFixture() {
    const char* server = std::getenv("ZAREVE_LLAMA_SERVER");
    const char* model = std::getenv("ZAREVE_TERSE_MODEL");
    // The null checks come first because a path must not be made from a null pointer.
    if (server == nullptr || model == nullptr || !fs::is_regular_file(server) || !fs::is_regular_file(model)) {
      ADD_FAILURE() << "run through ctest, which sets ZAREVE_LLAMA_SERVER and ZAREVE_TERSE_MODEL; install "
                       "llama.cpp's server and build zareve_tiny_model";
      return;
    }
    LlamaServerLaunchConfig config;
    config.engine = LLMServingEngine::llamaServer;
    config.binaryURL = server;
    config.modelURL = model;
    // The launcher settles the port, so the client's address has to be taken from the launcher
    // further down and not from this configuration.
    config.port = LlamaServerLaunchConfig::freePort;
    config.contextSize = 40960;  // production readings keep room for a long answer
    config.threads = 2;
    config.kvCacheType = "f16";
    // The log and pid files lie in the scratch folder, where a test can check that the pid file is
    // gone after the server has stopped.
    config.logFileURL = scratch.path() / "logs" / "dedava-llama-server.log";
    config.pidFileURL = scratch.path() / "logs" / "dedava-llama-server.pid";
    launcher = std::make_shared<LlamaServerLauncher>(config);
    ModelSamplingProfile profile;
    profile.id = "tiny-reader";
    // Temperature 0 with a single candidate token makes the model take its most likely token each
    // time, so the reading does not depend on random draws.
    profile.temperature = 0;
    profile.topK = 1;
    // The audited entry is filled from the model file itself, its hash and its declared names, so
    // it describes whichever tiny model the build produced.
    const auto declared = ModelBytes::declaredIdentity(model);
    const AuditedModel entry{"tiny",
                             ModelBytes::sha256Hex(model).value_or(""),
                             declared.architecture,
                             declared.name,
                             LLMServingEngine::llamaServer,
                             profile,
                             40960,
                             "test model"};
    auto clientConfig =
        LlamaServerClientConfig::make("", launcher->target(), "configured", true, 60, 60, false, 0, profile);
    AppServices services;
    services.client = std::make_shared<LlamaServerClient>(clientConfig, std::vector<AuditedModel>{entry});
    services.transcriber = std::make_shared<MockTranscriber>();
    // The fixture and the services share one launcher, which lets the tests ask whether the server
    // still runs after the lease has let go of it.
    services.llamaServerLauncher = launcher;
    session = std::make_unique<SessionFixture>(AppLaunchConfig{}, services);
    flow = session->attachSession();
    finder = std::make_unique<DezuzaClipFinder>(session->model);
    recording = talk();
    // The tone lasts 8 seconds, matching the duration set below, and the transcript's last line
    // ends at 6, inside the recording.
    recording.url = dedava::testing::testMedia(
        "clipfinding-tone-8.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=8"});
    recording.duration = 8;
    const Transcript transcript({segment(0, 1, 2, "hello"), segment(1, 3, 4, "there"), segment(2, 5, 6, "friends")},
                                "en", "model", "generation-1");
    recording.transcript = transcript;
    session->appModel->cacheResidentTranscript(transcript, recording.id);
    session->setRecordings({recording});
  }
  // Runs before the members are destroyed. A server still running here is a test failure, but it
  // is stopped anyway so that it does not outlive the test.
  ~ServerFixture() {
    if (launcher && launcher->isRunning()) {
      ADD_FAILURE() << "the server was left running";
      launcher->stop();
    }
  }

  // Reads the recording, driving the virtual clock whenever the model sleeps.
  std::string read() {
    // The job needs the main thread, which is this one, so the job is spawned and the loop below
    // keeps serving the main queue instead of blocking.
    auto job = spawn(session->main, finder->readSource(recording.id, flow));
    // The server and the reader work in real time, the lease's waits on the
    // virtual clock: a virtual second passes each half of a real one.
    for (auto waited = 0s; waited <= 1000s && !job.isDone(); waited += 1s) {
      session->main.pumpUntil([&] { return job.isDone(); }, 500ms);
      // Time moves only while the job is unfinished, so a finished reading does not push the clock
      // on.
      if (!job.isDone()) session->main.advance(1s);
    }
    EXPECT_TRUE(job.isDone());
    // The last release stops the server.
    for (auto waited = 0s; waited <= 600s && session->appModel->llmTeardownTask.has_value(); waited += 1s) {
      session->main.pumpUntil([&] { return !session->appModel->llmTeardownTask.has_value(); }, 100ms);
      if (session->appModel->llmTeardownTask.has_value()) session->main.advance(1s);
    }
    // Taking the result throws again whatever ended the job, which turns the outcome into a text
    // the tests can compare.
    try {
      job.result();
    } catch (const CancelledError&) {
      return "cancelled";
    } catch (const std::exception& error) {
      return error.what();
    }
    return "read";
  }

  // Declared first and therefore destroyed last, after the session and the launcher whose log and
  // pid files it holds.
  dedava::testing::ScratchFolder scratch{"clipfinding-server"};
  std::shared_ptr<LlamaServerLauncher> launcher;
  std::unique_ptr<SessionFixture> session;
  std::shared_ptr<DezuzaFlow> flow;
  std::unique_ptr<DezuzaClipFinder> finder;
  SourceAsset recording;
};

TEST(ClipReadingServerTest, AReadingThroughTheLeaseLeavesItsRecordJournalAndTimelineInThePackage) {
  ServerFixture f;
  ASSERT_TRUE(f.session);
  EXPECT_EQ(f.read(), "read");
  // Loaded from the package on disk, so the check covers what was written and not what the session
  // holds in memory.
  const auto loaded = TranscriptReader::RecordStore::load(f.session->package, f.recording.id);
  ASSERT_TRUE(loaded.currentRecord());
  const std::int64_t requests = loaded.currentRecord()->summary().requests;
  // How many requests the real model needs depends on its answers. The test asks only for at least
  // one and then compares the journal with the record's own count.
  EXPECT_GE(requests, 1);
  EXPECT_EQ(static_cast<std::int64_t>(filesIn(f.session->package / LLMReasoningJournal::directoryName)), requests);
  EXPECT_NE(textsIn(f.session->package / ProcessingTimeline::directoryName).find("\"clipping.source\""),
            std::string::npos);
  // The lease was the only user of the server, so its release must have stopped the process and
  // removed the pid file.
  EXPECT_FALSE(f.launcher->isRunning());
  EXPECT_FALSE(fs::exists(f.scratch.path() / "logs" / "dedava-llama-server.pid"));
}

TEST(ClipReadingServerTest, AnUnauthorizedPackageReceivesNothing) {
  ServerFixture f;
  ASSERT_TRUE(f.session);
  f.flow->generatedWorkIsAuthorized = false;
  // The refusal ends as a cancellation and not as an error with a text of its own.
  EXPECT_EQ(f.read(), "cancelled");
  EXPECT_TRUE(TranscriptReader::RecordStore::load(f.session->package, f.recording.id).isAbsent());
  // Neither a journal nor a timeline file may appear; a folder that was never created also counts
  // as 0.
  EXPECT_EQ(filesIn(f.session->package / LLMReasoningJournal::directoryName), 0u);
  EXPECT_EQ(filesIn(f.session->package / ProcessingTimeline::directoryName), 0u);
  EXPECT_FALSE(f.launcher->isRunning());
}

}  // namespace
}  // namespace dedava::dezuza::testing

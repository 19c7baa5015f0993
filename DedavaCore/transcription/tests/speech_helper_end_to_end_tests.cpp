// The application's speech client against the real speech helper program:
// the build's helper (found through DEDAVA_SPEECH_BINARY, and placed where the
// installed application looks for it), the tiny scripted language model and
// a generated encoder that doubles as the CTC timestamp adapter. A short
// espeak-ng recording is transcribed with the scripted words, timed inside
// the recording; a request without the key is refused; after stop no helper
// process remains.
#include "transcription/nemotron_speech_binary.h"
#include "transcription/nemotron_speech_server.h"
#include "transcription/nemotron_transcriber.h"

#include "foundation/http_client.h"
#include "foundation/process_liveness.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_speech.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace dedava {
namespace {

namespace fs = std::filesystem;

TEST(SpeechHelperEndToEnd, TheBuiltHelperSitsWhereTheApplicationLooks) {
  const NemotronSpeechBinary::Installation installation{fs::path(ZAREVE_APPLICATION_PROGRAM)};
  const auto auxiliary = installation.auxiliaryExecutable(NemotronSpeechBinary::name);
  ASSERT_TRUE(auxiliary.has_value()) << "the helper is not in ../libexec/zareve-veduri beside the application";
  EXPECT_TRUE(fs::equivalent(*auxiliary, fs::path(SPEECH_HELPER_PROGRAM)));
}

TEST(SpeechHelperEndToEnd, TranscribesARecordingWithTheRealHelper) {
  const testing::ScratchFolder scratch("speech-e2e");
  const fs::path binary = NemotronSpeechBinary::resolve();
  ASSERT_TRUE(fs::equivalent(binary, fs::path(SPEECH_HELPER_PROGRAM))) << binary;
  const std::vector<float> recording =
      testing::spokenSamples(scratch, "en-us", "Seven quick clips from a long recording.", "speech");
  ASSERT_GT(recording.size(), 16000u);
  const double seconds = static_cast<double>(recording.size()) / 16000.0;

  const NemotronSpeechModels::Installed models{fs::path(SPEECH_TEST_LANGUAGE_MODEL), fs::path(SPEECH_TEST_ENCODER)};
  NemotronSpeechServer server(binary, models, scratch.path() / "logs" / std::string(NemotronSpeechServer::logFileName));
  const std::int32_t pid = server.pid();
  ASSERT_TRUE(processIsAlive(pid));

  const NemotronReading reading = server.transcribe(recording, NemotronTranscriber::instruction(std::nullopt), {});
  EXPECT_FALSE(reading.unaligned.has_value()) << *reading.unaligned;
  EXPECT_EQ(reading.completionTokens, 4);
  std::vector<std::string> words;
  for (const auto& word : reading.words) {
    words.push_back(word.text);
    EXPECT_GE(word.start, 0.0);
    EXPECT_LE(word.end, seconds + 1e-6);
    EXPECT_LE(word.start, word.end);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"Hello", "world", "again"}));

  HttpRequest unkeyed;
  unkeyed.method = "POST";
  unkeyed.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1/chat/completions";
  unkeyed.headers.emplace_back("Content-Type", "application/json");
  unkeyed.body = NemotronSpeechServer::requestBody(recording, "Transcribe.");
  unkeyed.totalTimeout = std::chrono::seconds(30);
  EXPECT_EQ(performHttp(unkeyed).status, 401);

  server.stop();
  EXPECT_FALSE(server.isRunning());
  EXPECT_FALSE(processIsAlive(pid));
}

}  // namespace
}  // namespace dedava

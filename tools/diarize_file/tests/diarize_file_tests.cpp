// The diarize-file program on espeak-ng voices taking turns, and where it
// finds the voice-activity weights when it runs as a user runs it.
#include "foundation/process.h"
#include "media/mapped_float_wav.h"
#include "testsupport/address_space_limit.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_speech.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace dedava {
namespace {

ProcessResult diarizeFile(std::vector<std::string> arguments, bool boundedMemory = false) {
  ProcessSpec spec;
  spec.executable = ZAREVE_DIARIZE_FILE;
  spec.arguments = std::move(arguments);
  if (boundedMemory) spec = testing::withAddressSpaceLimit(spec, testing::boundedAddressSpace);
  return runProcess(spec);
}

// Two espeak-ng voices taking turns, a second apart; the reference names
// both, so confusion between them counts.
TEST(DiarizeFile, PrintsTurnsAsRTTMAndTheDER) {
  testing::ScratchFolder folder{"diarize-file"};
  const std::vector<std::pair<std::string, std::string>> turns = {
      {"en-us", "The train to the coast leaves at seven, so we should be at the station by half past six."},
      {"en+f4", "Then I will set an alarm for five and pack the sandwiches and the flask of tea tonight."},
      {"en-us", "Good. Bring the map as well, the footpath along the cliffs is not marked very clearly."},
      {"en+f4", "I have it already. Shall we take the bus back, or walk the whole way to the harbour?"},
      {"en-us", "Let us decide on the day. If the weather turns, the bus stops right outside the inn."},
      {"en+f4", "Fine by me. I will ask my sister whether she wants to join us for lunch by the sea."},
  };
  std::vector<float> audio(16000, 0.0f);
  std::string reference;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    auto speech = testing::spokenSamples(folder, turns[i].first, turns[i].second, "turn" + std::to_string(i));
    const double start = static_cast<double>(audio.size()) / 16000;
    audio.insert(audio.end(), speech.begin(), speech.end());
    const double seconds = static_cast<double>(speech.size()) / 16000;
    reference += "SPEAKER talk 1 " + std::to_string(start) + " " + std::to_string(seconds) + " <NA> <NA> " +
                 (turns[i].first == "en-us" ? "A" : "B") + " <NA> <NA>\n";
    audio.insert(audio.end(), 16000, 0.0f);
  }
  auto bytes = MappedFloatWAV::floatWAV(audio);
  auto file = folder.write("talk.wav", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto referenceFile = folder.write("reference.rttm", reference);

  auto run = diarizeFile({"--speakers", "2", "--reference", referenceFile.string(), file.string()});
  ASSERT_EQ(run.exit.exitCode, 0) << run.standardErrorTail;
  EXPECT_TRUE(run.standardOutput.starts_with("SPEAKER talk 1 ")) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find(" S1 "), std::string::npos);
  EXPECT_NE(run.standardOutput.find(" S2 "), std::string::npos) << run.standardOutput;
  const auto derAt = run.standardOutput.rfind("DER ");
  ASSERT_NE(derAt, std::string::npos) << run.standardOutput;
  const std::string derLine = run.standardOutput.substr(derAt);
  EXPECT_LE(std::stod(derLine.substr(4)), 15.0) << derLine;

  // The count is the run's: told one speaker, it links both voices into one.
  auto one = diarizeFile({"--speakers", "1", file.string()});
  ASSERT_EQ(one.exit.exitCode, 0) << one.standardErrorTail;
  EXPECT_NE(one.standardOutput.find(" S1 "), std::string::npos) << one.standardOutput;
  EXPECT_EQ(one.standardOutput.find(" S2 "), std::string::npos) << one.standardOutput;

  // Short windows, each voice found anew in every one, still give the two speakers.
  auto windowed = diarizeFile({"--speakers", "2", "--window-seconds", "10", file.string()});
  ASSERT_EQ(windowed.exit.exitCode, 0) << windowed.standardErrorTail;
  EXPECT_NE(windowed.standardOutput.find(" S2 "), std::string::npos) << windowed.standardOutput;
  EXPECT_EQ(windowed.standardOutput.find(" S3 "), std::string::npos) << windowed.standardOutput;
}

TEST(DiarizeFile, UsageAndUnreadableFiles) {
  testing::ScratchFolder folder{"diarize-file"};
  EXPECT_EQ(diarizeFile({}).exit.exitCode, 2);
  EXPECT_EQ(diarizeFile({"--speakers", "none", "a.wav"}).exit.exitCode, 2);
  EXPECT_EQ(diarizeFile({"a.wav", "b.wav"}).exit.exitCode, 2);
  for (const char* seconds : {"0", "0.5", "-40", "forty", "1e9"}) {
    EXPECT_EQ(diarizeFile({"--window-seconds", seconds, "a.wav"}).exit.exitCode, 2) << seconds;
  }
  auto bogus = folder.write("bogus.wav", "no sound here");
  auto run = diarizeFile({bogus.string()});
  EXPECT_EQ(run.exit.exitCode, 1);
  EXPECT_NE(run.standardErrorTail.find("diarize-file: "), std::string::npos);

  auto sound = MappedFloatWAV::floatWAV(std::vector<float>(16000, 0.0f));
  auto quiet = folder.write("quiet.wav", std::string_view(reinterpret_cast<const char*>(sound.data()), sound.size()));
  folder.write("speaker-embedding.gguf", "not a model");
  run = diarizeFile({"--models", folder.path().string(), quiet.string()});
  EXPECT_EQ(run.exit.exitCode, 1);
  EXPECT_NE(run.standardErrorTail.find("speaker-embedding.gguf: not a GGUF file (bad magic)"), std::string::npos)
      << run.standardErrorTail;
}

// Each argument is checked before the audio is read: a count of speakers of
// at least one, a window of 1 s to a day, and a model folder that is there.
// A refusal names the argument and what it takes, and prints no turns.
TEST(DiarizeFile, RefusesBadArgumentsBeforeAnyWork) {
  testing::ScratchFolder folder{"diarize-file"};
  auto sound = MappedFloatWAV::floatWAV(std::vector<float>(16000, 0.0f));
  const std::string quiet =
      folder.write("quiet.wav", std::string_view(reinterpret_cast<const char*>(sound.data()), sound.size())).string();
  const std::string absent = (folder.path() / "no-such-folder").string();
  const std::string notAFolder = folder.write("models.txt", "not a folder").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string window = "takes seconds (a number from 1 to 86400), not ";
  const std::vector<Case> cases = {
      {{"--speakers", "0", quiet}, "--speakers takes a whole number of speakers, 1 or more, not \"0\"."},
      {{"--speakers", "two", quiet}, "--speakers takes a whole number of speakers, 1 or more, not \"two\"."},
      {{"--window-seconds", "0", quiet}, "--window-seconds " + window + "\"0\"."},
      {{"--window-seconds", "-5", quiet}, "--window-seconds " + window + "\"-5\"."},
      {{"--window-seconds", "nan", quiet}, "--window-seconds " + window + "\"nan\"."},
      {{"--models", absent, quiet},
       "--models \"" + absent + "\" does not exist; give the folder that holds the speaker networks' GGUF files."},
      {{"--models", notAFolder, quiet},
       "--models \"" + notAFolder +
           "\" is a file, not a folder; give the folder that holds the speaker networks' GGUF files."},
      {{quiet, "--speakers"}, "--speakers needs a value: a whole number of speakers, 1 or more."},
      {{quiet, quiet}, "\"" + quiet + "\" is one argument too many for diarize-file."},
      {{"--speakers", "2"}, "<audio> is needed: the recording to diarize."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto run = diarizeFile(c.arguments);
    EXPECT_EQ(run.exit.exitCode, 2) << run.standardErrorTail;
    EXPECT_TRUE(run.standardErrorTail.starts_with("diarize-file: " + c.message + "\nusage: diarize-file "))
        << run.standardErrorTail;
    EXPECT_TRUE(run.standardOutput.empty()) << run.standardOutput;
  }
}

// A reference without speech has no error rate: one that is not RTTM (or
// holds no turn that lasts any time) is refused before the recording is
// diarized, never scored as 0.00 %; one that never ends (/dev/zero) is read
// only up to what an RTTM file holds.
TEST(DiarizeFile, AReferenceWithoutSpeechIsRefusedBeforeTheRecordingIsRead) {
  testing::ScratchFolder folder{"diarize-file-reference"};
  auto sound = MappedFloatWAV::floatWAV(std::vector<float>(16000, 0.0f));
  const std::string quiet =
      folder.write("quiet.wav", std::string_view(reinterpret_cast<const char*>(sound.data()), sound.size())).string();
  const std::string notRttm = folder.write("notes.txt", "Alice: hello there\n").string();
  const std::string instant = folder.write("instant.rttm", "SPEAKER talk 1 2 0 <NA> <NA> A <NA> <NA>\n").string();
  for (const auto& reference : {notRttm, instant}) {
    SCOPED_TRACE(reference);
    auto run = diarizeFile({"--reference", reference, quiet});
    EXPECT_EQ(run.exit.exitCode, 1) << run.standardOutput;
    EXPECT_TRUE(run.standardOutput.empty()) << run.standardOutput;
    EXPECT_NE(run.standardErrorTail.find("diarize-file: The reference \"" + reference +
                                         "\" holds no speech (no speaker turns that last any time), so there is no "
                                         "error rate to give"),
              std::string::npos)
        << run.standardErrorTail;
  }
  auto endless = diarizeFile({"--reference", "/dev/zero", quiet}, true);
  EXPECT_EQ(endless.exit.exitCode, 1);
  EXPECT_NE(endless.standardErrorTail.find("diarize-file: --reference \"/dev/zero\" holds more than 64 MB, too much "
                                           "for the reference diarization (an RTTM file)."),
            std::string::npos)
      << endless.standardErrorTail;
  EXPECT_TRUE(endless.standardOutput.empty());
}

// RTTM fields are split at blanks, so the file identifier, the recording's
// name, is written with each blank made an underscore; other letters stay.
// der-score reads the result back.
TEST(DiarizeFile, NamesTheFileInRTTMWithoutBlanks) {
  testing::ScratchFolder folder{"diarize-file-name"};
  auto speech =
      testing::spokenSamples(folder, "en-us", "The train to the coast leaves at seven in the morning.", "said");
  speech.insert(speech.begin(), 8000, 0.0f);
  speech.insert(speech.end(), 8000, 0.0f);
  auto bytes = MappedFloatWAV::floatWAV(speech);
  auto file = folder.write("M\u00E9gamind \u00F1 \u00E9t\u00E9.wav",
                           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto run = diarizeFile({"--speakers", "1", file.string()});
  ASSERT_EQ(run.exit.exitCode, 0) << run.standardErrorTail;
  ASSERT_TRUE(run.standardOutput.starts_with("SPEAKER M\u00E9gamind_\u00F1_\u00E9t\u00E9 1 ")) << run.standardOutput;
  auto rttm = folder.write("said.rttm", run.standardOutput);

  ProcessSpec score;
  score.executable = ZAREVE_DER_SCORE;
  score.arguments = {rttm.string(), rttm.string()};
  auto scored = runProcess(score);
  ASSERT_EQ(scored.exit.exitCode, 0) << scored.standardErrorTail;
  EXPECT_NE(scored.standardOutput.find("\nDER 0.00% "), std::string::npos) << scored.standardOutput;
}

// The program copied into a prefix as an install lays it out, with the
// weights in <prefix>/share/zareve-veduri/silero-vad/ beside it: the
// speaker-model installer never counts that folder, so the speech detector
// does not load from it either. It takes the weights from the user's data
// folder, and its refusal names that folder.
TEST(DiarizeFile, TakesTheVoiceActivityWeightsOnlyFromTheUsersDataFolder) {
  namespace fs = std::filesystem;
  const char* weights = std::getenv("DEDAVA_SILERO_VAD_MODEL");
  ASSERT_TRUE(weights && fs::is_regular_file(weights))
      << "The Silero VAD weights are not installed; run scripts/setup.sh (or scripts/setup.sh --silero).";
  testing::ScratchFolder folder{"diarize-file-weights"};
  const fs::path program = folder.path() / "prefix" / "bin" / "diarize-file";
  fs::create_directories(program.parent_path());
  fs::copy_file(ZAREVE_DIARIZE_FILE, program);
  const fs::path beside = folder.path() / "prefix" / "share" / "zareve-veduri" / "silero-vad";
  fs::create_directories(beside);
  fs::copy_file(weights, beside / fs::path(weights).filename());
  const fs::path home = folder.path() / "home";
  fs::create_directories(home);
  auto sound = MappedFloatWAV::floatWAV(std::vector<float>(16000, 0.0f));
  auto quiet = folder.write("quiet.wav", std::string_view(reinterpret_cast<const char*>(sound.data()), sound.size()));
  auto asAUser = [&] {
    ProcessSpec spec;
    spec.executable = program;
    spec.arguments = {quiet.string()};
    spec.inheritEnvironment = false;
    spec.environment = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}, {"HOME", home.string()}};
    return runProcess(spec);
  };

  const fs::path userFolder = home / ".local" / "share" / "zareve-veduri" / "silero-vad";
  auto refused = asAUser();
  EXPECT_EQ(refused.exit.exitCode, 1) << "the weights beside the program were loaded";
  EXPECT_NE(refused.standardErrorTail.find("(expected at " + (userFolder / "silero_vad_16k_op15.onnx").string() + ")"),
            std::string::npos)
      << refused.standardErrorTail;
  EXPECT_NE(refused.standardErrorTail.find("scripts/setup.sh --silero"), std::string::npos)
      << refused.standardErrorTail;

  fs::create_directories(userFolder);
  fs::copy_file(weights, userFolder / "silero_vad_16k_op15.onnx");
  auto taken = asAUser();
  EXPECT_EQ(taken.exit.exitCode, 0) << taken.standardErrorTail;
}

}  // namespace
}  // namespace dedava

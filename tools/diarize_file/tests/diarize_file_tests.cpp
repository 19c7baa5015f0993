// The diarize-file program on a sentence spoken by one espeak-ng voice.
#include "foundation/process.h"
#include "media/mapped_float_wav.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_speech.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

ProcessResult diarizeFile(std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.executable = ZAREVE_DIARIZE_FILE;
  spec.arguments = std::move(arguments);
  return runProcess(spec);
}

TEST(DiarizeFile, PrintsTurnsAsRTTMAndTheDER) {
  testing::ScratchFolder folder{"diarize-file"};
  auto speech = testing::spokenSamples(
      folder, "en-us", "The train to the coast leaves at seven, so we should be at the station by half past six.",
      "sentence");
  std::vector<float> audio(16000, 0.0f);
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.insert(audio.end(), 16000, 0.0f);
  auto bytes = MappedFloatWAV::floatWAV(audio);
  auto file = folder.write("talk.wav", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const double end = static_cast<double>(audio.size() - 16000) / 16000;
  auto reference = folder.write("reference.rttm",
                                "SPEAKER talk 1 1 " + std::to_string(end - 1) + " <NA> <NA> A <NA> <NA>\n");

  auto run = diarizeFile({"--reference", reference.string(), file.string()});
  ASSERT_EQ(run.exit.exitCode, 0) << run.standardErrorTail;
  EXPECT_TRUE(run.standardOutput.starts_with("SPEAKER talk 1 ")) << run.standardOutput;
  EXPECT_NE(run.standardOutput.find(" S1 "), std::string::npos);
  auto derLine = run.standardOutput.substr(run.standardOutput.rfind("DER "));
  EXPECT_TRUE(derLine.starts_with("DER ")) << run.standardOutput;
  EXPECT_NE(derLine.find("confusion 0.00%"), std::string::npos) << derLine;
}

TEST(DiarizeFile, UsageAndUnreadableFiles) {
  testing::ScratchFolder folder{"diarize-file"};
  EXPECT_EQ(diarizeFile({}).exit.exitCode, 2);
  EXPECT_EQ(diarizeFile({"--speakers", "none", "a.wav"}).exit.exitCode, 2);
  EXPECT_EQ(diarizeFile({"a.wav", "b.wav"}).exit.exitCode, 2);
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

}  // namespace
}  // namespace dedava

// The pee-encode program on a recording of two espeak-ng voices, with tiny
// encoders from make-speech-gguf whose speaker head is seeded or forced to
// speech or silence.
#include "foundation/process.h"
#include "media/mapped_float_wav.h"
#include "testsupport/address_space_limit.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_speech.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dedava {
namespace {

// Waits for the program to end and hands back its status and output; checking them is left to the
// caller.
ProcessResult runProgram(const std::string& program, std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.executable = program;
  spec.arguments = std::move(arguments);
  return runProcess(spec);
}

// The number after "label: " on its line of the output.
std::optional<int> numberAfter(const std::string& output, const std::string& label) {
  // The colon and space belong to the search, so "windows" finds "windows: 5" but not "window 0:
  // mel frames [0, 112)". The conversion stops at the line's end.
  const auto at = output.find(label + ": ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoi(output.substr(at + label.size() + 2));
}

// Has to stay the same as the format pee-encode prints, newline included, since the test looks for
// the text as a whole.
std::string activeLine(int speaker, double seconds) {
  char line[64];
  std::snprintf(line, sizeof line, "speaker %d: %.2f s active\n", speaker, seconds);
  return line;
}

// Derives every expected count from the length of the sound, then runs pee-encode once for each of
// three encoders. The counts must not depend on the speaker head; only the active seconds do.
TEST(PeeEncodeProgram, CountsFramesWindowsAndActiveSecondsOfTwoVoices) {
  testing::ScratchFolder folder{"pee-encode"};
  auto audio = testing::spokenSamples(folder, "en-us", "The ferry leaves the harbour at nine every morning.", "first");
  const auto second = testing::spokenSamples(folder, "en+f3", "Then we will take the early one and have breakfast on board.",
                                             "second", 150);
  // 0.3 s of silence at 16 kHz between the two voices.
  audio.insert(audio.end(), 4800, 0.0f);
  audio.insert(audio.end(), second.begin(), second.end());
  const auto bytes = MappedFloatWAV::floatWAV(audio);
  const auto wav = folder.write("talk.wav", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const int melFrames = static_cast<int>(audio.size() / 160) + 1;  // centred frames of a 10 ms hop

  // The seeded head has no share because its activity isn't known beforehand; for it the test asks
  // only that each speaker has a line.
  const struct {
    const char* head;
    std::optional<double> activeShare;  // of the whole recording, for every speaker
  } cases[] = {{"seeded", std::nullopt}, {"speech", 1.0}, {"silence", 0.0}};
  for (const auto& c : cases) {
    const auto encoder = folder.path() / (std::string(c.head) + ".gguf");
    std::vector<std::string> make = {"--out", encoder.string(), "--pee-encoder"};
    // Without --pee-speakers the generator makes the seeded head, so only the forced ones pass
    // their name.
    if (c.activeShare) make.insert(make.end(), {"--pee-speakers", c.head});
    const auto made = runProgram(MAKE_SPEECH_GGUF_PROGRAM, make);
    ASSERT_EQ(made.exit.exitCode, 0) << made.standardErrorTail;

    const auto run = runProgram(PEE_ENCODE_PROGRAM, {"--model", encoder.string(), wav.string()});
    ASSERT_EQ(run.exit.exitCode, 0) << c.head << ": " << run.standardErrorTail;
    const std::string& out = run.standardOutput;
    EXPECT_EQ(numberAfter(out, "mel frames"), melFrames) << out;
    // Eight mel frames make one encoder frame, rounded up: 101 mel frames give 13.
    const int encoderFrames = (melFrames + 7) / 8;
    EXPECT_EQ(numberAfter(out, "encoder frames"), encoderFrames) << out;
    // Window cores of 96 mel frames with 16 frames of context each side.
    const int windows = (melFrames + 95) / 96;
    // The line of window 1 is compared below, so the recording has to fill more than one core; 101
    // mel frames would give two windows.
    ASSERT_GT(windows, 1);
    EXPECT_EQ(numberAfter(out, "windows"), windows) << out;
    // The first window has no context on its left, so it ends at 96 + 16 = 112. Its 96 core frames
    // make 12 encoder frames.
    EXPECT_NE(out.find("window 0: mel frames [0, 112), encoder frames [0, 12)\n"), std::string::npos) << out;
    // The core is 96 to 192, and 16 frames on each side widen it to [80, 208). The encoder range
    // counts cores only, so it follows on from 12 without overlap.
    EXPECT_NE(out.find("window 1: mel frames [80, 208), encoder frames [12, 24)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("window " + std::to_string(windows - 1) + ": "), std::string::npos) << out;
    for (int speaker = 0; speaker < 4; ++speaker) {
      const std::string label = "speaker " + std::to_string(speaker) + ": ";
      EXPECT_NE(out.find(label), std::string::npos) << out;
      // An encoder frame lasts 8 x 10 ms = 0.08 s. With 13 of them, a head forced to speech prints
      // 1.04 s for each speaker and one forced to silence 0.00 s.
      if (c.activeShare) EXPECT_NE(out.find(activeLine(speaker, *c.activeShare * encoderFrames * 0.08)), std::string::npos) << c.head << "\n" << out;
    }
  }
}

TEST(PeeEncodeProgram, UsageAndUnreadableFiles) {
  testing::ScratchFolder folder{"pee-encode"};
  // Four wrong command lines: nothing at all, no --model, a second recording, and --ctc without
  // its file.
  EXPECT_EQ(runProgram(PEE_ENCODE_PROGRAM, {}).exit.exitCode, 2);
  EXPECT_EQ(runProgram(PEE_ENCODE_PROGRAM, {"a.wav"}).exit.exitCode, 2);
  EXPECT_EQ(runProgram(PEE_ENCODE_PROGRAM, {"--model", "e.gguf", "a.wav", "b.wav"}).exit.exitCode, 2);
  EXPECT_EQ(runProgram(PEE_ENCODE_PROGRAM, {"--model", "e.gguf", "--ctc"}).exit.exitCode, 2);

  const auto encoder = folder.path() / "encoder.gguf";
  // The encoder is a real one, so the status 1 below can only come from the recording.
  ASSERT_EQ(runProgram(MAKE_SPEECH_GGUF_PROGRAM, {"--out", encoder.string(), "--pee-encoder"}).exit.exitCode, 0);
  // At 13 bytes the text is longer than the 12-byte header check needs, so it is the missing RIFF
  // tag that refuses it.
  const auto bogus = folder.write("bogus.wav", "no sound here");
  const auto run = runProgram(PEE_ENCODE_PROGRAM, {"--model", encoder.string(), bogus.string()});
  EXPECT_EQ(run.exit.exitCode, 1);
  EXPECT_NE(run.standardErrorTail.find("pee-encode: " + bogus.string() + " is not a WAV file."), std::string::npos)
      << run.standardErrorTail;
  // The bogus recording is passed again: had the program got as far as reading it, the status
  // would be 1 and not 2.
  const auto missingAdapter = runProgram(PEE_ENCODE_PROGRAM, {"--model", encoder.string(), "--ctc", (folder.path() / "none.gguf").string(),
                                                              bogus.string()});
  // A missing adapter is refused with the command line, before the model is read.
  EXPECT_EQ(missingAdapter.exit.exitCode, 2);
  EXPECT_NE(missingAdapter.standardErrorTail.find("pee-encode: --ctc "), std::string::npos)
      << missingAdapter.standardErrorTail;
}

// A recording that never ends (/dev/zero, as a FIFO could) is read only up
// to what a WAV file given to the encoder holds, and refused naming it.
TEST(PeeEncodeProgram, AnEndlessRecordingIsReadOnlyUpToWhatAWavFileHolds) {
  testing::ScratchFolder folder{"pee-encode-endless"};
  const auto encoder = folder.path() / "encoder.gguf";
  ASSERT_EQ(runProgram(MAKE_SPEECH_GGUF_PROGRAM, {"--out", encoder.string(), "--pee-encoder"}).exit.exitCode, 0);
  ProcessSpec spec;
  spec.executable = PEE_ENCODE_PROGRAM;
  spec.arguments = {"--model", encoder.string(), "/dev/zero"};
  // The limit applies to the child process. A reader that kept collecting zeros would run out of
  // address space and not reach the message expected below.
  const auto run = runProcess(testing::withAddressSpaceLimit(spec, testing::boundedAddressSpace));
  EXPECT_EQ(run.exit.exitCode, 1);
  EXPECT_NE(run.standardErrorTail.find("pee-encode: <input.wav> \"/dev/zero\" holds more than 128 MB, too much for "
                                       "the recording"),
            std::string::npos)
      << run.standardErrorTail;
  // The recording is read before the model is loaded and before any count is printed, so a refusal
  // leaves standard output empty.
  EXPECT_TRUE(run.standardOutput.empty()) << run.standardOutput;
}

}  // namespace
}  // namespace dedava

// The log-mel front end and the speaker-activity network against a naive
// reference, on tiny seeded GGUF files written at test time.
#include "speechkit/log_mel_frames.h"
#include "speechkit/speaker_activity_network.h"

#include "testsupport/scratch_folder.h"
#include "testsupport/speaker_network_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::TinySpeakerNetwork;

using testing::seededSound;

// Twelve mel bands, a convolution of kernel 5 and width 8, one of kernel 3 and width 6, and three
// slots. The shapes and texts expected further down rest on these numbers: conv.1.weight, for
// instance, is [3, 8, 6] because it takes in the 8 channels of the layer before.
TinySpeakerNetwork tinyActivity() {
  return TinySpeakerNetwork::seeded("speaker-activity", 5, 12, {{5, 8}, {3, 6}}, 3);
}

std::vector<float> silenceOf(std::size_t bands, float level) { return std::vector<float>(bands, level); }

// Reports the single largest difference instead of one failure per element. A size mismatch
// returns from this helper only; the calling test goes on.
void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  float worst = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) worst = std::max(worst, std::abs(actual[i] - expected[i]));
  EXPECT_LE(worst, tolerance);
}

TEST(LogMelFrames, MatchesTheDirectTransform) {
  const auto sound = seededSound(8000, 1);
  for (std::size_t bands : {12u, 40u}) {
    SCOPED_TRACE(bands);
    LogMelFrames frontEnd(bands);
    // 8000 samples at a hop of 160 give 50 frames. A frame spans 400 samples, so frame 48,
    // starting at 7680, would need samples up to 8080.
    const std::size_t frames = sound.size() / 160;  // the last frames run past the end
    expectClose(frontEnd.frames(sound, frames), testing::referenceLogMel(sound, frames, bands), 2e-3f);
  }
  EXPECT_EQ(LogMelFrames::wholeFrames(399), 0u);
  EXPECT_EQ(LogMelFrames::wholeFrames(400), 1u);
  // The first frame takes 400 samples and each further one 160 more: 47,600 / 160 is 297 whole
  // hops, plus the first frame makes 298.
  EXPECT_EQ(LogMelFrames::wholeFrames(48000), 298u);
}

TEST(SpeakerActivityNetwork, RunsAsTheReferenceDoes) {
  testing::ScratchFolder folder{"activity-network"};
  const auto tiny = tinyActivity();
  const auto silence = silenceOf(12, -18.0f);
  SpeakerActivityNetwork network(SpeakerActivityNetwork::read(tiny.write(folder.path() / "speaker-activity.gguf")),
                                 silence);
  EXPECT_EQ(network.identity(), "conv-activity-network-v1 (tiny speaker-activity 5)");
  EXPECT_EQ(network.slotCount(), 3);
  EXPECT_EQ(network.preEncoderWidth(), 12u);

  const auto window = seededSound(19'750, 2);  // 123 frames and part of one
  const auto output = network.run(window);
  EXPECT_EQ(output.frames, 123);
  const auto expected = tiny.referenceActivity(window, silence);
  expectClose(output.probabilities, expected, 1e-4f);
  // Not all saturated: the comparison says something.
  EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](float p) { return p > 0.05f && p < 0.95f; }));

  // The network gives one frame per full 160 samples, unlike the whole-frame count above, so 159
  // samples yield an empty result and no error.
  EXPECT_EQ(network.run(std::vector<float>(159, 0.1f)).frames, 0);
  // The silence must hold one level per mel band: 11 levels against the file's 12 bands are
  // refused at construction, after the file itself has been read without complaint.
  EXPECT_THROW(SpeakerActivityNetwork(SpeakerActivityNetwork::read(folder.path() / "speaker-activity.gguf"),
                                      silenceOf(11, 0.0f)),
               std::invalid_argument);
}

// Runs the same weights and sound with two very different silence levels, so any difference in the
// output can only come from the padding.
TEST(SpeakerActivityNetwork, SilencePadsOnlyTheFramesTheContextReaches) {
  testing::ScratchFolder folder{"activity-network"};
  const auto weights = SpeakerActivityNetwork::read(tinyActivity().write(folder.path() / "speaker-activity.gguf"));
  const auto window = seededSound(16'000, 3);
  const auto quiet = SpeakerActivityNetwork(weights, silenceOf(12, -23.0f)).run(window);
  const auto loud = SpeakerActivityNetwork(weights, silenceOf(12, 5.0f)).run(window);
  // Kernels 5 and 3 reach three frames past each end.
  for (std::int64_t frame = 0; frame < quiet.frames; ++frame) {
    // Kernel 5 looks two frames to each side and kernel 3 one more. Of the 100 frames here, 0 to 2
    // and 97 to 99 may therefore see padding.
    const bool edge = frame < 3 || frame >= quiet.frames - 3;
    bool same = true;
    // Compared exactly, without tolerance: an inner frame must match in all three slots, while an
    // edge frame must differ in at least one.
    for (int s = 0; s < 3; ++s) same = same && quiet.probabilities[frame * 3 + s] == loud.probabilities[frame * 3 + s];
    EXPECT_EQ(same, !edge) << "frame " << frame;
  }
}

// A file description changed in one place.
using Change = std::function<void(speech_gguf::FileContents&)>;

// The returned function captures copies, as it runs long after the arguments of this call are
// gone. A name that matches no key changes nothing, and the file would then be accepted and fail
// its case.
Change setKey(const std::string& name, const std::string& value) {
  return [=](speech_gguf::FileContents& contents) {
    for (auto& key : contents.keys) {
      if (key.name == name) key.values = {value};
    }
  };
}

Change removeKey(const std::string& name) {
  return [=](speech_gguf::FileContents& contents) {
    std::erase_if(contents.keys, [&](const auto& key) { return key.name == name; });
  };
}

Change removeTensor(const std::string& name) {
  return [=](speech_gguf::FileContents& contents) {
    std::erase_if(contents.tensors, [&](const auto& tensor) { return tensor.name == name; });
  };
}

// Builds the tensor anew for the given shape instead of editing the shape alone, so that its data
// is made for that shape too.
Change reshape(const std::string& name, std::vector<std::int64_t> shape) {
  return [=](speech_gguf::FileContents& contents) {
    for (auto& tensor : contents.tensors) {
      if (tensor.name == name) tensor = speech_gguf::seeded_tensor(name, shape);
    }
  };
}

TEST(SpeakerActivityNetwork, BadFilesAreRefusedNamingWhatIsWrong) {
  testing::ScratchFolder folder{"activity-network"};
  const std::string odd = "[odd kernel up to 63, ";
  struct Case {
    Change change;
    std::string text;
  };
  // Each case breaks one thing in an otherwise good file and gives the full error text. Expected
  // sizes follow from the neighbours: output.weight needs [6, 3] from the last width and the slot
  // count. With layer_count raised to 3, the layers 0 and 1 are found and conv.2.weight is the
  // first one missing.
  const std::vector<Case> cases = {
      {removeTensor("conv.1.bias"), "the tensor conv.1.bias is absent from the GGUF file"},
      {removeTensor("output.weight"), "the tensor output.weight is absent from the GGUF file"},
      {reshape("output.weight", {6, 2}), "the tensor output.weight has shape [6, 2] where [6, 3] is expected"},
      {reshape("conv.0.bias", {7}), "the tensor conv.0.bias has shape [7] where [8] is expected"},
      {reshape("conv.0.weight", {4, 12, 8}),
       "the tensor conv.0.weight has shape [4, 12, 8] where " + odd + "12, width up to 4096] is expected"},
      {reshape("conv.1.weight", {3, 7, 6}),
       "the tensor conv.1.weight has shape [3, 7, 6] where " + odd + "8, width up to 4096] is expected"},
      {reshape("conv.1.weight", {3, 8}),
       "the tensor conv.1.weight has shape [3, 8] where " + odd + "8, width up to 4096] is expected"},
      {setKey("speaker-activity.slot_count", "0"),
       "malformed GGUF header: speaker-activity.slot_count is 0 where 1 to 16 is expected"},
      {setKey("speaker-activity.layer_count", "3"), "the tensor conv.2.weight is absent from the GGUF file"},
      {setKey("speaker-activity.sample_rate", "8000"),
       "malformed GGUF header: speaker-activity.sample_rate is 8000 where 16000 to 16000 is expected"},
      {removeKey("speaker-activity.mel_bands"), "speaker-activity.mel_bands is absent from the GGUF header"},
      {setKey("general.architecture", "speaker-embedding"),
       "malformed GGUF header: general.architecture is \"speaker-embedding\" where \"speaker-activity\" is expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh contents for every case, so that one change does not carry over into the next; the
    // file on disk is overwritten in the same way.
    auto contents = tinyActivity().contents();
    c.change(contents);
    const fs::path file = folder.path() / "speaker-activity.gguf";
    speech_gguf::write_file(file, contents);
    try {
      SpeakerActivityNetwork::read(file);
      ADD_FAILURE() << "the file was accepted";
    } catch (const GGUFReadError& error) {
      // The whole message is compared, not a part of it, so rewording an error in the reader means
      // changing the table above.
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
}

TEST(SpeakerActivityNetwork, ATruncatedFileNamesTheTensorCut) {
  testing::ScratchFolder folder{"activity-network"};
  const fs::path whole = tinyActivity().write(folder.path() / "whole.gguf");
  const std::string bytes = testing::fileContents(whole);
  const GGUFFile file = GGUFFile::open(whole);
  const auto& first = file.tensor("conv.0.weight");
  // The cut lands 100 bytes into conv.0.weight, which holds 5 × 12 × 8 = 480 values. The header
  // stays complete, so the reader gets as far as knowing the tensor's name and place before it
  // finds the data too short.
  const std::uint64_t cut = file.dataOffset() + first.offset + 100;
  const fs::path truncated = folder.write("truncated.gguf", std::string_view(bytes).substr(0, cut));
  try {
    SpeakerActivityNetwork::read(truncated);
    ADD_FAILURE() << "a truncated file was accepted";
  } catch (const GGUFReadError& error) {
    EXPECT_EQ(error.kind(), GGUFReadError::Kind::truncated);
    EXPECT_EQ(error.detail(), "conv.0.weight");
    // The message has to state the size of the shortened file, which equals the cut position
    // because the copy starts at byte 0.
    EXPECT_NE(std::string(error.what()).find("of a file of " + std::to_string(cut) + " bytes"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace dedava

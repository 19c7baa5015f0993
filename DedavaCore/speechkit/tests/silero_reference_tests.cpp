// The Silero detector's inference against the plain reference forward pass:
// the same probabilities (to 1e-5) window by window and chunk by chunk, on
// spoken words, silence, noise and the odd inputs a file can end with.

#include "silero_reference.h"
#include "speechkit/silero_voice_activity.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <random>

// Counts heap allocations so that the tests can show a window costs none.
namespace {
// Counts for the whole test program and from whatever thread allocates, hence atomic. Tests
// compare a reading before with one after, so the absolute value does not matter.
std::atomic<std::size_t> allocations{0};
}  // namespace

// Replaces the global operator, so ordinary vectors and strings throughout the program are
// counted, and the default array form reaches it too.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for running out of memory, so at least one
  // byte is asked for.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Both forms of delete have to use free, since the memory came from malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Allows for rounding only: the two sides may add the same products in a different order.
constexpr float kTolerance = 1e-5f;

// ADD_FAILURE is used because the fatal assertions cannot stand in a function that returns a
// value. The empty path tells the caller to stop, so each test asserts on it before loading
// anything.
fs::path requiredModel() {
  auto path = SileroVoiceActivityDetector::installedModel();
  if (!path || !fs::is_regular_file(*path)) {
    ADD_FAILURE() << "no Silero VAD model: run `bash scripts/setup.sh --silero` to install the weights, then configure "
                     "the build again (it passes their path to the tests as DEDAVA_SILERO_VAD_MODEL)";
    return {};
  }
  return *path;
}

// Spoken sentences with pauses between them (espeak-ng), as 16 kHz mono floats.
std::vector<float> speech() {
  fs::path folder = ZAREVE_TEST_MEDIA_DIR;
  fs::create_directories(folder);
  fs::path wav = folder / "silero-reference-speech.wav";
  if (!fs::exists(wav)) {
    // The words are written under a random name and renamed when complete. A failed or parallel
    // run therefore cannot leave a half-written file under the name that fs::exists looks for, and
    // staying in one folder keeps the rename within one file system.
    fs::path partial = folder / (Uuid::random().text() + "-silero-reference-speech.wav");
    ProcessSpec speak;
    speak.executable = "espeak-ng";
    // -m makes espeak-ng read the text as markup; without it the break tags would not become
    // pauses.
    speak.arguments = {"-m", "-w", partial.string(),
                       "<speak>The detector hears these words clearly. <break time=\"1500ms\"/> "
                       "Then it waits through a pause, and listens again to a longer sentence with numbers "
                       "like three hundred and twelve. <break time=\"2s\"/> Goodbye.</speak>"};
    ProcessResult result;
    try {
      result = runProcess(speak);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "espeak-ng could not run (" << error.what() << "): apt-get install espeak-ng";
      // Callers see an empty result as failure and must check the size before relying on speech.
      return {};
    }
    if (!result.exit.succeeded()) {
      ADD_FAILURE() << "espeak-ng failed: " << result.standardErrorTail << " (apt-get install espeak-ng)";
      return {};
    }
    fs::rename(partial, wav);
  }
  fs::path raw = testing::testMedia("silero-reference-speech-16k.f32",
                                    {"-i", wav.string(), "-ar", "16000", "-ac", "1", "-f", "f32le"});
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Rounds down, so stray bytes short of a whole float are left out and the copy below stays
  // within both buffers.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The detector on its usual code path (AVX2 where the processor has it), and
// kept to the one every x86-64 processor has.
struct Variant {
  std::string name;
  std::unique_ptr<SileroVoiceActivityDetector> detector;
};

// The order matters: BothCodePathsGiveTheSameBits takes element 0 as the usual detector and
// element 1 as the narrow one. The first is built before the variable is changed, the second while
// it is set, and the environment is then put back for later tests.
std::vector<Variant> detectors(const fs::path& model) {
  std::vector<Variant> variants;
  variants.push_back({"usual", std::make_unique<SileroVoiceActivityDetector>(model)});
  const char* previous = std::getenv("DEDAVA_SILERO_VAD_NARROW");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string kept = previous ? previous : "";
  ::setenv("DEDAVA_SILERO_VAD_NARROW", "1", 1);
  variants.push_back({"narrow", std::make_unique<SileroVoiceActivityDetector>(model)});
  if (previous) {
    ::setenv("DEDAVA_SILERO_VAD_NARROW", kept.c_str(), 1);
  } else {
    ::unsetenv("DEDAVA_SILERO_VAD_NARROW");
  }
  return variants;
}

std::vector<float> noise(std::size_t count, float amplitude, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
  std::vector<float> samples(count);
  for (auto& sample : samples) sample = uniform(generator);
  return samples;
}

struct Inputs {
  std::string name;
  std::vector<float> samples;
};

// Speech must stay first, since the mixed input is built from all[0].
std::vector<Inputs> inputs() {
  std::vector<Inputs> all;
  all.push_back({"speech", speech()});
  // 4096 * 12 samples are 12 chunks or 96 windows, about 3 s, long enough for differences carried
  // in the state to build up.
  all.push_back({"silence", std::vector<float>(4096 * 12, 0.0f)});
  all.push_back({"faint noise", noise(4096 * 12, 0.001f, 1)});
  all.push_back({"loud noise", noise(4096 * 12, 0.9f, 2)});
  std::vector<float> tone(4096 * 6);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2 * 3.14159265 * 440 * i / 16000.0);
  all.push_back({"tone", tone});
  // Speech then silence, ending in a short chunk and a short window, with a
  // few samples that are not numbers.
  std::vector<float> mixed = all[0].samples;
  mixed.resize(mixed.size() + 4096 * 3 + 1000, 0.0f);
  if (mixed.size() > 5000) {
    // 4100 lies in window 8 (4096 to 4607) and 4800 in window 9 (4608 to 5119), so each odd value
    // meets a window of its own, and both fall in the second chunk.
    mixed[4100] = std::numeric_limits<float>::quiet_NaN();
    mixed[4800] = std::numeric_limits<float>::infinity();
  }
  all.push_back({"mixed", mixed});
  return all;
}

// Each side carries its own state through a whole input, so a small error in one window would feed
// into the next instead of being hidden by a fresh start.
TEST(SileroReference, WindowsMatchTheReference) {
  fs::path model = requiredModel();
  ASSERT_FALSE(model.empty());
  testing::SileroReference reference(model);
  auto all = inputs();
  for (const auto& [variant, fast] : detectors(model)) {
    for (const auto& input : all) {
      // Also stops the test when speech() has failed and returned nothing; otherwise the loop
      // would pass without comparing a window.
      ASSERT_GT(input.samples.size(), 4096u * 4) << input.name << ": no samples";
      auto fastState = fast->initialState();
      auto referenceState = reference.initialState();
      float largest = 0;
      std::size_t windows = 0;
      for (std::size_t offset = 0; offset < input.samples.size(); offset += 512) {
        auto samples = std::span<const float>(input.samples)
                           .subspan(offset, std::min<std::size_t>(512, input.samples.size() - offset));
        float expected = reference.window(samples, referenceState);
        float actual = fast->window(samples, fastState);
        // Fatal, because once the states have parted every later window would probably report the
        // same cause again.
        ASSERT_NEAR(actual, expected, kTolerance) << variant << ", " << input.name << ", window " << windows;
        largest = std::max(largest, std::abs(actual - expected));
        ++windows;
      }
      // Must hold before the loop, which indexes both states by the size of one.
      ASSERT_EQ(fastState.size(), referenceState.size());
      for (std::size_t i = 0; i < fastState.size(); ++i) {
        // Looser than the probability check, as state values are not squeezed into 0 to 1 and
        // rounding gathers in them over the whole input.
        EXPECT_NEAR(fastState[i], referenceState[i], 1e-4f) << variant << ", " << input.name << ", state " << i;
      }
      std::cout << variant << ", " << input.name << ": " << windows << " windows, largest difference " << largest
                << "\n";
    }
  }
}

TEST(SileroReference, ChunksMatchTheReference) {
  fs::path model = requiredModel();
  ASSERT_FALSE(model.empty());
  testing::SileroReference reference(model);
  auto all = inputs();
  for (const auto& [variant, fast] : detectors(model)) {
    bool sawSpeech = false, sawSilence = false;
    for (const auto& input : all) {
      auto fastState = fast->initialState();
      auto referenceState = reference.initialState();
      std::size_t chunk = 0;
      for (std::size_t offset = 0; offset < input.samples.size(); offset += 4096, ++chunk) {
        auto samples = std::span<const float>(input.samples)
                           .subspan(offset, std::min<std::size_t>(4096, input.samples.size() - offset));
        auto expected = reference.process(samples, referenceState);
        auto actual = fast->process(samples, fastState);
        ASSERT_NEAR(actual.probability, expected.probability, kTolerance)
            << variant << ", " << input.name << ", chunk " << chunk;
        // Judged by the reference's answer, so the detector under test has no say in whether both
        // kinds of sound were covered.
        sawSpeech |= input.name == "speech" && expected.probability > 0.9f;
        sawSilence |= input.name == "silence" && expected.probability < 0.1f;
        // Results come back with a new state and the one passed in is const, so the test has to
        // hand it on itself.
        fastState = std::move(actual.state);
        referenceState = std::move(expected.state);
      }
    }
    // The comparison covered both answers, not only one.
    EXPECT_TRUE(sawSpeech) << variant;
    EXPECT_TRUE(sawSilence) << variant;
  }
}

// Exact equality is asked for here, unlike the comparison with the reference: the result must not
// depend on the processor the program runs on.
TEST(SileroReference, BothCodePathsGiveTheSameBits) {
  fs::path model = requiredModel();
  ASSERT_FALSE(model.empty());
  auto variants = detectors(model);
  auto samples = speech();
  ASSERT_FALSE(samples.empty());
  auto usualState = variants[0].detector->initialState();
  // Both start from one copied state, so a difference can only come from the processing.
  auto narrowState = usualState;
  for (std::size_t offset = 0; offset < samples.size(); offset += 4096) {
    auto chunk = std::span<const float>(samples).subspan(offset, std::min<std::size_t>(4096, samples.size() - offset));
    auto usual = variants[0].detector->process(chunk, usualState);
    auto narrow = variants[1].detector->process(chunk, narrowState);
    ASSERT_EQ(usual.probability, narrow.probability) << "chunk at " << offset;
    ASSERT_EQ(usual.state, narrow.state) << "chunk at " << offset;
    usualState = std::move(usual.state);
    narrowState = std::move(narrow.state);
  }
}

TEST(SileroReference, EmptyShortAndLongInputs) {
  fs::path model = requiredModel();
  ASSERT_FALSE(model.empty());
  SileroVoiceActivityDetector fast(model);
  testing::SileroReference reference(model);
  auto samples = noise(5000, 0.3f, 5);
  auto fastState = fast.initialState(), referenceState = reference.initialState();
  // An empty window is a window of zeros.
  EXPECT_NEAR(fast.window({}, fastState), reference.window({}, referenceState), kTolerance);
  // The sizes sit around the window and chunk borders. 511 is one short window, 513 is a full one
  // plus a single sample, 4095 is eight windows with the last one short, and 5000 is longer than a
  // usual chunk. The state runs on from size to size.
  for (std::size_t size : {1u, 100u, 511u, 513u, 4095u, 5000u}) {
    auto part = std::span<const float>(samples).first(size);
    auto actual = fast.process(part, fastState);
    auto expected = reference.process(part, referenceState);
    EXPECT_NEAR(actual.probability, expected.probability, kTolerance) << size << " samples";
    fastState = std::move(actual.state);
    referenceState = std::move(expected.state);
  }
}

TEST(SileroReference, StateOfAnotherSizeStartsAfresh) {
  fs::path model = requiredModel();
  ASSERT_FALSE(model.empty());
  SileroVoiceActivityDetector fast(model);
  testing::SileroReference reference(model);
  auto samples = noise(4096, 0.2f, 3);
  // Both are empty instead of 320 values long (128 + 128 + 64), so each side has to replace them
  // with its initial state.
  VoiceActivityState fastState, referenceState;
  EXPECT_NEAR(fast.process(samples, fastState).probability, reference.process(samples, referenceState).probability,
              kTolerance);
  // With no windows there is nothing to average, and the answer is 0 rather than a division by
  // zero.
  EXPECT_EQ(fast.process({}, fast.initialState()).probability, 0.0f);
}

// Only the detector runs here, as the reference makes new vectors in every window.
TEST(SileroReference, WindowsAllocateNothing) {
  fs::path model = requiredModel();
  ASSERT_FALSE(model.empty());
  SileroVoiceActivityDetector fast(model);
  auto samples = noise(4096, 0.2f, 4);
  auto state = fast.initialState();
  // Read after the samples and the state exist, so that only the eight window calls are counted.
  // Anything added between the two readings must not allocate either.
  std::size_t before = allocations.load();
  for (std::size_t offset = 0; offset < samples.size(); offset += 512) {
    fast.window(std::span<const float>(samples).subspan(offset, 512), state);
  }
  EXPECT_EQ(allocations.load() - before, 0u);
  before = allocations.load();
  // process takes the state as const and returns another, and that vector's storage is the one
  // allocation expected.
  auto result = fast.process(samples, state);
  EXPECT_EQ(allocations.load() - before, 1u) << "only the returned state";
}

}  // namespace
}  // namespace dedava

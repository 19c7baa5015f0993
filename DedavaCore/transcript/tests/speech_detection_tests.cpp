#include "transcript/speech_detection.h"

#include "foundation/cancellation.h"
#include "foundation/process.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "media/source_audio.h"
#include "speechkit/energy_voice_activity.h"
#include "speechkit/silero_voice_activity.h"
#include "media/mapped_float_wav.h"

#include <gtest/gtest.h>

#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Counts chunks and answers a fixed probability.
class CountingDetector final : public VoiceActivityDetector {
 public:
  // Mutable because process is const in the interface, yet the tests need to see which chunks
  // arrived.
  mutable std::vector<std::size_t> chunkSizes;
  std::string identity() const override { return "counting"; }
  std::string settingsDescription() const override { return ""; }
  float activationThreshold() const override { return 0.5f; }
  // The state needs at least one element, since process reads its front.
  VoiceActivityState initialState() const override { return {0}; }
  // A probability of 1 lies above the 0.5 threshold, so every chunk counts as speech whatever its
  // samples hold.
  ChunkResult process(std::span<const float> chunk, const VoiceActivityState& state) const override {
    chunkSizes.push_back(chunk.size());
    return {1.0f, {state.front() + 1}};
  }
};

// Writes silence, which is enough because the counting detector ignores the content. Zero samples
// give a valid file without audio.
fs::path writeFloatWAV(const fs::path& folder, const std::string& name, std::size_t samples) {
  std::vector<float> silence(samples, 0.0f);
  auto bytes = MappedFloatWAV::floatWAV(silence);
  fs::path file = folder / name;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before its path is returned.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return file;
}

// Looks for prepared audio by its name prefix, directly in the folder and not in subfolders.
bool hasSpeechAudioFile(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(SourceAudio::artifactNamePrefix)) return true;
  }
  return false;
}

// "Speech detection finds the words." spoken by espeak-ng, its own leading and
// trailing silence trimmed by sox, then placed between two 2 s silences.
struct SpokenFile {
  fs::path path;
  double speechEnd = 0;
};

// Builds the recording once and reuses it in later runs. Speech starts at 2 s, and its end is
// derived from the measured total length, since the length of the synthesised sentence is not
// known beforehand.
SpokenFile spokenBetweenSilences() {
  fs::path folder = ZAREVE_TEST_MEDIA_DIR;
  fs::create_directories(folder);
  fs::path spoken = folder / "spoken-between-silences.wav";
  if (!fs::exists(spoken)) {
    // Random names keep test processes that run at the same time from writing into each other's
    // files.
    fs::path raw = folder / (Uuid::random().text() + "-espeak.wav");
    fs::path partial = folder / (Uuid::random().text() + "-spoken.wav");
    // A failed tool is recorded as a test failure with the tail of its error output, but the steps
    // after it still run.
    auto run = [](const std::string& executable, std::vector<std::string> arguments) {
      ProcessSpec spec;
      spec.executable = executable;
      spec.arguments = std::move(arguments);
      auto result = runProcess(spec);
      EXPECT_TRUE(result.exit.succeeded()) << executable << ": " << result.standardErrorTail;
    };
    run("espeak-ng", {"-w", raw.string(), "Speech detection finds the words between two quiet stretches."});
    // The silence effect as used here trims only the beginning, so the audio is reversed, trimmed
    // again and turned back. The padding comes last, otherwise it would be trimmed as well.
    run("sox", {raw.string(), partial.string(), "silence", "1", "0.02", "0.5%", "reverse", "silence", "1", "0.02",
                "0.5%", "reverse", "pad", "2", "2"});
    fs::remove(raw);
    // The final name appears only with this rename inside the same folder, so a run that stops
    // earlier leaves no half-written file that the exists check would accept.
    fs::rename(partial, spoken);
  }
  ProcessSpec probe;
  probe.executable = "soxi";
  probe.arguments = {"-D", spoken.string()};
  // The duration is parsed from the tool's standard output, so the output has to be captured.
  probe.standardOutput.mode = OutputMode::capture;
  auto result = runProcess(probe);
  double total = std::stod(result.standardOutput);
  // Taking off the 2 s of closing silence leaves the moment the speech ends: a total of 7.5 s
  // would give 5.5.
  return {spoken, total - 2.0};
}

// The description is compared letter by letter, so the order of the settings and the format of the
// numbers are part of what is fixed here. The negative threshold is listed only when it is set,
// and then just before its offset.
TEST(SpeechDetection, SegmentationText) {
  EXPECT_EQ(SileroSpeechDetector::segmentationDescription(SileroSpeechDetector::sidecarSegmentation()),
            "minSpeechDuration=0.15;minSilenceDuration=0.75;maxSpeechDuration=86400;speechPadding=0.1;"
            "silenceThresholdForSplit=0.3;negativeThresholdOffset=0.15;minSilenceAtMaxSpeech=0.098;"
            "useMaxPossibleSilenceAtMaxSpeech=true");
  auto settings = SileroSpeechDetector::sidecarSegmentation();
  settings.negativeThreshold = 0.2f;
  settings.useMaxPossibleSilenceAtMaxSpeech = false;
  EXPECT_EQ(SileroSpeechDetector::segmentationDescription(settings),
            "minSpeechDuration=0.15;minSilenceDuration=0.75;maxSpeechDuration=86400;speechPadding=0.1;"
            "silenceThresholdForSplit=0.3;negativeThreshold=0.2;negativeThresholdOffset=0.15;"
            "minSilenceAtMaxSpeech=0.098;useMaxPossibleSilenceAtMaxSpeech=false");
}

// 160000 samples make 39 full chunks of 4096 and a last one of 256. The detector receives that
// last chunk short, yet the duration counts it as whole: 40 * 4096 / 16000 = 10.24 s, slightly
// more than the 10 s of audio.
TEST(SpeechDetection, TenSecondsAreFortyChunks) {
  testing::ScratchFolder folder;
  auto file = writeFloatWAV(folder.path(), "ten.wav", 160000);
  CountingDetector vad;
  auto detected = SileroSpeechDetector::detect(file, vad);
  ASSERT_EQ(vad.chunkSizes.size(), 40u);
  EXPECT_EQ(vad.chunkSizes.back(), 256u);
  EXPECT_EQ(std::count(vad.chunkSizes.begin(), vad.chunkSizes.end(), 4096u), 39);
  EXPECT_DOUBLE_EQ(detected.audioDuration, 10.24);
  EXPECT_EQ(detected.detector, "counting");
  EXPECT_EQ(detected.segmentation, SileroSpeechDetector::segmentationDescription(
                                       SileroSpeechDetector::sidecarSegmentation()));
  // Speech throughout: one range, cut to the whole-chunk duration.
  ASSERT_EQ(detected.ranges.size(), 1u);
  EXPECT_EQ(detected.ranges[0].start, 0);
  EXPECT_DOUBLE_EQ(detected.ranges[0].end, 10.24);
}

// A file without samples is a valid input with an empty result; the detector is not called even
// once.
TEST(SpeechDetection, EmptyAudio) {
  testing::ScratchFolder folder;
  auto file = writeFloatWAV(folder.path(), "empty.wav", 0);
  CountingDetector vad;
  auto detected = SileroSpeechDetector::detect(file, vad);
  EXPECT_TRUE(vad.chunkSizes.empty());
  EXPECT_TRUE(detected.ranges.empty());
  EXPECT_EQ(detected.audioDuration, 0);
}

// Every case departs from the expected format in a single property: sample rate, channel count or
// sample type. The error has to name what was really read, including the singular or plural of
// "channel".
TEST(SpeechDetection, WrongFormatsAreRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string format;
  };
  const Case cases[] = {
      {"vad-44k.wav", {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=0.5", "-c:a", "pcm_f32le"},
       "44100 Hz, 1 channel, 32-bit float"},
      {"vad-stereo.wav",
       {"-f", "lavfi", "-i", "sine=sample_rate=16000:duration=0.5", "-ac", "2", "-c:a", "pcm_f32le"},
       "16000 Hz, 2 channels, 32-bit float"},
      {"vad-16bit.wav", {"-f", "lavfi", "-i", "sine=sample_rate=16000:duration=0.5", "-c:a", "pcm_s16le"},
       "16000 Hz, 1 channel, 16-bit integer"},
  };
  CountingDetector vad;
  for (const auto& c : cases) {
    auto file = testing::testMedia(c.name, c.arguments);
    try {
      SileroSpeechDetector::detect(file, vad);
      // Reached only when detection accepted the file, which would otherwise pass unnoticed
      // because the expectation sits in the handler.
      ADD_FAILURE() << c.name << " was read";
    } catch (const SileroSpeechDetector::UnexpectedAudioFormat& error) {
      EXPECT_EQ(std::string(error.what()),
                "Speech detection expected 16 kHz mono float32 audio from its preparation step but read " + c.format +
                    ".");
    }
  }
  // One detector serves all cases, so an empty list shows that refusal came before the first chunk
  // in each of them.
  EXPECT_TRUE(vad.chunkSizes.empty());
}

// Errors from opening or parsing the file reach the caller with their own type instead of being
// reported as a wrong format. Text that is no WAV and a missing path raise different types.
TEST(SpeechDetection, UnreadableFileKeepsTheReadersError) {
  testing::ScratchFolder folder;
  CountingDetector vad;
  EXPECT_THROW(SileroSpeechDetector::detect(folder.write("notes.wav", "plain text"), vad),
               MappedFloatWAV::Unreadable);
  EXPECT_THROW(SileroSpeechDetector::detect(folder.path() / "missing.wav", vad), fs::filesystem_error);
}

// The prepared audio's format comes from its head: a FIFO in its place is
// refused without waiting on it, and of a long file only the head is read.
TEST(SpeechDetection, AFifoInPlaceOfThePreparedAudioIsRefusedAndALongFileIsJudgedByItsHead) {
  testing::ScratchFolder folder;
  const fs::path fifo = testing::makeFifo(folder.path() / "fifo.wav");
  struct Case {
    std::string what;
    fs::path file;
    std::string failure;
  };
  const Case cases[] = {
      {"a FIFO", fifo,
       "unreadable: The prepared audio " + fifo.string() +
           " is unreadable: it is a FIFO, not a file; try again to prepare it anew."},
      {"a minute at 44.1 kHz",
       testing::testMedia("vad-44k-minute.wav",
                          {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=60", "-c:a", "pcm_f32le"}),
       "format: Speech detection expected 16 kHz mono float32 audio from its preparation step but read 44100 Hz, 1 "
       "channel, 32-bit float."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingDetector vad;
    // The lambda turns each exception into text with a prefix for its type, so one string
    // comparison checks both type and message. The handler for std::exception has to stay last, or
    // it would catch the more specific errors first.
    const std::string failure = testing::readsWithoutWaiting(c.file, [&]() -> std::string {
      try {
        SileroSpeechDetector::detect(c.file, vad);
        return "none";
      } catch (const MappedFloatWAV::Unreadable& error) {
        return std::string("unreadable: ") + error.what();
      } catch (const SileroSpeechDetector::UnexpectedAudioFormat& error) {
        return std::string("format: ") + error.what();
      } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
      }
    });
    EXPECT_EQ(failure, c.failure);
    EXPECT_TRUE(vad.chunkSizes.empty());
  }
}

// The stop is requested before the call, so none of the 40 chunks may reach the detector.
// Cancellation surfaces as an exception, not as a shortened result.
TEST(SpeechDetection, CancellationStopsBeforeTheNextChunk) {
  testing::ScratchFolder folder;
  auto file = writeFloatWAV(folder.path(), "ten.wav", 160000);
  std::stop_source stop;
  stop.request_stop();
  CountingDetector vad;
  EXPECT_THROW(SileroSpeechDetector::detect(file, vad, stop.get_token()), CancelledError);
  EXPECT_TRUE(vad.chunkSizes.empty());
}

// Every detector there is: Silero VAD (the product's) and the energy detector.
std::vector<std::unique_ptr<VoiceActivityDetector>> detectors() {
  std::vector<std::unique_ptr<VoiceActivityDetector>> all;
  auto model = SileroVoiceActivityDetector::installedModel();
  // Missing weights fail the test without ending it, and the energy detector is still returned and
  // checked.
  EXPECT_TRUE(model) << "The Silero VAD weights are not installed; run scripts/setup.sh (or scripts/setup.sh --silero).";
  if (model) all.push_back(std::make_unique<SileroVoiceActivityDetector>(*model));
  all.push_back(std::make_unique<EnergyVoiceActivityDetector>());
  return all;
}

TEST(SpeechDetection, FindsSpokenWordsBetweenSilences) {
  auto spoken = spokenBetweenSilences();
  // Speech begins at 2 s, so this demands more than one second of it and stops early if the
  // recording came out nearly empty.
  ASSERT_GT(spoken.speechEnd, 3.0);
  // The stated duration adds the closing 2 s of silence again, which makes it the full length of
  // the file.
  auto media = MediaFile::make(spoken.path, MediaFile::Kind::audio, spoken.speechEnd + 2, std::nullopt, true);
  for (const auto& vad : detectors()) {
    SCOPED_TRACE(vad->identity());
    testing::ScratchFolder folder;
    auto detected = SileroSpeechDetector::detect(media, *vad, folder.path());
    EXPECT_EQ(detected.detector, vad->identity());
    ASSERT_FALSE(detected.ranges.empty());
    // The tolerance has to leave room for the 0.1 s of padding around speech as well as for the
    // width of a chunk, 0.256 s at 16 kHz, though not for both in full.
    EXPECT_NEAR(detected.ranges.front().start, 2.0, 0.3);
    EXPECT_NEAR(detected.ranges.back().end, spoken.speechEnd, 0.3);
    // The words themselves are covered, apart from pauses shorter than the tolerance.
    double uncovered = 0;
    // Starts at the second range because each step measures the gap to the one before; a single
    // range leaves the sum at 0.
    for (std::size_t i = 1; i < detected.ranges.size(); ++i) {
      uncovered += detected.ranges[i].start - detected.ranges[i - 1].end;
    }
    EXPECT_LT(uncovered, 0.3);
    // The prepared copy must be gone once detection has returned.
    EXPECT_FALSE(hasSpeechAudioFile(folder.path()));
  }
}

// The segmentation text joins the shared settings and the detector's own with a semicolon, so
// changing either part changes the text.
TEST(SpeechDetection, EnergyDetectorNamesItself) {
  EnergyVoiceActivityDetector vad;
  EXPECT_NE(vad.identity(), SileroSpeechDetector::detectorIdentity);
  EXPECT_EQ(SileroSpeechDetector::segmentationText(vad),
            SileroSpeechDetector::segmentationDescription(SileroSpeechDetector::sidecarSegmentation()) + ";" +
                vad.settingsDescription());
}

// The source is 48 kHz stereo, which the path-based call would refuse; it passes here because the
// audio is prepared first.
TEST(SpeechDetection, SilenceHasNoSpeech) {
  auto file = testing::testMedia("vad-silence.wav", {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=3"});
  auto media = MediaFile::make(file, MediaFile::Kind::audio, 3, std::nullopt, true);
  for (const auto& vad : detectors()) {
    SCOPED_TRACE(vad->identity());
    testing::ScratchFolder folder;
    auto detected = SileroSpeechDetector::detect(media, *vad, folder.path());
    EXPECT_TRUE(detected.ranges.empty());
    // 3 s at 16 kHz are 48000 samples, or 12 chunks once the last is counted whole: 12 * 4096 /
    // 16000 = 3.072.
    EXPECT_NEAR(detected.audioDuration, 3.072, 1e-9);
    EXPECT_FALSE(hasSpeechAudioFile(folder.path()));
  }
}

TEST(SpeechDetection, FailureLeavesNoWorkingFile) {
  testing::ScratchFolder folder;
  // The broken input lives in a folder of its own, so the working folder starts empty and anything
  // found there comes from detection.
  testing::ScratchFolder sources;
  auto media =
      MediaFile::make(sources.write("broken.m4a", std::string(2048, 'z')), MediaFile::Kind::audio, 4, std::nullopt, true);
  auto vad = makeDefaultVoiceActivityDetector();
  // Which error is raised does not matter here; what counts is that the working folder holds no
  // prepared audio afterwards.
  EXPECT_ANY_THROW(SileroSpeechDetector::detect(media, *vad, folder.path()));
  EXPECT_FALSE(hasSpeechAudioFile(folder.path()));
}

}  // namespace
}  // namespace dedava

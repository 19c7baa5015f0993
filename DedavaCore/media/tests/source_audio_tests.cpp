/*
 * Tests the life of the temporary speech audio files: how they are named, how the process that
 * made one is read back from its name, how leftovers are swept, and how a decode writes one. The
 * process id in the name ties these together, because the sweep deletes a file only when that id
 * is readable and its process has ended. The decode tests run on a generated clip whose stereo
 * channels cancel, and check that failure, cancellation and refusal leave no speech audio behind.
 * Each test works in its own folder, so a listing shows just what that test caused.
 */
#include "media/source_audio.h"

#include "foundation/cancellation.h"
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "media/mapped_float_wav.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <set>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, so names are gathered in a set that can be compared whole.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

// The id of a process that has ended (a child that was waited for).
std::int32_t endedProcessId() {
  ProcessSpec spec;
  spec.executable = "/bin/true";
  ChildProcess child(spec);
  std::int32_t pid = child.pid();
  // An ended child keeps its process id until its parent waits for it, and would still look alive
  // to a check by id.
  child.wait();
  return pid;
}

// The two channels sum to zero at each instant, so a plain mono mix would be silent. The duration
// handed to the media record matches the two seconds generated.
MediaFile invertedPairTalk() {
  // talk.mov: a picture and a stereo pair whose right channel is the left one inverted.
  fs::path file = testing::testMedia(
      "talk.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=2", "-f", "lavfi", "-i",
                   "aevalsrc=0.3*sin(2*PI*300*t)|-0.3*sin(2*PI*300*t):c=stereo:s=48000:d=2", "-c:v", "libx264",
                   "-c:a", "pcm_s16le", "-shortest"});
  return MediaFile::make(file, MediaFile::Kind::video, 2.0, std::nullopt, true);
}

bool hasSpeechAudioFile(const fs::path& folder) {
  for (const auto& name : namesIn(folder)) {
    // Matching by prefix alone also catches a partial file whatever its extension.
    if (name.starts_with(SourceAudio::artifactNamePrefix)) return true;
  }
  return false;
}

TEST(SourceAudio, ArtifactNames) {
  fs::path folder = "/scratch";
  auto first = SourceAudio::artifactURL(folder, "wav");
  auto second = SourceAudio::artifactURL(folder, "raw");
  EXPECT_EQ(first.parent_path(), folder);
  // The name carries this process's id and a random version 4 UUID in capitals, which is why one
  // digit must be 4 and another 8, 9, A or B.
  std::regex pattern("dedava-speech-audio-pid" + std::to_string(::getpid()) +
                     "-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.(wav|raw)");
  EXPECT_TRUE(std::regex_match(first.filename().string(), pattern)) << first;
  EXPECT_TRUE(std::regex_match(second.filename().string(), pattern)) << second;
  // Stems leave out the extension, so the difference has to come from the random part and not from
  // wav against raw.
  EXPECT_NE(first.stem(), second.stem());
  // Making a name touches no disk; the folder given here need not exist.
  EXPECT_FALSE(fs::exists(first));
  // Every extension a name is made with is one the sweep takes.
  for (std::string_view extension : SourceAudio::artifactExtensions) {
    EXPECT_TRUE(SourceAudio::artifactOwner(SourceAudio::artifactURL(folder, extension).filename().string())) << extension;
  }
  EXPECT_THROW(SourceAudio::artifactURL(folder, "pcm"), std::invalid_argument);
}

TEST(SourceAudio, ArtifactOwner) {
  // The name must have the prefix, a plain positive number that fits 32 bits, a hyphen and a known
  // extension in lower case. So pid0, a plus sign, and 99999999999, which exceeds 2147483647, give
  // no owner. What follows the hyphen is not checked as a UUID, as ABC shows.
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"dedava-speech-audio-pid4242-ABC.wav", 4242},
      {"dedava-speech-audio-pid4242-ABC.raw", 4242},
      {"dedava-speech-audio-pid4242-ABC.f32", 4242},
      {"dedava-speech-audio-pid4242-ABC.F32", std::nullopt},
      {"dedava-speech-audio-pid4242-ABC.wav.part", std::nullopt},
      {"dedava-speech-audio-pid4242-ABC.WAV", std::nullopt},
      {"dedava-speech-audio-pid4242-ABC.txt", std::nullopt},
      {"dedava-speech-audio-pid0-ABC.wav", std::nullopt},
      {"dedava-speech-audio-pidabc-ABC.wav", std::nullopt},
      {"dedava-speech-audio-pid-ABC.wav", std::nullopt},
      {"dedava-speech-audio-pid+12-ABC.wav", std::nullopt},
      {"dedava-speech-audio-pid4242.wav", std::nullopt},  // the number runs into the extension
      {"dedava-speech-audio-pid99999999999-ABC.wav", std::nullopt},
      {"other-pid4242-ABC.wav", std::nullopt},
  };
  for (const auto& [name, owner] : cases) EXPECT_EQ(SourceAudio::artifactOwner(name), owner) << name;
}

TEST(SourceAudio, SweepDeletesOnlyFilesOfEndedProcesses) {
  testing::ScratchFolder folder;
  testing::ScratchFolder outside;
  std::int32_t ended = endedProcessId();
  std::string endedText = std::to_string(ended);
  std::string own = std::to_string(::getpid());
  const std::string deadWav = "dedava-speech-audio-pid" + endedText + "-A.wav";
  const std::string deadRaw = "dedava-speech-audio-pid" + endedText + "-B.raw";
  const std::string deadLink = "dedava-speech-audio-pid" + endedText + "-C.wav";
  // Each name here fails one condition for deletion: a live owner, an id of zero, an id that is no
  // number, an unknown extension, a missing hyphen, or no prefix at all.
  const std::set<std::string> kept = {
      "dedava-speech-audio-pid" + own + "-D.wav",
      "dedava-speech-audio-pid0-E.wav",
      "dedava-speech-audio-pidabc-F.wav",
      "dedava-speech-audio-pid" + endedText + "-G.txt",
      "dedava-speech-audio-pid" + endedText + ".wav",
      "unrelated.wav",
  };
  for (const auto& name : kept) touch(folder.path() / name);
  touch(folder.path() / deadWav);
  touch(folder.path() / deadRaw);
  // The target lies in another folder under a name without the prefix, so it could vanish only if
  // the sweep followed the link.
  fs::path target = outside.path() / "precious.wav";
  touch(target);
  fs::create_symlink(target, folder.path() / deadLink);

  SourceAudio::removeOrphanedArtifacts(folder.path());

  // Comparing the whole listing proves both halves at once: the three files of the ended process
  // are gone and nothing else is.
  EXPECT_EQ(namesIn(folder.path()), kept);
  EXPECT_TRUE(fs::exists(target));  // the link went, never what it pointed to
}

TEST(SourceAudio, SweepAsksTheLivenessTest) {
  testing::ScratchFolder folder;
  touch(folder.path() / "dedava-speech-audio-pid7-A.wav");
  touch(folder.path() / "dedava-speech-audio-pid8-B.wav");
  std::vector<std::int32_t> asked;
  // The function passed in replaces the check of real processes, and true means alive. So the file
  // of process 7 stays and that of 8 goes, whatever processes with those ids the machine is
  // running.
  SourceAudio::removeOrphanedArtifacts(folder.path(), [&](std::int32_t pid) {
    asked.push_back(pid);
    return pid == 7;
  });
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"dedava-speech-audio-pid7-A.wav"}));
  SourceAudio::removeOrphanedArtifacts(folder.path() / "missing");  // never fails
}

TEST(SourceAudio, PolarityNotice) {
  EXPECT_EQ(SourceAudio::polarityNotice("talk.mov"),
            "talk.mov's two channels cancel when mixed to mono (one is wired in reverse polarity), so speech was "
            "read with the second channel flipped. A mono speaker will play it near-silent.");
}

TEST(SourceAudio, LosslessWAVOfAnInvertedPair) {
  testing::ScratchFolder folder;
  auto media = invertedPairTalk();
  std::vector<double> fractions;
  auto prepared = SourceAudio::losslessWAV(media, SourceAudio::LosslessAudioConsumer::speechDetector, folder.path(),
                                           [&](double f) { fractions.push_back(f); });
  // A cleanup path tells the caller that the file is temporary and theirs to delete, which the end
  // of this test does.
  ASSERT_TRUE(prepared.cleanupURL);
  EXPECT_EQ(fs::path(prepared.path), *prepared.cleanupURL);
  EXPECT_EQ(fs::path(prepared.path).parent_path(), folder.path());
  EXPECT_TRUE(SourceAudio::artifactOwner(fs::path(prepared.path).filename().string()) == ::getpid());
  EXPECT_TRUE(fs::path(prepared.path).extension() == ".wav");
  EXPECT_EQ(prepared.polarityNotice, SourceAudio::polarityNotice("talk.mov"));
  EXPECT_FALSE(prepared.timelineMismatch);
  // The size must be known before the first and last elements are read. Progress has to open at 0
  // and close at 1, with any steps between left free.
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_EQ(fractions.back(), 1.0);

  struct stat status {};
  ASSERT_EQ(::stat(prepared.path.c_str(), &status), 0);
  // The file holds someone's speech, so only its owner may read or write it; the mask drops the
  // file type bits.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  MappedFloatWAV wav(prepared.path);
  // Samples divided by the sample rate give seconds; the tolerance allows for the decoder adding
  // or dropping a little at the ends.
  EXPECT_NEAR(static_cast<double>(wav.count()) / MappedFloatWAV::sampleRate, 2.0, 0.1);

  fs::remove(*prepared.cleanupURL);
  EXPECT_FALSE(hasSpeechAudioFile(folder.path()));
}

TEST(SourceAudio, FailedDecodeLeavesNothing) {
  testing::ScratchFolder folder;
  // The broken source sits in a second folder, so the scratch folder can hold only what the decode
  // itself leaves. Its stated duration of 5 s is a valid one, unlike the NaN used further down.
  testing::ScratchFolder sources;
  auto bogus = sources.write("broken.mp4", std::string(4096, 'x'));
  auto media = MediaFile::make(bogus, MediaFile::Kind::video, 5.0, std::nullopt, true);
  EXPECT_ANY_THROW(SourceAudio::losslessWAV(media, SourceAudio::LosslessAudioConsumer::diarizer, folder.path()));
  EXPECT_FALSE(hasSpeechAudioFile(folder.path()));
}

TEST(SourceAudio, CancelledDecodeLeavesNothing) {
  testing::ScratchFolder folder;
  std::stop_source stop;
  auto media = invertedPairTalk();
  // The first progress report (0, just before ffmpeg starts) cancels the task.
  EXPECT_THROW(SourceAudio::losslessWAV(media, SourceAudio::LosslessAudioConsumer::speechDetector, folder.path(),
                                        [&](double) { stop.request_stop(); }, stop.get_token()),
               CancelledError);
  EXPECT_FALSE(hasSpeechAudioFile(folder.path()));
}

TEST(SourceAudio, UnreadableDurationIsRefusedBeforeWriting) {
  testing::ScratchFolder folder;
  auto media = invertedPairTalk();
  // Everything but the duration stays valid, so the refusal can come from nothing else.
  media.duration = std::nan("");
  EXPECT_THROW(SourceAudio::losslessWAV(media, SourceAudio::LosslessAudioConsumer::speechDetector, folder.path()),
               std::invalid_argument);
  // Stricter than looking for the prefix: no file of any name may have been created.
  EXPECT_TRUE(namesIn(folder.path()).empty());
}

}  // namespace
}  // namespace dedava

/*
 * Tests float samples kept in a raw file on disk, made either by converting a WAV or by appending
 * to a Writer. The object that comes out owns the file: cleanUp or the destructor removes it. A
 * Writer owns its file until finish hands it over, so an unfinished one removes it too.
 */
#include "media/disk_backed_samples.h"

#include "foundation/locations.h"
#include "foundation/uuid.h"
#include "media/ffmpeg_error.h"
#include "media/mapped_float_wav.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// A folder with a random name, removed with its contents when the test ends. In write the stream
// is a temporary, so the bytes are on disk before the path is returned.
struct Folder {
  fs::path path = Locations::privateTemporary() / ("disk-samples-" + Uuid::random().text());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path / name;
  }
};

TEST(DiskBackedSamples, HoldsTheRecordingInAPrivateFileUntilCleanedUp) {
  Folder folder;
  std::vector<float> samples(40000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 200.0f;
  auto wav = folder.write("sound.wav", MappedFloatWAV::floatWAV(samples));
  auto raw = folder.path / "sound.raw";
  {
    auto source = DiskBackedSamples::convert(wav, raw);
    ASSERT_EQ(source.sampleCount(), samples.size());
    struct stat status {};
    ASSERT_EQ(::stat(raw.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::vector<float> range(300);
    // Reads samples 39700 to 39999, the last 300 of 40000. Starting one later would need sample
    // 40000, which doesn't exist, so it must throw and not return a short range.
    source.copy(range, 39700);
    EXPECT_EQ(range, std::vector<float>(samples.begin() + 39700, samples.end()));
    EXPECT_THROW(source.copy(range, 39701), std::out_of_range);
    source.cleanUp();
    EXPECT_FALSE(fs::exists(raw));
    // A second cleanUp must do nothing, since the destructor runs after an explicit one.
    source.cleanUp();
  }
  { auto dropped = DiskBackedSamples::convert(wav, raw); }
  EXPECT_FALSE(fs::exists(raw));  // the destructor cleans up too
}

TEST(DiskBackedSamples, AWriterKeepsWhatItIsHandedAndAnUnfinishedOneLeavesNoFile) {
  Folder folder;
  const fs::path raw = folder.path / "streamed.f32";
  {
    DiskBackedSamples::Writer writer(raw);
    std::vector<float> first = {0.25f, -0.5f, 0.75f}, second = {1.0f, -1.0f};
    writer.append(first);
    writer.append(second);
    writer.append({});
    // The refused writer must also leave the first one's file alone, as finish still needs it.
    EXPECT_THROW(DiskBackedSamples::Writer{raw}, fs::filesystem_error);  // never over an existing file
    DiskBackedSamples samples = writer.finish();
    struct stat status {};
    ASSERT_EQ(::stat(raw.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(samples.sampleCount(), 5u);
    std::vector<float> middle(3);
    // Samples 2 to 4 span both appends, which shows that they follow each other without a gap.
    samples.copy(middle, 2);
    EXPECT_EQ(middle, (std::vector<float>{0.75f, 1.0f, -1.0f}));
  }
  EXPECT_FALSE(fs::exists(raw));
  {
    DiskBackedSamples::Writer unfinished(raw);
    std::vector<float> some(100, 0.5f);
    unfinished.append(some);
  }
  EXPECT_FALSE(fs::exists(raw));
}

TEST(DiskBackedSamples, AnUnreadableRecordingLeavesNoFile) {
  Folder folder;
  auto bogus = folder.write("bogus.wav", {1, 2, 3, 4});
  auto raw = folder.path / "bogus.raw";
  try {
    DiskBackedSamples::convert(bogus, raw);
    ADD_FAILURE() << "converted";
  } catch (const FFmpegError& error) {
    EXPECT_EQ(error.kind(), FFmpegError::Kind::extractFailed);
    // The error names the recording that was read, not the raw file being written.
    EXPECT_EQ(error.name(), "bogus.wav");
  }
  EXPECT_FALSE(fs::exists(raw));
}

}  // namespace
}  // namespace dedava

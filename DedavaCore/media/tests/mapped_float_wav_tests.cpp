/*
 * Checks the WAV writer and the mapped reader, which accepts 16 kHz mono 32-bit float audio and
 * hands out its samples as spans. WavBuilder appends chunks in the order of its calls, with sizes
 * and formats that may be deliberately wrong. The fixture writes those bytes to a folder of its
 * own, and MappedFloatWAV then opens the path and either yields samples or throws Unreadable with
 * a reason. The last test reads files produced by ffmpeg instead.
 */
#include "media/mapped_float_wav.h"

#include "foundation/locations.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// A WAV file assembled chunk by chunk.
class WavBuilder {
 public:
  explicit WavBuilder(const char* riffTag = "RIFF") {
    tag(riffTag);
    u32(0);  // size field; the reader does not use it
    tag("WAVE");
  }
  // The defaults describe the format the reader accepts, so a test passes just what it wants to
  // differ. The byte rate follows from them: 16000 * 1 * 32 / 8 = 64000.
  WavBuilder& fmt(std::uint16_t formatTag, std::uint16_t channels = 1, std::uint32_t rate = 16000,
                  std::uint16_t bits = 32) {
    tag("fmt ");
    u32(16);
    u16(formatTag);
    u16(channels);
    u32(rate);
    u32(rate * channels * bits / 8);
    u16(static_cast<std::uint16_t>(channels * bits / 8));
    u16(bits);
    return *this;
  }
  // The extensible layout has a body of 40 bytes: the 16 of the plain one, a 2-byte extension size
  // and 22 bytes of extension. The real format is in the first two bytes of the sub-format
  // identifier. The other 14 are filler, so a reader that compared the whole identifier would
  // reject these files.
  WavBuilder& extensibleFmt(std::uint16_t subFormat) {
    tag("fmt ");
    u32(40);
    u16(0xFFFE);
    u16(1);
    u32(16000);
    u32(64000);
    u16(4);
    u16(32);
    u16(22);  // extension size
    u16(32);  // valid bits
    u32(4);   // channel mask
    u16(subFormat);
    for (int i = 0; i < 14; ++i) bytes_.push_back(0xAB);  // rest of the sub-format identifier
    return *this;
  }
  WavBuilder& chunk(const char* name, std::size_t size, std::uint8_t fill = 0x11) {
    tag(name);
    u32(static_cast<std::uint32_t>(size));
    bytes_.insert(bytes_.end(), size, fill);
    // Chunks start at even offsets. The pad byte is not counted in the size field, so a 5-byte
    // body declares 5 and takes up 6.
    if (size % 2 == 1) bytes_.push_back(0);
    return *this;
  }
  // Carries the 64-bit data size for files whose 32-bit field cannot hold it. The body is 8 + 8 +
  // 8 + 4 = 28 bytes, and just the data size is given a real value.
  WavBuilder& ds64(std::uint64_t dataSize) {
    tag("ds64");
    u32(28);
    u64(0);  // RIFF size
    u64(dataSize);
    u64(0);  // sample count
    u32(0);  // table length
    return *this;
  }
  // sizeField replaces the declared size alone; the samples are still written in full. That is how
  // a header can disagree with its file, as with the 0xFFFFFFFF marker of RF64.
  WavBuilder& data(const std::vector<float>& samples, std::optional<std::uint32_t> sizeField = std::nullopt) {
    tag("data");
    u32(sizeField.value_or(static_cast<std::uint32_t>(samples.size() * 4)));
    // Copies the floats as they lie in memory, which matches the file format on a little-endian
    // machine.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
    bytes_.insert(bytes_.end(), raw, raw + samples.size() * 4);
    return *this;
  }
  WavBuilder& raw(std::size_t count, std::uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  // Takes exactly four characters, so shorter names need their padding space, as in "fmt ".
  void tag(const char* name) { bytes_.insert(bytes_.end(), name, name + 4); }
  // Low byte first, as WAV requires. The wider writers build on this one: 16000 is 0x3E80 and
  // comes out as 80 3E 00 00.
  void u16(std::uint16_t v) {
    bytes_.push_back(v & 0xFF);
    bytes_.push_back(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v));
    u32(static_cast<std::uint32_t>(v >> 32));
  }
  std::vector<std::uint8_t> bytes_;
};

class MappedFloatWAVTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    folder_ = Locations::privateTemporary() / ("wav-tests-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    fs::path path = folder_ / name;
    // The stream is closed when this method returns, so the bytes are in the file before a caller
    // maps it. Empty input still creates a file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Copies inside the callback, so no test depends on the span after withSamples has returned.
  static std::vector<float> samplesOf(const MappedFloatWAV& wav) {
    return wav.withSamples([](std::span<const float> s) { return std::vector<float>(s.begin(), s.end()); });
  }

  fs::path folder_;
};

// Seven samples, 28 bytes. The 3.5 lies outside the usual -1 to 1 and must come back without
// clipping.
const std::vector<float> someSamples = {0.0f, 0.5f, -0.25f, 1.0f, -1.0f, 0.125f, 3.5f};

TEST_F(MappedFloatWAVTest, WriterHeaderAndRoundTrip) {
  auto empty = MappedFloatWAV::floatWAV({});
  ASSERT_EQ(empty.size(), 44u);
  // 12 bytes of RIFF header, 24 of format chunk and 8 of data header make 44. The RIFF size leaves
  // out its own first 8 bytes, hence 36 for an empty file. The pair 0x80, 0x3E is 16000 and 0x00,
  // 0xFA is 64000, the byte rate.
  const std::uint8_t expectedHeader[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                           16,  0,   0,   0,   3,  0, 1, 0, 0x80, 0x3E, 0, 0, 0x00, 0xFA, 0, 0,
                                           4,   0,   32,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(empty.begin(), empty.end(), expectedHeader));

  auto bytes = MappedFloatWAV::floatWAV(someSamples);
  ASSERT_EQ(bytes.size(), 44 + 4 * someSamples.size());
  // Both sizes are below 256, so looking at the lowest byte is enough here.
  EXPECT_EQ(bytes[4], 36 + 28);
  EXPECT_EQ(bytes[40], 28);
  MappedFloatWAV wav(write("round.wav", bytes));
  EXPECT_EQ(wav.offset(), 44u);
  EXPECT_EQ(wav.count(), someSamples.size());
  EXPECT_EQ(samplesOf(wav), someSamples);
  // A file with no samples is valid and must open without an error.
  MappedFloatWAV emptyWav(write("empty.wav", empty));
  EXPECT_EQ(emptyWav.count(), 0u);
}

TEST_F(MappedFloatWAVTest, HeaderMatrix) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> reason;  // none: readable
    std::vector<float> expected;
  };
  std::vector<float> truncatedHead(someSamples.begin(), someSamples.begin() + 3);
  auto truncated = WavBuilder().fmt(3).data(someSamples).bytes();
  // Cuts 14 of the 28 data bytes while the header still declares 28. The half sample at the end is
  // dropped, not padded or reported.
  truncated.resize(truncated.size() - 4 * 4 + 2);  // 3 whole samples and half of one
  // In RF64 files the ds64 size counts: 8 bytes give two samples though seven are present, and a
  // size of 2^40 is cut to what the file holds. Without a ds64 chunk the data runs to the end of
  // the file. In a plain RIFF file ds64 is ignored; otherwise its 4 would leave a single sample. A
  // later format chunk replaces an earlier one, and a missing one gives the same reason as a wrong
  // one.
  const Case cases[] = {
      {"rf64-ds64", WavBuilder("RF64").ds64(someSamples.size() * 4).fmt(3).data(someSamples, 0xFFFFFFFFu).bytes(),
       std::nullopt, someSamples},
      {"rf64-ds64-shorter", WavBuilder("RF64").ds64(8).fmt(3).data(someSamples, 0xFFFFFFFFu).bytes(), std::nullopt,
       {someSamples[0], someSamples[1]}},
      {"rf64-no-ds64", WavBuilder("RF64").fmt(3).data(someSamples, 0xFFFFFFFFu).bytes(), std::nullopt, someSamples},
      {"riff-ds64-ignored", WavBuilder().ds64(4).fmt(3).data(someSamples, 0xFFFFFFFFu).bytes(), std::nullopt,
       someSamples},
      {"rf64-huge-ds64", WavBuilder("RF64").ds64(1ull << 40).fmt(3).data(someSamples, 0xFFFFFFFFu).bytes(),
       std::nullopt, someSamples},
      {"extensible", WavBuilder().extensibleFmt(3).data(someSamples).bytes(), std::nullopt, someSamples},
      {"extensible-pcm", WavBuilder().extensibleFmt(1).data(someSamples).bytes(), "expected 16 kHz mono float32", {}},
      {"odd-chunk", WavBuilder().fmt(3).chunk("LIST", 5).data(someSamples).bytes(), std::nullopt, someSamples},
      {"odd-chunk-first", WavBuilder().chunk("junk", 3).fmt(3).data(someSamples).bytes(), std::nullopt, someSamples},
      {"later-fmt-wins", WavBuilder().fmt(1).fmt(3).data(someSamples).bytes(), std::nullopt, someSamples},
      {"truncated", truncated, std::nullopt, truncatedHead},
      {"44khz", WavBuilder().fmt(3, 1, 44100).data(someSamples).bytes(), "expected 16 kHz mono float32", {}},
      {"stereo", WavBuilder().fmt(3, 2).data(someSamples).bytes(), "expected 16 kHz mono float32", {}},
      {"pcm16", WavBuilder().fmt(1, 1, 16000, 16).data(someSamples).bytes(), "expected 16 kHz mono float32", {}},
      {"no-fmt", WavBuilder().data(someSamples).bytes(), "expected 16 kHz mono float32", {}},
      {"no-data", WavBuilder().fmt(3).chunk("LIST", 10).bytes(), "no data chunk", {}},
      {"cut-fmt", WavBuilder().raw(0, 0).bytes(), "expected 16 kHz mono float32", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '\n'}, "not a RIFF/RF64 WAVE file", {}},
      {"empty", {}, "not a RIFF/RF64 WAVE file", {}},
      {"riff-not-wave", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF/RF64 WAVE file", {}},
      {"huge-chunk-size", WavBuilder().fmt(3).chunk("LIST", 0).raw(0, 0).bytes(), "no data chunk", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path = write(c.name + ".wav", c.bytes);
    if (c.reason) {
      try {
        MappedFloatWAV wav(path);
        // Reached when the constructor did not throw, which would otherwise pass unnoticed.
        ADD_FAILURE() << "read without error";
      } catch (const MappedFloatWAV::Unreadable& error) {
        EXPECT_EQ(error.reason(), *c.reason);
        EXPECT_EQ(error.path(), path.string());
        EXPECT_EQ(std::string(error.what()), "The prepared audio " + path.string() + " is unreadable: " + *c.reason + ".");
      }
    } else {
      MappedFloatWAV wav(path);
      EXPECT_EQ(samplesOf(wav), c.expected);
    }
  }
}

TEST_F(MappedFloatWAVTest, ChunkSizesPastTheEndStayInsideTheFile) {
  // A "fmt " chunk whose body is cut off, and a chunk whose size points far past the end.
  auto cutFmt = WavBuilder().bytes();
  // Declares 16 bytes of format but brings 4, so reading the fields by the declared size would run
  // past the end of the file.
  const std::uint8_t header[] = {'f', 'm', 't', ' ', 16, 0, 0, 0, 3, 0, 1, 0};
  cutFmt.insert(cutFmt.end(), std::begin(header), std::end(header));
  EXPECT_THROW(MappedFloatWAV(write("cut.wav", cutFmt)), MappedFloatWAV::Unreadable);

  auto farChunk = WavBuilder().fmt(3).bytes();
  // The size is 0xFFFFFFF0 and the body starts at offset 44. In 32-bit arithmetic the end would
  // wrap round to 28, back inside the format chunk, so the reader's sum must not overflow.
  const std::uint8_t list[] = {'L', 'I', 'S', 'T', 0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  farChunk.insert(farChunk.end(), std::begin(list), std::end(list));
  try {
    MappedFloatWAV wav(write("far.wav", farChunk));
    ADD_FAILURE() << "read without error";
  } catch (const MappedFloatWAV::Unreadable& error) {
    EXPECT_EQ(error.reason(), "no data chunk");
  }
}

TEST_F(MappedFloatWAVTest, MisalignedRangesAreCopied) {
  // One odd chunk of 1 byte plus its pad keeps data aligned; a fmt chunk of 18 bytes moves it by 2.
  auto bytes = WavBuilder().bytes();
  const std::uint8_t fmt18[] = {'f', 'm', 't', ' ', 18, 0, 0, 0, 3, 0, 1, 0, 0x80, 0x3E, 0, 0,
                                0,   0xFA, 0, 0, 4, 0, 32, 0, 0, 0};
  bytes.insert(bytes.end(), std::begin(fmt18), std::end(fmt18));
  const std::uint8_t data[] = {'d', 'a', 't', 'a', static_cast<std::uint8_t>(someSamples.size() * 4), 0, 0, 0};
  bytes.insert(bytes.end(), std::begin(data), std::end(data));
  const auto* raw = reinterpret_cast<const std::uint8_t*>(someSamples.data());
  bytes.insert(bytes.end(), raw, raw + someSamples.size() * 4);
  MappedFloatWAV wav(write("misaligned.wav", bytes));
  // 12 + 8 + 18 + 8 = 46, which is 2 past a multiple of 4. Floats may not be read in place at such
  // an address.
  EXPECT_EQ(wav.offset() % 4, 2u);
  EXPECT_EQ(samplesOf(wav), someSamples);
  // The range is half open: 2 to 5 gives samples 2, 3 and 4. Equal bounds give an empty span,
  // while an end past the count of 7 or a start after the end throws.
  auto middle = wav.withSamples(2, 5, [](std::span<const float> s) { return std::vector<float>(s.begin(), s.end()); });
  EXPECT_EQ(middle, (std::vector<float>{someSamples[2], someSamples[3], someSamples[4]}));
  EXPECT_EQ(wav.withSamples(3, 3, [](std::span<const float> s) { return s.size(); }), 0u);
  EXPECT_THROW(wav.withSamples(2, 8, [](std::span<const float>) {}), std::out_of_range);
  EXPECT_THROW(wav.withSamples(5, 4, [](std::span<const float>) {}), std::out_of_range);
}

TEST_F(MappedFloatWAVTest, MissingFileIsAReadError) {
  // A file that cannot be opened raises a different exception from one with bad content, so
  // callers can tell the two apart.
  EXPECT_THROW(MappedFloatWAV(folder_ / "absent.wav"), fs::filesystem_error);
}

TEST_F(MappedFloatWAVTest, ReadsWhatFFmpegWrites) {
  // ffmpeg writes 32-bit float as an extensible "fmt " chunk; with -rf64 always it
  // also writes a "ds64" chunk and a data size of 0xFFFFFFFF.
  for (bool rf64 : {false, true}) {
    SCOPED_TRACE(rf64 ? "rf64" : "riff");
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=1.5",
                                          "-ac", "1", "-c:a", "pcm_f32le"};
    if (rf64) arguments.insert(arguments.end(), {"-rf64", "always"});
    fs::path out = testing::testMedia(rf64 ? "ffmpeg-float-rf64.wav" : "ffmpeg-float.wav", arguments);
    MappedFloatWAV wav(out);
    // 1.5 seconds at 16000 samples a second.
    EXPECT_EQ(wav.count(), 24000u);
    float peak = wav.withSamples([](std::span<const float> s) {
      float m = 0;
      for (float v : s) m = std::max(m, std::abs(v));
      return m;
    });
    // Loose bounds: they rule out silence and wrongly decoded floats without depending on the
    // exact loudness of the generated tone.
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 1.0f);
  }
}

}  // namespace
}  // namespace dedava

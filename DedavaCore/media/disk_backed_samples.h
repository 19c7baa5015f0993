// A whole recording as 16 kHz mono 32-bit float samples in a raw file on
// disk, read through a read-only mapping one range at a time, so that a long
// recording is never held in memory. ffmpeg writes the file, or a Writer
// fed with samples as they are decoded; it is created owner-only (0600)
// before anything is written, and removed by cleanUp() or the destructor.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>

namespace dedava {

class DiskBackedSamples {
 public:
  static constexpr int sampleRate = 16000;

  // Converts the audio file into `rawFile` (which must not exist yet). On
  // failure the raw file is removed and FFmpegError (extractFailed),
  // CancelledError or std::filesystem::filesystem_error is thrown.
  static DiskBackedSamples convert(const std::filesystem::path& audioFile, const std::filesystem::path& rawFile,
                                   const std::stop_token& stopToken = {});

  // Writes samples handed in piece by piece into a raw file (which must not
  // exist yet); finish() maps them. A writer that is not finished removes its
  // file. Throws std::filesystem::filesystem_error.
  class Writer {
   public:
    explicit Writer(const std::filesystem::path& rawFile);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();
    void append(std::span<const float> samples);
    DiskBackedSamples finish();

   private:
    std::filesystem::path rawFile_;
    int fd_ = -1;
  };

  DiskBackedSamples(DiskBackedSamples&& other) noexcept;
  DiskBackedSamples& operator=(DiskBackedSamples&&) = delete;
  DiskBackedSamples(const DiskBackedSamples&) = delete;
  ~DiskBackedSamples();

  std::size_t sampleCount() const { return count_; }
  const std::filesystem::path& rawFile() const { return rawFile_; }

  // Copies the samples [first, first + destination.size()); a range beyond
  // the end throws std::out_of_range.
  void copy(std::span<float> destination, std::size_t first) const;

  // Unmaps and removes the raw file; never fails, safe to call twice.
  void cleanUp() noexcept;

 private:
  DiskBackedSamples(std::filesystem::path rawFile, const void* mapping, std::size_t mappedBytes);

  std::filesystem::path rawFile_;
  const void* mapping_ = nullptr;
  std::size_t mappedBytes_ = 0;
  std::size_t count_ = 0;
};

}  // namespace dedava

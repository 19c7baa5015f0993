// A whole recording as 16 kHz mono 32-bit float samples in a raw file on
// disk, read through a read-only mapping one range at a time, so that a long
// recording is never held in memory. ffmpeg writes the file; it is created
// owner-only (0600) before ffmpeg opens it, and removed by cleanUp() or the
// destructor.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <stop_token>

namespace dedava {

class DiskBackedSamples {
 public:
  static constexpr int sampleRate = 16000;

  // Converts the audio file into `rawFile` (which must not exist yet). On
  // failure the raw file is removed and FFmpegError (extractFailed),
  // CancelledError or std::filesystem::filesystem_error is thrown.
  static DiskBackedSamples convert(const std::filesystem::path& audioFile, const std::filesystem::path& rawFile,
                                   const std::stop_token& stopToken = {});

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

// The free-space check before large temporary audio files: the volume of the
// scratch folder must hold the file plus a fixed working margin, or the work is
// refused with a plain sentence before anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace dedava {

class ScratchSpaceRefusal : public std::runtime_error {
 public:
  enum class Kind {
    unmeasurable,  // the free space of the folder's volume could not be read
    insufficient,  // not enough room; the text says how much is missing
  };

  static ScratchSpaceRefusal unmeasurable(std::filesystem::path directory, std::string purpose);
  static ScratchSpaceRefusal insufficient(std::string text);

  Kind kind() const { return kind_; }
  const std::filesystem::path& directory() const { return directory_; }  // unmeasurable only
  const std::string& purpose() const { return purpose_; }                // unmeasurable only
  std::string errorDescription() const { return what(); }

  bool operator==(const ScratchSpaceRefusal& other) const {
    return kind_ == other.kind_ && directory_ == other.directory_ && purpose_ == other.purpose_ &&
           std::string(what()) == other.what();
  }

 private:
  ScratchSpaceRefusal(Kind kind, std::filesystem::path directory, std::string purpose, const std::string& text)
      : std::runtime_error(text), kind_(kind), directory_(std::move(directory)), purpose_(std::move(purpose)) {}
  Kind kind_;
  std::filesystem::path directory_;
  std::string purpose_;
};

struct ScratchCapacity {
  // Added to every requirement: 1 GiB.
  static constexpr std::int64_t workingMarginBytes = std::int64_t{1} << 30;

  // Upper bounds of temporary files from a duration in seconds; zero or less
  // counts as zero. NaN throws std::invalid_argument; a duration whose estimate
  // leaves the signed 64-bit range (infinity included) throws std::out_of_range.
  static std::int64_t diarizationArtifactBytes(double durationSeconds);     // 16 kHz float, twice
  static std::int64_t speechDetectionArtifactBytes(double durationSeconds); // 16 kHz float
  static std::int64_t transcriptionArtifactBytes(double durationSeconds);   // 192 kbit/s
  static std::int64_t transcriptionSampleBytes(double durationSeconds);     // whole 16 kHz samples × 4

  // None when freeBytes holds requiredBytes plus the margin; else the user-facing text.
  static std::optional<std::string> shortfall(std::int64_t requiredBytes, std::int64_t freeBytes,
                                              const std::string& purpose,
                                              std::int64_t marginBytes = workingMarginBytes);

  // Throws ScratchSpaceRefusal unless the volume holding `directory` has room.
  // `purpose` begins the sentence ("Speaker identification", "Speech detection").
  static void require(std::int64_t bytes, const std::filesystem::path& directory, const std::string& purpose);
};

}  // namespace dedava

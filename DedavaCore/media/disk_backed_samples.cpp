/*
 * Turns a recording into raw float samples on disk and serves ranges of them from a memory
 * mapping. Two routes fill the file, an ffmpeg run or a writer fed piece by piece, and both first
 * create it exclusively and then map it whole. Ownership of the path decides who deletes the file:
 * the writer or the conversion until the mapping stands, the samples object afterwards. An emptied
 * path is the sign that an object has nothing left to remove.
 */
#include "media/disk_backed_samples.h"

#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "media/ffmpeg_error.h"
#include "media/ffmpeg_tool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

// Reads errno at the moment of the call, so callers must put the failing call's number back if
// anything ran in between.
[[noreturn]] void throwSystem(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// A new file, owner-only, opened for writing in its folder as the writer
// reaches it (never over anything at its name). Throws
// std::filesystem::filesystem_error.
int createdPrivately(const fs::path& path) {
  try {
    // A bare file name has an empty parent path, which stands for the current folder here.
    const int fd = HeldFolder::reach(path.has_parent_path() ? path.parent_path() : fs::path("."))
                       .openForWriting(path.filename().string(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ::fchmod(fd, 0600);
    return fd;
  } catch (const DurableFileError& error) {
    // throwSystem reports errno, so the caught number is put there first. An error without a
    // number is reported as EEXIST, since zero would read as success.
    errno = error.errorNumber() == 0 ? EEXIST : error.errorNumber();
    throwSystem("cannot create the raw sample file", path);
  }
}

// Creates the empty file owner-only; ffmpeg then truncates and fills it,
// keeping its mode.
void createPrivateFile(const fs::path& path) { ::close(createdPrivately(path)); }

// Maps the whole file read-only; an empty file maps to nothing.
const void* mapFile(const fs::path& path, std::size_t& bytes) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throwSystem("cannot open the raw sample file", path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // close() may overwrite errno, so the number of the failed fstat is kept across it.
    int error = errno;
    ::close(fd);
    errno = error;
    throwSystem("cannot measure the raw sample file", path);
  }
  bytes = static_cast<std::size_t>(status.st_size);
  // mmap refuses a length of zero, so an empty recording is represented by a null mapping and zero
  // bytes.
  if (bytes == 0) {
    ::close(fd);
    return nullptr;
  }
  // The mapping stays valid after the descriptor is closed, so no descriptor has to be kept for
  // the life of the samples.
  void* mapping = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
  int error = errno;
  ::close(fd);
  if (mapping == MAP_FAILED) {
    errno = error;
    throwSystem("cannot map the raw sample file", path);
  }
  return mapping;
}

}  // namespace

DiskBackedSamples DiskBackedSamples::convert(const fs::path& audioFile, const fs::path& rawFile,
                                             const std::stop_token& stopToken) {
  // Stands outside the try block on purpose: when the name is already taken this throws, and the
  // file found there is not removed by the handler below.
  createPrivateFile(rawFile);
  try {
    std::string ffmpeg = FFmpegTool::requireTool("ffmpeg").string();
    // -y is needed because the file already exists, created empty just above. The output is the
    // first audio stream as headerless 32-bit floats, so sample n begins at byte 4 * n.
    std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-y", "-loglevel", "error",
                                          "-i", fs::absolute(audioFile).string(), "-map", "0:a:0", "-vn",
                                          "-ac", "1", "-ar", formatInteger(sampleRate), "-f", "f32le",
                                          fs::absolute(rawFile).string()};
    auto result = FFmpegTool::run(ffmpeg, arguments, false, stopToken);
    if (result.status != 0) {
      throw FFmpegError(FFmpegError::Kind::extractFailed, audioFile.filename().string(), result.stderrTail);
    }
    std::size_t bytes = 0;
    const void* mapping = mapFile(rawFile, bytes);
    return DiskBackedSamples(rawFile, mapping, bytes);
  } catch (...) {
    // Catches cancellation as well as ffmpeg and mapping failures, so none of them leaves a
    // partial file behind.
    HeldFolder::removeFilePath(rawFile);
    throw;
  }
}

DiskBackedSamples::Writer::Writer(const fs::path& rawFile) : rawFile_(rawFile) {
  // If this throws, the destructor does not run for the half-built writer, so a file that already
  // had the name is left alone.
  fd_ = createdPrivately(rawFile);
}

DiskBackedSamples::Writer::~Writer() {
  if (fd_ >= 0) ::close(fd_);
  if (!rawFile_.empty()) {
    HeldFolder::removeFilePath(rawFile_);
  }
}

void DiskBackedSamples::Writer::append(std::span<const float> samples) {
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  std::size_t left = samples.size_bytes();
  // write() may take fewer bytes than offered, so the rest is offered again until nothing is left.
  // An empty span never enters the loop.
  while (left > 0) {
    if (fd_ < 0) throw fs::filesystem_error("the raw sample file is finished", rawFile_, std::error_code());
    const ssize_t written = ::write(fd_, bytes, left);
    // A signal interrupted the call before any byte was written, so the same range is tried again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throwSystem("cannot write the raw sample file", rawFile_);
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
}

// The path is cleared only after mapping succeeded. If mapFile throws, the writer still owns the
// file and its destructor removes it.
DiskBackedSamples DiskBackedSamples::Writer::finish() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::size_t bytes = 0;
  const void* mapping = mapFile(rawFile_, bytes);
  DiskBackedSamples samples(rawFile_, mapping, bytes);
  rawFile_.clear();  // the samples own the file now
  return samples;
}

// The division drops an incomplete last sample: 10 bytes give 2 samples. The byte count is kept
// separately because munmap needs the mapped length.
DiskBackedSamples::DiskBackedSamples(fs::path rawFile, const void* mapping, std::size_t mappedBytes)
    : rawFile_(std::move(rawFile)), mapping_(mapping), mappedBytes_(mappedBytes), count_(mappedBytes / sizeof(float)) {}

// The source is emptied so that its destructor neither unmaps the memory nor deletes the file that
// now belong to the new object.
DiskBackedSamples::DiskBackedSamples(DiskBackedSamples&& other) noexcept
    : rawFile_(std::move(other.rawFile_)), mapping_(other.mapping_), mappedBytes_(other.mappedBytes_), count_(other.count_) {
  other.rawFile_.clear();
  other.mapping_ = nullptr;
  other.mappedBytes_ = 0;
  other.count_ = 0;
}

DiskBackedSamples::~DiskBackedSamples() { cleanUp(); }

void DiskBackedSamples::copy(std::span<float> destination, std::size_t first) const {
  // Compares with the remaining room instead of adding, since first + size could wrap around. With
  // 100 samples, first 90 and size 20, only 10 remain and the call throws; first 100 with an empty
  // destination passes.
  if (first > count_ || destination.size() > count_ - first) {
    throw std::out_of_range("Samples " + formatInteger(first) + " to " + formatInteger(first + destination.size()) +
                            " lie beyond the " + formatInteger(count_) + " samples of the recording.");
  }
  // An empty recording has a null mapping, which must not reach pointer arithmetic or memcpy.
  if (destination.empty()) return;
  std::memcpy(destination.data(), static_cast<const float*>(mapping_) + first, destination.size() * sizeof(float));
}

// Each member is reset once its resource is released, which is what makes a second call, or the
// destructor after an explicit call, do nothing.
void DiskBackedSamples::cleanUp() noexcept {
  if (mapping_) ::munmap(const_cast<void*>(mapping_), mappedBytes_);
  mapping_ = nullptr;
  mappedBytes_ = 0;
  count_ = 0;
  if (!rawFile_.empty()) {
    HeldFolder::removeFilePath(rawFile_);
    rawFile_.clear();
  }
}

}  // namespace dedava

/*
 * Writes outputs under temporary names and takes back what is unfinished when the program ends.
 * One process-wide table, guarded by a mutex, remembers each made file or folder under an id; a
 * PartialOutput holds just that id. OutputFile creates its temporary file inside such a
 * registration, and its finish() closes the file, renames it and only then drops the entry.
 * OutputFolder gathers OutputFiles and the folders made for them, finishing the files before it
 * keeps the folders. removeUnfinished() works through the same table under the same mutex, so it
 * cannot run between the making of a thing and its registration.
 */
#include "foundation/program_outputs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace dedava {

namespace fs = std::filesystem;

std::string nodeKindText(mode_t mode) {
  if (S_ISLNK(mode)) return "a link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something other than a file";
}

bool isDiskFull(int errorNumber) { return errorNumber == ENOSPC || errorNumber == EDQUOT; }

std::string outputWriteFailure(const fs::path& folder, const fs::path& file, int errorNumber,
                               std::string_view operation) {
  if (isDiskFull(errorNumber)) {
    return "The disk holding " + folder.string() + " is full, so " + file.string() + " could not be written there (" +
           std::strerror(errorNumber) + "). Free some space on it, or write into a folder on another disk.";
  }
  return DurableFileError(errorNumber, std::string(operation), file).what();
}

namespace {

// What this process made and has not finished, for the end by a signal:
// where it is and what it is. Held open (O_PATH) while it is remembered, so
// that its inode number is not handed to another file in its place.
struct MadeOutput {
  // Takes over `held`: from here on the destructor closes it.
  MadeOutput(HeldFolder in, std::string entry, int held, const struct stat& status)
      : folder(std::move(in)), name(std::move(entry)), identity(held), device(status.st_dev), inode(status.st_ino) {}
  // The source is left with -1, so the descriptor is closed once, by the last holder.
  MadeOutput(MadeOutput&& other) noexcept
      : folder(std::move(other.folder)),
        name(std::move(other.name)),
        identity(std::exchange(other.identity, -1)),
        device(other.device),
        inode(other.inode) {}
  MadeOutput(const MadeOutput&) = delete;
  MadeOutput& operator=(const MadeOutput&) = delete;
  ~MadeOutput() {
    if (identity >= 0) ::close(identity);
  }

  HeldFolder folder;
  std::string name;
  int identity;
  dev_t device;
  ino_t inode;
};

struct UnfinishedOutputs {
  std::mutex mutex;
  // Ordered by id, which is also the order of making; removeUnfinished() walks it backwards for
  // that reason.
  std::map<std::uint64_t, MadeOutput> made;
  // Starts at 1 because an id of 0 means that nothing is remembered.
  std::uint64_t nextId = 1;
};

UnfinishedOutputs& unfinishedOutputs() {
  static auto* state = new UnfinishedOutputs();  // outlives every end of the process
  return *state;
}

// Removes what was made while it is still what stands at its name.
void removeIfStillMade(const MadeOutput& made) noexcept {
  const auto found = made.folder.status(made.name);
  // Both numbers are compared, since an inode number is unique only within its device.
  if (!found || found->st_dev != made.device || found->st_ino != made.inode) return;
  // An exception leaving this noexcept function would end the process; swallowing it lets the
  // remaining entries still be removed.
  try {
    made.folder.remove(made.name);
  } catch (...) {
  }
}

// The tests' way to end a program by a signal right as it begins an output
// (DEDAVA_TEST_SIGNAL_WHEN_OUTPUT_BEGINS=<signal number>): the signal is
// sent and this thread waits for the end it brings.
void signalIfTestAsks() {
  const char* asked = std::getenv("DEDAVA_TEST_SIGNAL_WHEN_OUTPUT_BEGINS");
  if (asked == nullptr || *asked == '\0') return;
  const int signal = std::atoi(asked);
  if (signal <= 0 || signal >= NSIG) return;
  ::kill(::getpid(), signal);
  // pause() returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

// Makes what `make` makes (nothing when it is empty) and takes what then
// stands at the name as this program's, under the lock an end by a signal
// takes too; 0 when nothing stands there.
std::uint64_t rememberMade(const HeldFolder& folder, std::string_view name, const std::function<void()>& make = {}) {
  auto& state = unfinishedOutputs();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state.mutex);
    // Runs with the mutex held, and std::mutex is not recursive: `make` must not create, keep or
    // destroy a PartialOutput itself. If it throws, the guard unlocks and no entry exists.
    if (make) make();
    const std::string entry(name);
    // O_PATH opens the node itself without access to its contents, so a FIFO is not waited on;
    // with O_NOFOLLOW a link yields the link and not its target.
    const int held = ::openat(folder.descriptor(), entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat found {};
    if (held < 0) return 0;
    if (::fstat(held, &found) != 0) {
      ::close(held);
      return 0;
    }
    id = state.nextId++;
    // The entry needs a HeldFolder of its own: the caller's may be a local that is gone before the
    // removal, as in PartialOutput's path constructor.
    state.made.emplace(id, MadeOutput(folder.below({}), entry, held, found));
  }
  // Called after the lock is released. This thread then waits for its end, and holding the mutex
  // would block removeUnfinished().
  signalIfTestAsks();
  return id;
}

// Takes the entry out under the lock and hands it to the caller, who removes or drops it without
// the lock. Empty for id 0 and for an entry that removeUnfinished() has already cleared.
std::optional<MadeOutput> forgetMade(std::uint64_t id) {
  if (id == 0) return std::nullopt;
  auto& state = unfinishedOutputs();
  std::lock_guard lock(state.mutex);
  auto found = state.made.find(id);
  if (found == state.made.end()) return std::nullopt;
  MadeOutput made = std::move(found->second);
  state.made.erase(found);
  return made;
}

fs::path folderOfOutput(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A bare "out.txt" has an empty parent, which stands for the current folder.
  return parent.empty() ? fs::path(".") : parent;
}

std::string nameOfOutput(const fs::path& path) {
  const fs::path name = path.filename();
  // "dir/" has an empty filename and "dir/.." ends in "..", so both are refused here.
  if (name.empty() || name == "." || name == "..") {
    throw std::runtime_error(path.string() + " does not name a file; give the path of a file.");
  }
  return name.string();
}

HeldFolder heldOutputFolder(const fs::path& folder) {
  try {
    return HeldFolder::open(folder);
  } catch (const DurableFileError& error) {
    throw std::runtime_error(std::string(error.what()) + "; give a folder that is there.");
  }
}

// The refusal of what stands at the name when it is not a plain file.
void refuseAllButAFile(const HeldFolder& folder, const std::string& name) {
  const auto found = folder.status(name);
  // An empty name passes as well as a plain file; the callers rely on this for outputs that do not
  // exist yet.
  if (!found || S_ISREG(found->st_mode)) return;
  throw std::runtime_error(folder.pathOf(name).string() + " is " + nodeKindText(found->st_mode) +
                           ", which is never written through nor replaced; move it away or give another path.");
}

}  // namespace

// ---- partial outputs ---------------------------------------------------------

PartialOutput::PartialOutput(const fs::path& path) {
  const HeldFolder folder = heldOutputFolder(folderOfOutput(path));
  id_ = rememberMade(folder, nameOfOutput(path));
}

PartialOutput::PartialOutput(const HeldFolder& folder, std::string_view name) : id_(rememberMade(folder, name)) {}

PartialOutput::PartialOutput(const HeldFolder& folder, std::string_view name, const std::function<void()>& make)
    : id_(rememberMade(folder, name, make)) {}

PartialOutput::~PartialOutput() {
  // `made` keeps its descriptor open until the removal is over, so the inode number cannot be
  // reused while it is compared.
  if (auto made = forgetMade(id_)) removeIfStillMade(*made);
}

void PartialOutput::keep() {
  // The returned entry is dropped at once, which closes its descriptor and leaves the file or
  // folder alone. The id of 0 then makes the destructor do nothing.
  forgetMade(id_);
  id_ = 0;
}

void PartialOutput::removeUnfinished() noexcept {
  auto& state = unfinishedOutputs();
  // Held to the end: an output finished meanwhile would be one begun after.
  state.mutex.lock();
  // With a folder under id 1 and a temporary file in it under id 2, the file goes first and the
  // folder after it.
  for (auto made = state.made.rbegin(); made != state.made.rend(); ++made) removeIfStillMade(made->second);
  state.made.clear();
  state.mutex.unlock();
}

// ---- files -------------------------------------------------------------------------

OutputFile::OutputFile(const fs::path& path)
    : folder_(heldOutputFolder(folderOfOutput(path))), name_(nameOfOutput(path)), path_(path) {
  begin();
}

OutputFile::OutputFile(const HeldFolder& folder, std::string_view name)
    : folder_(folder.below({})), name_(name), path_(folder.pathOf(name)) {
  begin();
}

// The source keeps neither descriptor nor registration, so its destructor closes and removes
// nothing, and writing to it throws.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      partial_(std::move(other.partial_)) {}

void OutputFile::begin() {
  // Checked before anything is created, so a refusal leaves the folder as it was.
  refuseAllButAFile(folder_, name_);
  temporary_ = DurableFile::temporaryName(name_);
  // The callback runs during this construction and is not stored, so capturing `this` does not tie
  // the registration to this object's address; OutputFolder later moves the object into a vector.
  partial_ = std::make_unique<PartialOutput>(folder_, temporary_, [this] {
    try {
      // O_EXCL makes the creation fail if the temporary name is already taken, so an existing file
      // is never opened here.
      fd_ = folder_.openFile(temporary_, O_WRONLY | O_CREAT | O_EXCL, 0666);
    } catch (const DurableFileError& error) {
      throw std::runtime_error(outputWriteFailure(folder_.path(), path_, error.errorNumber(), "create"));
    }
  });
  // A file replaced keeps its mode.
  if (const auto existing = folder_.status(name_); existing && S_ISREG(existing->st_mode)) {
    ::fchmod(fd_, existing->st_mode & 07777);
  }
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  partial_.reset();  // removes the temporary file unless it was finished
}

fs::path OutputFile::temporaryPathThroughFolder() const {
  return fs::path("/proc/self/fd") / std::to_string(folder_.descriptor()) / temporary_;
}

void OutputFile::fail(int errorNumber, std::string_view operation) const {
  throw std::runtime_error(outputWriteFailure(folder_.path(), path_, errorNumber, operation));
}

void OutputFile::write(std::string_view bytes) {
  if (fd_ < 0) throw std::logic_error("an output file is written after it was finished");
  if (const int error = DurableFile::writeAll(fd_, bytes)) fail(error);
}

void OutputFile::writeStream(const std::function<bool(std::FILE*)>& write) {
  if (fd_ < 0) throw std::logic_error("an output file is written after it was finished");
  // fclose() closes the descriptor under its stream, so the stream gets a duplicate and fd_ stays
  // open. Both share one file offset: after 4 bytes by write() and 9 through the stream, the next
  // write() begins at byte 13.
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  std::FILE* stream = copy < 0 ? nullptr : ::fdopen(copy, "wb");
  if (stream == nullptr) {
    // Saved first, because close() may change errno.
    const int error = errno;
    if (copy >= 0) ::close(copy);
    fail(error);
  }
  // The error of the write that failed is taken before anything else can
  // change it.
  errno = 0;
  // A writer may return false without setting errno; EIO then stands in, so that a failure never
  // becomes error 0.
  int error = write(stream) ? 0 : (errno != 0 ? errno : EIO);
  // Flush and close run even after a failure, so the stream is always released, but the first
  // error is the one reported.
  if (std::fflush(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) fail(error);
}

void OutputFile::finish() {
  if (fd_ < 0) throw std::logic_error("an output file is finished twice");
  // Cleared before the close, so that a failure below cannot lead the destructor to close the same
  // number again.
  const int fd = std::exchange(fd_, -1);
  // A close interrupted by a signal counts as done: on Linux the descriptor is already released.
  if (::close(fd) != 0 && errno != EINTR) fail(errno);
  // Something else may have come to stand at the name since begin() looked.
  refuseAllButAFile(folder_, name_);
  try {
    folder_.moveInto(temporary_, name_);
  } catch (const DurableFileError& error) {
    fail(error.errorNumber(), error.operation());
  }
  // Dropped only after the rename. In between, the entry still names the temporary file, which no
  // longer stands there, so an end by a signal leaves the finished file alone.
  partial_->keep();
}

// ---- folders -----------------------------------------------------------------------

OutputFolder::OutputFolder(const fs::path& path) : path_(path) {
  const HeldFolder parent = heldOutputFolder(folderOfOutput(path));
  const std::string name = nameOfOutput(path);
  const auto found = parent.status(name);
  if (!found) {
    madeFolders_.push_back(std::make_unique<PartialOutput>(parent, name, [&] {
      try {
        folder_ = std::make_unique<HeldFolder>(parent.below(name, HeldFolder::Missing::create));
      } catch (const DurableFileError& error) {
        throw std::runtime_error(outputWriteFailure(parent.path(), path, error.errorNumber(), "create"));
      }
    }));
    made_ = true;
    return;
  }
  try {
    // A link to a folder is the person's own way to the folder: followed.
    folder_ = std::make_unique<HeldFolder>(HeldFolder::open(path));
  } catch (const DurableFileError& error) {
    throw std::runtime_error(path.string() + " is " + nodeKindText(found->st_mode) +
                             ", not a folder this program can write into (" + error.reason() + ").");
  }
}

OutputFolder::~OutputFolder() {
  files_.clear();                                         // their temporary files first
  while (!madeFolders_.empty()) madeFolders_.pop_back();  // the innermost first
}

// Walks down one name at a time from the held folder; an empty path gives that folder itself. For
// "a/b" with only "a" present, "a" is opened and "b" is made and registered.
HeldFolder OutputFolder::below(const fs::path& relative) {
  HeldFolder current = folder_->below({});
  for (const fs::path& part : relative) {
    const std::string name = part.string();
    // Decides ownership: only a folder that was missing gets registered, so one that was already
    // there is not removed later.
    const bool absent = !current.status(name);
    try {
      // Optional because the folder is obtained inside the callback and has to outlive it.
      std::optional<HeldFolder> next;
      auto reach = [&] { next.emplace(current.below(name, HeldFolder::Missing::create)); };
      if (absent) {
        madeFolders_.push_back(std::make_unique<PartialOutput>(current, name, reach));
      } else {
        reach();
      }
      current = std::move(*next);
    } catch (const DurableFileError& error) {
      // With number 0 there is no system error to put into words, so the error's own text is used.
      if (error.errorNumber() == 0) throw std::runtime_error(std::string(error.what()) + ".");
      throw std::runtime_error(
          outputWriteFailure(current.path(), current.pathOf(name), error.errorNumber(), absent ? "create" : "open"));
    }
  }
  return current;
}

void OutputFolder::write(const fs::path& relative, std::string_view bytes) {
  const HeldFolder into = below(relative.parent_path());
  OutputFile file(into, nameOfOutput(relative));
  file.write(bytes);
  // Reached only when the write succeeded; otherwise the local OutputFile removes its temporary
  // file as it goes out of scope. The move carries the registration along.
  files_.push_back(std::move(file));
}

void OutputFolder::finish() {
  // None is put in place while another would be refused.
  for (const auto& file : files_) refuseAllButAFile(file.folder(), file.path().filename().string());
  for (auto& file : files_) file.finish();
  files_.clear();
  // Folders are kept last: if finishing a file throws, they are still registered as unfinished.
  for (auto& made : madeFolders_) made->keep();
  madeFolders_.clear();
}

}  // namespace dedava

// What a program writes at the paths its command line names, and what it
// leaves when it cannot finish: nothing of its own.
//
// Every output goes through the held folder it is written in (HeldFolder):
// the folder opened as its path leads (a person may keep a folder behind a
// link), each file made there under a hidden temporary name with O_EXCL and
// O_NOFOLLOW, written, flushed and renamed over its name only once it is
// whole. A link, a FIFO, a device, a socket or a folder standing at the
// name is never written through, waited on nor replaced: it is refused in
// words that name it. A full disk is said as such, with the folder it holds.
//
// What the program made and has not finished (a temporary file, a folder it
// made) is removed on every way out: a failure, a refusal, and a signal that
// ends the program (runCommandLineProgram); and only while what stands at
// its name is still what the program made, so nothing of the user's that
// took its place, nor anything that stood there before, is ever removed.
#pragma once

#include "foundation/held_folder.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// "a link", "a FIFO", "a character device", ... for what stands at a name
// when it is not a plain file; "a folder" for a folder.
std::string nodeKindText(mode_t mode);

// The words for a write of `file` (in `folder`) that failed with the error
// number: for ENOSPC and EDQUOT, that the disk holding the folder is full
// and what to do; else "Could not <operation> <file>: <reason>".
std::string outputWriteFailure(const std::filesystem::path& folder, const std::filesystem::path& file, int errorNumber,
                               std::string_view operation = "write");
// Whether the error number is the disk (or the user's quota on it) being full.
bool isDiskFull(int errorNumber);

// Something this program has just made (a file, or a folder with everything
// in it), removed when the program ends before it is finished with it: a
// failure, a refusal or a signal. It is removed only while what stands at
// its name is still the file or folder that stood there when this was made
// (its device and inode), never through a link; nothing is removed when
// nothing stood there.
class PartialOutput {
 public:
  // What stands at `path` now; its folder is opened as its path leads.
  explicit PartialOutput(const std::filesystem::path& path);
  // What stands at `name` in the folder now.
  PartialOutput(const HeldFolder& folder, std::string_view name);
  // What `make` makes at `name` in the folder, taken as this program's with
  // no end by a signal in between (an end then waits for it): what `make`
  // throws is passed on, with nothing taken.
  PartialOutput(const HeldFolder& folder, std::string_view name, const std::function<void()>& make);
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;
  ~PartialOutput();
  // Made complete: kept from now on.
  void keep();

  // Removes every partial output of this process not yet kept, the latest
  // made first; for an end by a signal. Any thread; what runs the program
  // is then ended without waiting for the rest of its work.
  static void removeUnfinished() noexcept;

 private:
  std::uint64_t id_ = 0;
};

// A file a program writes at a path it was given: made in the file's folder
// under a hidden temporary name (".<name>.pid<id>.<UUID>.tmp", which the
// program's sweeps know), never through a link and never waiting on a FIFO,
// and renamed over its name by finish(). Until then the name holds what it
// held before; ended unfinished (a failure, a signal), the temporary file
// is removed.
class OutputFile {
 public:
  // The file at `path`, its folder opened as its path leads. What stands at
  // the name must be nothing or a plain file (replaced, its mode kept):
  // anything else is refused now, and again when the file is finished.
  // Throws std::runtime_error in words (the folder cannot be opened, the
  // temporary file cannot be made, the disk is full).
  explicit OutputFile(const std::filesystem::path& path);
  OutputFile(const HeldFolder& folder, std::string_view name);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // The path the file will have, for messages.
  const std::filesystem::path& path() const { return path_; }
  const HeldFolder& folder() const { return folder_; }
  // The temporary file's open descriptor, for writers that take one.
  int descriptor() const { return fd_; }
  // The temporary file reached through the held folder's descriptor
  // (/proc/self/fd/<descriptor>/<temporary name>), for a library that
  // writes only to a path it is given: it lands in the held folder whatever
  // its path now leads to.
  std::filesystem::path temporaryPathThroughFolder() const;

  // Appends the bytes. Throws std::runtime_error in words.
  void write(std::string_view bytes);
  // Appends what `write` writes into a stdio stream of its own on the file,
  // for a writer that takes one; `write` returns false when a write of it
  // failed. Throws std::runtime_error in words.
  void writeStream(const std::function<bool(std::FILE*)>& write);
  // Throws the words for a write of this file that failed with the error number.
  [[noreturn]] void fail(int errorNumber, std::string_view operation = "write") const;
  // Flushes and closes the file and renames it over its name, unless what
  // stands there now is not a plain file. Throws std::runtime_error in words.
  void finish();

 private:
  void begin();

  HeldFolder folder_;
  std::string name_;
  std::filesystem::path path_;
  std::string temporary_;
  int fd_ = -1;
  std::unique_ptr<PartialOutput> partial_;
};

// A folder a program writes its files into: held as its path leads when it
// is there, else made in its parent (mode 0755 less the umask) and removed
// again unless finished. Its files, and the folders below it they need, are
// written as OutputFile writes and put in place all together by finish(),
// once every one of them is whole.
class OutputFolder {
 public:
  // Throws std::runtime_error in words.
  explicit OutputFolder(const std::filesystem::path& path);
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  const std::filesystem::path& path() const { return path_; }
  const HeldFolder& folder() const { return *folder_; }
  // Whether this program made the folder.
  bool made() const { return made_; }

  // Writes the file at `relative` (plain names below the folder; the folders
  // on the way made when missing, none of them a link) whole under its
  // temporary name. Throws std::runtime_error in words.
  void write(const std::filesystem::path& relative, std::string_view bytes);
  // Puts every file written in place, in the order written, once none of
  // their names holds anything but a plain file; keeps what was made.
  void finish();

 private:
  HeldFolder below(const std::filesystem::path& relative);

  std::filesystem::path path_;
  std::unique_ptr<HeldFolder> folder_;
  bool made_ = false;
  std::vector<std::unique_ptr<PartialOutput>> madeFolders_;  // the folder itself first
  std::vector<OutputFile> files_;
};

}  // namespace dedava

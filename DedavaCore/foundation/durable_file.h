// Crash-safe writes of small files: after a crash or power loss the target
// holds its old content or the whole new content, never a torn mix. Their
// read side hands back a whole file or an error, never the part read before
// a failure. A writer killed mid-write leaves its temporary file behind; the
// sweeps here remove those whose writer is proven gone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// "Could not <operation> <path>: <reason>". The operation words are
// "create", "write", "sync", "rename", "open" and "read". The reason is the
// system's text for the error number, or, where a read refuses what it
// found rather than a call failing, what that was ("it is a FIFO, not a
// file"); a refusal's error number is 0.
class DurableFileError : public std::runtime_error {
 public:
  DurableFileError(int errorNumber, std::string operation, std::filesystem::path path);
  DurableFileError(std::string operation, std::filesystem::path path, std::string refusal);
  int errorNumber() const { return errorNumber_; }
  const std::string& operation() const { return operation_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  int errorNumber_;
  std::string operation_;
  std::filesystem::path path_;
  std::string reason_;
};

struct DurableFile {
  using Clock = std::chrono::system_clock;
  using ProcessLiveness = std::function<bool(std::int32_t pid)>;

  // Who may read a new file: only this user (0600: settings, keys, locks,
  // journals, records of the application's own), or anyone the user's umask
  // lets read a file the user makes (0666 less the umask: what the user
  // publishes for other programs, such as timelines and subtitles).
  enum class Access { privateToUser, published };

  // Temporary files named without a writer (by builds before the writer's id
  // was part of the name) count as abandoned after this long.
  static constexpr std::chrono::hours unownedTemporaryStaleAge{24};

  // Writes the bytes to a hidden temporary file beside the target
  // (".<name>.pid<writer's process id>.<UUID>.tmp"), flushes it, renames it
  // over the target and flushes the folder. A new file gets the mode of its
  // access; a replaced one keeps its mode. On a failure before the rename the
  // target is untouched and the temporary file is gone. Once the rename has
  // succeeded the file is written: a folder that cannot be opened or flushed
  // afterwards is logged, not thrown. Throws DurableFileError.
  static void write(std::string_view bytes, const std::filesystem::path& target, Access access = Access::privateToUser);

  // The same, but only when nothing of that name is there yet: returns false
  // and leaves the existing file alone when the target exists. Throws
  // DurableFileError.
  static bool writeNew(std::string_view bytes, const std::filesystem::path& target,
                       Access access = Access::privateToUser);

  // Moves a finished file over the target the same crash-safe way: flushes
  // the file, renames it over the target and flushes the folder, so a crash
  // never leaves the target holding blocks that were not yet on disk. A
  // failure before the rename leaves both files as they were. Throws
  // DurableFileError ("open", "sync" or "rename").
  static void moveInto(const std::filesystem::path& finished, const std::filesystem::path& target);

  // Renames the file to the target only when nothing of that name is there
  // (an exclusive rename, or on file systems without one a hard link and
  // removal of the old name); returns 0, EEXIST when the name is taken, or
  // the errno of the step that failed, with the file left where it was.
  static int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
  // Writes every byte at the descriptor's position, resuming after signals;
  // returns 0, or the errno of the write that failed.
  static int writeAll(int fileDescriptor, std::string_view bytes) noexcept;

  // Whether a link in the file's place is followed or refused.
  enum class Links { refuse, follow };
  // What is read as the file: plain files only, or also FIFOs and character
  // devices (a command line's input: a process substitution, /dev/stdin),
  // which are read as they come and waited on until their writer writes.
  enum class Kinds { plainFiles, alsoStreams };
  // What a file longer than the limit comes to: refused, its head read, or
  // its tail (a log's last lines, read as they are while it grows; a stream
  // the rule takes is read whole).
  enum class Extent { whole, head, tail };

  // How a file is read back. Every read says how many bytes the file may
  // hold; nothing is read unbounded.
  struct ReadRule {
    std::size_t limit = 0;
    Links links = Links::refuse;
    Kinds kinds = Kinds::plainFiles;
    Extent extent = Extent::whole;
    // When given, the file is read only where it lies inside this folder:
    // its path is the folder's followed by plain names (none "." or ".."),
    // the folder is opened as its path leads (the user may keep it behind a
    // link), and no link below it is followed, whatever `links` says.
    std::filesystem::path inside{};
  };

  // The file, read through one descriptor as the rule says. The open never
  // waits on what the rule does not take: a FIFO, a device or a socket in
  // the place of a plain file is refused ("it is a FIFO, not a file"), told
  // by its status before it is opened and by the open descriptor's after,
  // and so is a link the rule refuses ("it is a link, not a file"; inside a
  // folder "it is a link, and only what lies inside <folder> is read"). A
  // file read whole that holds more than the limit is refused ("it holds
  // more than <limit> bytes"), a plain file by its size before anything is
  // read and a stream after one byte past the limit; a plain file read to
  // its end whose size or modification time moved meanwhile is refused ("it
  // changed while it was read") rather than handed back torn, while the
  // head of a longer one is read even as it grows. A refusal throws
  // DurableFileError with error number 0; a failure throws it with "open"
  // (ENOENT for an absent file) or "read" (EISDIR for a folder).
  static std::string read(const std::filesystem::path& file, const ReadRule& rule);
  // The same, with none for a file that is absent, cannot be read or is
  // refused, for a reader that goes on without it. With a subject, a refusal
  // is logged as an error: "<subject> <path> was not read: <reason>;
  // <consequence>".
  static std::optional<std::string> readIfReadable(const std::filesystem::path& file, const ReadRule& rule,
                                                   std::string_view subject = {},
                                                   std::string_view consequence = {}) noexcept;

  // Throws the refusal a read inside `folder` gives for the first entry
  // below it, at any depth and links not followed, that is a link, a FIFO, a
  // device or a socket; returns when all are folders and plain files. The
  // walk of FolderWalk (folder_walk.h) with its bounds, which also refuses a
  // folder it cannot list and an entry whose kind it cannot tell.
  static void refuseAllButFilesBelow(const std::filesystem::path& folder);

  // Why what has that file mode (st_mode) is not read as a file: "it is a
  // FIFO, not a file", or a character device, a block device, a socket or
  // something else.
  static std::string notAFileReason(std::uint32_t mode);

  // The name of a temporary file of this process for the target's name.
  static std::string temporaryName(std::string_view targetName);
  // The writer's process id in a temporary file's name; none for any other
  // name, a name without a writer included.
  static std::optional<std::int32_t> temporaryOwner(std::string_view fileName);
  // Whether the name is that of a durable write's temporary file, with or
  // without the writer's id.
  static bool isTemporaryName(std::string_view fileName);

  // Deletes the temporary files directly in `folder` that no live process
  // may still rename: those whose writer has ended, and those without a
  // writer in their name that were last changed more than
  // `unownedTemporaryStaleAge` before `now`. A file whose writer lives is
  // kept however old it is. Only plain files are removed (a link itself,
  // never its target). Never throws; logs one line when it removed anything.
  // Returns what it removed.
  static std::vector<std::filesystem::path> removeAbandonedTemporaries(const std::filesystem::path& folder,
                                                                       const ProcessLiveness& isProcessAlive = {},
                                                                       Clock::time_point now = Clock::now());
  // The same in `root` and the folders below it, down to `depth` levels
  // (0: the root only). Links to folders are not followed.
  static std::vector<std::filesystem::path> removeAbandonedTemporariesBelow(const std::filesystem::path& root,
                                                                            int depth,
                                                                            const ProcessLiveness& isProcessAlive = {},
                                                                            Clock::time_point now = Clock::now());

  // Tests replace the flush of the folder after the rename (returning 0 or
  // an errno value); an empty function restores the real one.
  static void setFolderSyncForTesting(std::function<int(int folderFd)> folderSync);
};

}  // namespace dedava
